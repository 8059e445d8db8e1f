/*
 * Exercises CCmdTarget's automation side through its IDispatch pointer, the way an outside caller
 * would: reference counting, interface lookup, argument conversion, refused calls, exceptions, out
 * parameters, names and destruction. CTestTarget supplies handlers whose results reveal what
 * reached them, and its dispatch map ties them to the ids in TestDispId; CDerivedTarget adds one
 * more entry to show that maps chain. Most calls go through InvokeReversed, which packs the
 * arguments and returns the HRESULT, result, exception details and argument index in one Call. The
 * final test runs a handler and a deletion on separate threads, using two events to fix their
 * order.
 */
#include "framework/CmdTarget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// {6C1A43E2-0F4B-4E55-9F61-3A2B7C9D0E11}, an interface id of the test class.
constexpr IID kTestIid = {0x6C1A43E2, 0x0F4B, 0x4E55, {0x9F, 0x61, 0x3A, 0x2B, 0x7C, 0x9D, 0x0E, 0x11}};

// These ids tie the dispatch map entries to the Invoke calls in the tests. kDerived must differ
// from the ids above it, because a CDerivedTarget answers to both its own map and its base's.
enum TestDispId : DISPID {
    kAdd = 1,
    kThrow = 2,
    kTouchVariant = 3,
    kSetOut = 4,
    kBlock = 5,
    kDerived = 6,
};

// Travels through Invoke as a VT_I4 argument, hence the long underlying type, which matches
// Throw's parameter.
enum ThrowKind : long {
    kThrowDispatch,
    kThrowDispatchWithCode,
    kThrowInvalidArg,
    kThrowOle,
    kThrowMemory,
    kThrowStd,
    kThrowInt,
};

// The target most tests call. Handlers leave traces in its members, so a test can check what
// arrived as well as what was returned.
class CTestTarget : public CCmdTarget {
    DECLARE_DYNAMIC(CTestTarget)
public:
    // Without EnableAutomation, GetIDispatch returns null, as WithoutAutomationThereIsNoDispatch
    // shows for a plain CCmdTarget.
    explicit CTestTarget(bool* deleted = nullptr) : m_pDeleted(deleted) { EnableAutomation(); }
    ~CTestTarget() override {
        // Must come first: it waits for running handlers and turns new calls away while this
        // class's members still exist. Left to the base destructor, it would come after those
        // members were gone, with Block perhaps still using them.
        CloseDispatchGate();
        m_bHandlerFinishedAtDestruction = m_bBlockFinished.load();
        if (m_pDeleted) *m_pDeleted = true;
    }

    // Static because the test reads it after the object has been deleted.
    static inline std::atomic<bool> m_bHandlerFinishedAtDestruction{false};

    // The address of the variant TouchVariant was given, kept to tell a reference from a copy.
    VARIANT* m_pSeenVariant = nullptr;
    // Both events are created and closed by the test; the target only signals one and waits on the
    // other.
    HANDLE m_blockEntered = nullptr;
    HANDLE m_blockRelease = nullptr;
    std::atomic<bool> m_bBlockFinished{false};

protected:
    // The weights make the argument order visible: Add(4, 2) gives 42, while swapped arguments
    // would give 24.
    long Add(long first, long second) { return first * 10 + second; }
    void Throw(long kind) {
        // Every path leaves by throwing, so the cases need no break; kThrowInt has no case and
        // reaches the default.
        switch (kind) {
        case kThrowDispatch: {
            auto* error = new COleDispatchException("Камера не отвечает", 0, static_cast<HRESULT>(0x80040123));
            error->m_strSource = "Источник";
            throw error;
        }
        case kThrowDispatchWithCode: AfxThrowOleDispatchException(1001, "With a code of its own");
        case kThrowInvalidArg: AfxThrowInvalidArgException();
        case kThrowOle: AfxThrowOleException(E_ACCESSDENIED);
        case kThrowMemory: AfxThrowOleException(E_OUTOFMEMORY);
        case kThrowStd: throw std::runtime_error("not a framework exception");
        default: throw 42;
        }
    }
    void TouchVariant(VARIANT& value) {
        m_pSeenVariant = &value;
        // Only a VT_I4 is changed, so a string argument must come back exactly as it was passed.
        if (V_VT(&value) == VT_I4) V_I4(&value) += 1;
    }
    void SetOut(long* out) { *out = 77; }
    void Block() {
        // Signalled from inside the handler, so a test that has seen this event knows the call is
        // in progress. The wait below ends after 10 s at the latest, which keeps a failed test
        // from hanging here.
        SetEvent(m_blockEntered);
        WaitForSingleObject(m_blockRelease, 10000);
        m_bBlockFinished = true;
    }

private:
    // The caller's flag, which must outlive the object; null when the test does not care.
    bool* m_pDeleted;

