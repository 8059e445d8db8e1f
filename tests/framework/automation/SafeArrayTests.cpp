/*
 * Checks that COleSafeArray takes an array over from a VARIANT without copying it, gives it back
 * unchanged, and reports failed array calls as exceptions. MakeBytes builds the byte arrays; a
 * test attaches one and then compares the wrapper's answers with the raw SAFEARRAY. The order
 * matters: Attach empties the source, so anything needed for a later comparison is saved before
 * it, and AccessData must be paired with UnaccessData.
 */
#include "framework/SafeArray.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

VARIANT MakeBytes(ULONG count, LONG lowerBound = 0) {
    SAFEARRAYBOUND bound = {count, lowerBound};
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = SafeArrayCreate(VT_UI1, 1, &bound);
    return v;
}

TEST(SafeArray, AttachBorrowsAndDetachGivesBackTheSameVariant) {
    VARIANT source = MakeBytes(16, 3);
    // A bitwise copy that keeps the array pointer after Attach has emptied the source. It is a
    // second alias of the same array, so it must not be cleared.
    const VARIANT before = source;
    COleSafeArray array;
    array.Attach(source);
    EXPECT_EQ(V_VT(&source), VT_EMPTY);
    EXPECT_EQ(array.GetArray(), V_ARRAY(&before)) << "no copy";
    EXPECT_EQ(array.GetDim(), 1u);
    long lower = 0, upper = 0;
    array.GetLBound(1, &lower);
    array.GetUBound(1, &upper);
    EXPECT_EQ(lower, 3);
    // 16 elements starting at index 3 end at 3 + 16 - 1 = 18.
    EXPECT_EQ(upper, 18);

    void* data = nullptr;
    array.AccessData(&data);
    std::memset(data, 0xAB, 16);
    array.UnaccessData();

    source = array.Detach();
    EXPECT_TRUE(array.IsEmpty());
    EXPECT_EQ(std::memcmp(&source, &before, sizeof(VARIANT)), 0);
    array.Clear();  // frees nothing: the array is the variant's again
    EXPECT_EQ(static_cast<unsigned char*>(V_ARRAY(&source)->pvData)[15], 0xAB);
    VariantClear(&source);
}

TEST(SafeArray, AttachRefusesAVariantWithoutAnArray) {
    VARIANT number;
    VariantInit(&number);
    V_VT(&number) = VT_I4;
    V_I4(&number) = 5;
    COleSafeArray array;
    try {
        array.Attach(number);
        FAIL() << "no exception";
    } catch (CException* error) {
        EXPECT_NE(dynamic_cast<CInvalidArgException*>(error), nullptr);
        error->Delete();
    }
    EXPECT_EQ(V_VT(&number), VT_I4);
    EXPECT_EQ(V_I4(&number), 5);
    EXPECT_TRUE(array.IsEmpty());
}

TEST(SafeArray, ByReferenceArrayIsReachedThroughItsVariant) {
    VARIANT owner = MakeBytes(4);
    SAFEARRAY* target = V_ARRAY(&owner);
    VARIANT byRef;
    VariantInit(&byRef);
    V_VT(&byRef) = VT_BYREF | VT_ARRAY | VT_UI1;
    // The variant holds the address of the local pointer, so target has to outlive byRef and the
    // wrapper.
    V_ARRAYREF(&byRef) = &target;
    {
        COleSafeArray array;
        array.Attach(byRef);
        EXPECT_EQ(array.GetArray(), target);
        EXPECT_EQ(array.GetDim(), 1u);
    }  // destroying it frees nothing that belongs to the owner
    EXPECT_EQ(SafeArrayGetDim(target), 1u);
    VariantClear(&owner);
}

TEST(SafeArray, FailuresAreThrownAsFrameworkExceptions) {
    VARIANT source = MakeBytes(4);
    COleSafeArray array;
    array.Attach(source);
    long bound = 0;
    try {
        // The array has one dimension and dimensions count from 1, so 2 is out of range.
        array.GetUBound(2, &bound);
        FAIL() << "no exception";
    } catch (CException* error) {
        EXPECT_EQ(error->GetResultCode(), DISP_E_BADINDEX);
        error->Delete();
    }
    try {
        array.UnaccessData();  // never locked
        FAIL() << "no exception";
    } catch (CException* error) {
        EXPECT_EQ(error->GetResultCode(), E_UNEXPECTED);
        error->Delete();
    }
    void* data = nullptr;
    {
        COleSafeArrayLock lock(array, &data);
        EXPECT_NE(data, nullptr);
        // The lock makes the destroy call fail, which leaves the array alive for the lock count
        // check below.
        EXPECT_EQ(SafeArrayDestroy(array.GetArray()), DISP_E_ARRAYISLOCKED);
    }
    EXPECT_EQ(array.GetArray()->cLocks, 0u) << "the lock ends with its scope";
}

}  // namespace