    // In the map below, the VT_ list of an entry must mirror its handler's parameters in
    // declaration order: SetOut's long* is VT_BYREF | VT_I4, and Block, which takes nothing, has
    // no list.
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()
};

IMPLEMENT_DYNAMIC(CTestTarget, CCmdTarget)

BEGIN_DISPATCH_MAP(CTestTarget, CCmdTarget)
    DISP_FUNCTION_ID(CTestTarget, "Add", kAdd, Add, VT_I4, VT_I4)
    DISP_FUNCTION_ID(CTestTarget, "Throw", kThrow, Throw, VT_I4)
    DISP_FUNCTION_ID(CTestTarget, "TouchVariant", kTouchVariant, TouchVariant, VT_VARIANT)
    DISP_FUNCTION_ID(CTestTarget, "SetOut", kSetOut, SetOut, VT_BYREF | VT_I4)
    DISP_FUNCTION_ID(CTestTarget, "Block", kBlock, Block)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(CTestTarget, CCmdTarget)
    INTERFACE_DISPATCH(kTestIid)
END_INTERFACE_MAP()

// A class whose maps extend its base's.
class CDerivedTarget : public CTestTarget {
protected:
    long Derived() { return 5; }
    DECLARE_DISPATCH_MAP()
};

// Naming CTestTarget as the base is what lets a CDerivedTarget still answer kAdd and the other
// inherited ids.
BEGIN_DISPATCH_MAP(CDerivedTarget, CTestTarget)
    DISP_FUNCTION_ID(CDerivedTarget, "Derived", kDerived, Derived)
END_DISPATCH_MAP()

VARIANT I4(long value) { VARIANT v; VariantInit(&v); V_VT(&v) = VT_I4; V_I4(&v) = value; return v; }
// Allocates a string that the test has to release with VariantClear; the variants made by I4 own
// nothing.
VARIANT Bstr(const wchar_t* text) { VARIANT v; VariantInit(&v); V_VT(&v) = VT_BSTR; V_BSTR(&v) = SysAllocString(text); return v; }

// What one Invoke gave back. The strings in info belong to the caller, who has to free them.
struct Call {
    HRESULT hr;
    VARIANT result;
    EXCEPINFO info;
    UINT argErr;
};

// Arguments in DISPPARAMS order (last argument first), as automation callers pass them.
Call InvokeReversed(IDispatch* target, DISPID id, std::vector<VARIANT>& rgvarg, bool withExcepInfo = true) {
    DISPPARAMS params = {rgvarg.empty() ? nullptr : rgvarg.data(), nullptr, static_cast<UINT>(rgvarg.size()), 0};
    Call call = {};
    // No valid index, so a test can tell an argErr of 0, the last argument, from one that was not
    // written.
    call.argErr = ~0u;
    VariantInit(&call.result);
    call.hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &call.result,
                             withExcepInfo ? &call.info : nullptr, &call.argErr);
    return call;
}

// Uses the BSTR's stored length, and turns a null into a visible text so that a failed comparison
// prints something readable.
std::wstring Text(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(L"(null)"); }

class CmdTargetTest : public ::testing::Test {
protected:
    // Targets that are locals of a test are destroyed before TearDown, so COM is still initialized
    // while their destructors run.
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};

// The count goes 1, 2 with GetIDispatch(TRUE), 1, 2 with AddRef, 1 with ExternalRelease, then 0.
// Interface calls and ExternalRelease therefore work on the same count. After the last step
// target, borrowed and counted all dangle, and only the local flag may be read.
TEST_F(CmdTargetTest, ReferenceCountStartsWithTheOwnerAndFinalReleaseDeletes) {
    bool deleted = false;
    auto* target = new CTestTarget(&deleted);
    EXPECT_EQ(target->GetRefCount(), 1);
    IDispatch* borrowed = target->GetIDispatch(FALSE);
    EXPECT_EQ(target->GetRefCount(), 1) << "GetIDispatch(FALSE) adds no reference";
    IDispatch* counted = target->GetIDispatch(TRUE);
    EXPECT_EQ(counted, borrowed);
    EXPECT_EQ(target->GetRefCount(), 2);
    EXPECT_EQ(counted->Release(), 1u);
    EXPECT_EQ(borrowed->AddRef(), 2u);
    EXPECT_EQ(target->ExternalRelease(), 1u);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(borrowed->Release(), 0u);
    EXPECT_TRUE(deleted) << "the last release deletes the object";
}

TEST_F(CmdTargetTest, WithoutAutomationThereIsNoDispatch) {
    CCmdTarget plain;
    EXPECT_EQ(plain.GetIDispatch(FALSE), nullptr);
    EXPECT_EQ(plain.GetMessageMap()->pBaseMap, nullptr);
    // An entry with message 0 ends a message map, so the root class's map is empty as well as
    // having no base.
    EXPECT_EQ(plain.GetMessageMap()->lpEntries[0].nMessage, 0u);
    EXPECT_STREQ(plain.GetRuntimeClass()->m_lpszClassName, "CCmdTarget");
}

TEST_F(CmdTargetTest, QueryInterfaceWalksTheClassAndBaseMaps) {
    // A target on the stack must keep its initial reference: a release down to zero would delete
    // it.
    CTestTarget target;
    IDispatch* dispatch = target.GetIDispatch(FALSE);
    for (const IID& iid : {kTestIid, IID_IDispatch, IID_IUnknown}) {
        void* out = nullptr;
        ASSERT_EQ(dispatch->QueryInterface(iid, &out), S_OK);
        EXPECT_EQ(out, static_cast<void*>(dispatch));
        // Gives back the reference that QueryInterface added; the count of 1 checked at the end
        // depends on it.
        static_cast<IUnknown*>(out)->Release();
    }
    // Starts as a non-null value to prove that a failed query clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(dispatch->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(target.GetRefCount(), 1);
}

TEST_F(CmdTargetTest, ArgumentsArriveInDeclarationOrderConverted) {
    CTestTarget target;
    IDispatch* dispatch = target.GetIDispatch(FALSE);
    // Add(first, second): DISPPARAMS holds second first.
    std::vector<VARIANT> args = {I4(2), Bstr(L"4")};
    // args[0] holds second = 2 and args[1] holds first = "4", which is converted to 4, so the
    // result is 4 * 10 + 2 = 42.
    Call call = InvokeReversed(dispatch, kAdd, args);
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(V_VT(&call.result), VT_I4);
    EXPECT_EQ(V_I4(&call.result), 42);
    EXPECT_EQ(V_VT(&args[1]), VT_BSTR) << "the caller's argument is not converted in place";
    VariantClear(&args[1]);

    args[1] = Bstr(L"four");
    call = InvokeReversed(dispatch, kAdd, args);
    EXPECT_EQ(call.hr, DISP_E_TYPEMISMATCH);
    // The index counts in DISPPARAMS order, so 1 means the first declared parameter, the one
    // holding "four".
    EXPECT_EQ(call.argErr, 1u);
    VariantClear(&args[1]);

    CDerivedTarget derived;
    std::vector<VARIANT> none;
    call = InvokeReversed(derived.GetIDispatch(FALSE), kDerived, none);
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(V_I4(&call.result), 5);
    args = {I4(3), I4(1)};
    EXPECT_EQ(InvokeReversed(derived.GetIDispatch(FALSE), kAdd, args).hr, S_OK) << "the base's entries are found";
}

TEST_F(CmdTargetTest, RefusedCalls) {
    CTestTarget target;
    IDispatch* dispatch = target.GetIDispatch(FALSE);
    std::vector<VARIANT> one = {I4(1)};
    DISPPARAMS params = {one.data(), nullptr, 1, 0};
    DISPID named = 0;
    DISPPARAMS namedParams = {one.data(), &named, 1, 1};
    // The rows that use kThrow would end in DISP_E_EXCEPTION if the handler ran, so the expected
    // codes also show that the call was refused before reaching it.
    const struct { const char* name; DISPID id; REFIID riid; WORD flags; DISPPARAMS* params; HRESULT hr; } cases[] = {
        {"unknown id", 99, IID_NULL, DISPATCH_METHOD, &params, DISP_E_MEMBERNOTFOUND},
        {"interface id", kThrow, IID_IDispatch, DISPATCH_METHOD, &params, DISP_E_UNKNOWNINTERFACE},
        {"property put", kThrow, IID_NULL, DISPATCH_PROPERTYPUT, &params, DISP_E_MEMBERNOTFOUND},
        {"named arguments", kThrow, IID_NULL, DISPATCH_METHOD, &namedParams, DISP_E_NONAMEDARGS},
        {"no parameters", kThrow, IID_NULL, DISPATCH_METHOD, nullptr, E_INVALIDARG},
    };
    // Result, exception details and argument index are all null here, so refusal must work without
    // them.
    for (const auto& c : cases)
        EXPECT_EQ(dispatch->Invoke(c.id, c.riid, 0, c.flags, c.params, nullptr, nullptr, nullptr), c.hr) << c.name;
}

TEST_F(CmdTargetTest, HandlerExceptionsBecomeDispatchExceptions) {
    CTestTarget target;
    IDispatch* dispatch = target.GetIDispatch(FALSE);
    // A null description accepts any text that is not empty. The last two rows throw something
    // outside the framework's exceptions and come back as a plain E_UNEXPECTED.
    const struct {
        ThrowKind kind;
        HRESULT hr;
        WORD wCode;
        HRESULT scode;
        const wchar_t* source;  // nullptr: the program's name
        const wchar_t* description;
    } cases[] = {
        {kThrowDispatch, DISP_E_EXCEPTION, 0, static_cast<HRESULT>(0x80040123), L"Источник", L"Камера не отвечает"},
        {kThrowDispatchWithCode, DISP_E_EXCEPTION, 1001, 0, nullptr, L"With a code of its own"},
        {kThrowInvalidArg, DISP_E_EXCEPTION, 0, E_INVALIDARG, nullptr, L"Invalid argument."},
        {kThrowOle, DISP_E_EXCEPTION, 0, E_ACCESSDENIED, nullptr, nullptr},
        {kThrowMemory, DISP_E_EXCEPTION, 0, E_OUTOFMEMORY, nullptr, L"Out of memory."},
        {kThrowStd, E_UNEXPECTED, 0, 0, nullptr, nullptr},
        {kThrowInt, E_UNEXPECTED, 0, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<VARIANT> args = {I4(c.kind)};
        Call call = InvokeReversed(dispatch, kThrow, args);
        EXPECT_EQ(call.hr, c.hr) << c.kind;
        // The other rows carry no exception details to compare.
        if (c.hr != DISP_E_EXCEPTION) continue;
        EXPECT_EQ(call.info.wCode, c.wCode) << c.kind;
        EXPECT_EQ(call.info.scode, c.scode) << c.kind;
        // The expected default source is the test program's own name, so renaming the executable
        // means changing this text.
        if (c.source)
            EXPECT_EQ(Text(call.info.bstrSource), c.source) << c.kind;
        else
            EXPECT_EQ(Text(call.info.bstrSource), L"framework_automation_tests") << c.kind;
        if (c.description)
            EXPECT_EQ(Text(call.info.bstrDescription), c.description) << c.kind;
        else
            EXPECT_GT(SysStringLen(call.info.bstrDescription), 0u) << c.kind;
        // Invoke hands these strings to the caller; SysFreeString accepts a null one.
        SysFreeString(call.info.bstrSource);
        SysFreeString(call.info.bstrDescription);
        SysFreeString(call.info.bstrHelpFile);
    }
    std::vector<VARIANT> args = {I4(kThrowInvalidArg)};
    EXPECT_EQ(InvokeReversed(dispatch, kThrow, args, false).hr, DISP_E_EXCEPTION) << "no EXCEPINFO asked for";
}

TEST_F(CmdTargetTest, VariantParameterIsTheCallersOwn) {
    CTestTarget target;
    IDispatch* dispatch = target.GetIDispatch(FALSE);
    std::vector<VARIANT> args = {I4(5)};
    EXPECT_EQ(InvokeReversed(dispatch, kTouchVariant, args).hr, S_OK);
    // InvokeReversed takes the vector by reference and does not resize it, so the handler should
    // see the address of this very element.
    EXPECT_EQ(target.m_pSeenVariant, &args[0]);
    EXPECT_EQ(V_I4(&args[0]), 6) << "a reference, not a copy";

    VARIANT own = I4(10);
    VARIANT byRef;
    VariantInit(&byRef);
    V_VT(&byRef) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&byRef) = &own;
    args = {byRef};
    EXPECT_EQ(InvokeReversed(dispatch, kTouchVariant, args).hr, S_OK);
    EXPECT_EQ(target.m_pSeenVariant, &own) << "VT_BYREF|VT_VARIANT: the variant it refers to";
    EXPECT_EQ(V_I4(&own), 11);

    VARIANT text = Bstr(L"unchanged");
    BSTR before = V_BSTR(&text);
    // Copies the VARIANT's bits, so text and args[0] share one string, and only one of them may be
    // cleared.
    args = {text};
    EXPECT_EQ(InvokeReversed(dispatch, kTouchVariant, args).hr, S_OK);
    EXPECT_EQ(V_VT(&args[0]), VT_BSTR);
    EXPECT_EQ(V_BSTR(&args[0]), before) << "never converted";
    VariantClear(&args[0]);
}

TEST_F(CmdTargetTest, OutParameterMustMatchItsType) {
    CTestTarget target;
    IDispatch* dispatch = target.GetIDispatch(FALSE);
    long value = 0;
    VARIANT out;
    VariantInit(&out);
    V_VT(&out) = VT_BYREF | VT_I4;
    V_I4REF(&out) = &value;
    std::vector<VARIANT> args = {out};
    EXPECT_EQ(InvokeReversed(dispatch, kSetOut, args).hr, S_OK);
    EXPECT_EQ(value, 77);
    // A plain VT_I4 gives the handler nowhere to write, so it is refused instead of converted;
    // argErr 0 is the only argument.
    args = {I4(0)};
    Call call = InvokeReversed(dispatch, kSetOut, args);
    EXPECT_EQ(call.hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(call.argErr, 0u);
}

TEST_F(CmdTargetTest, GetIDsOfNamesAndTypeInformation) {
    CDerivedTarget target;
    IDispatch* dispatch = target.GetIDispatch(FALSE);
    // The odd capitals check that names match without regard to case. The second entry is
    // TouchVariant's parameter name, which is reported as unknown although the method's id is
    // still filled in.
    LPOLESTR names[2] = {const_cast<LPOLESTR>(L"touchVARIANT"), const_cast<LPOLESTR>(L"value")};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, ids), S_OK);
    EXPECT_EQ(ids[0], kTouchVariant);
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME) << "no named parameters";
    EXPECT_EQ(ids[0], kTouchVariant);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    names[0] = const_cast<LPOLESTR>(L"derived");
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, ids), S_OK);
    EXPECT_EQ(ids[0], kDerived);
    names[0] = const_cast<LPOLESTR>(L"Missing");
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);

    // The starting values here and for info are deliberately wrong, to prove that both calls write
    // their outputs.
    UINT count = 3;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
}

TEST_F(CmdTargetTest, DeletionWaitsForRunningHandlersAndRefusesNewCalls) {
    bool deletedFlag = false;
    auto* target = new CTestTarget(&deletedFlag);
    target->m_blockEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    target->m_blockRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Copied out because target is gone by the time the events are signalled and closed.
    HANDLE entered = target->m_blockEntered;
    HANDLE release = target->m_blockRelease;
    IDispatch* dispatch = target->GetIDispatch(FALSE);

    HRESULT blockResult = E_FAIL;
    std::thread call([&] {
        std::vector<VARIANT> none;
        blockResult = InvokeReversed(dispatch, kBlock, none).hr;
    });
    // Deletion may start only once Block is running; otherwise the gate could close first and the
    // call would be refused.
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);

    std::atomic<bool> deleted{false};
    std::thread deletion([&] {
        // Deleted directly and not by Release, so the wait being tested is the destructor's own.
        delete target;
        deleted = true;
    });
    // Gives the deletion thread time to close the gate. The refused kAdd below relies on that, and
    // on Block still holding the destructor back so that the object exists.
    Sleep(300);
    EXPECT_FALSE(deleted) << "the destructor waits for the running handler";
    std::vector<VARIANT> args = {I4(1), I4(2)};
    EXPECT_EQ(InvokeReversed(dispatch, kAdd, args).hr, RPC_E_DISCONNECTED);

    // Lets Block return, which in turn lets the destructor finish. Both joins come before
    // blockResult and the plain deletedFlag are read, since the threads write them without a lock.
    SetEvent(release);
    call.join();
    deletion.join();
    EXPECT_EQ(blockResult, S_OK);
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(CTestTarget::m_bHandlerFinishedAtDestruction) << "the handler ended before the object went";
    EXPECT_TRUE(deletedFlag);
    CloseHandle(entered);
    CloseHandle(release);
}

}  // namespace
