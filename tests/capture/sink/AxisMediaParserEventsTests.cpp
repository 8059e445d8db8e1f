/*
 * Drives the capture event sink through its IDispatch, as an automation caller would, and checks
 * what a call leaves behind: the HRESULT, the sample file, the caller's buffer and the sink's
 * flags. The fixture sets up a sink for one camera, size and stream type, so its samples go to one
 * file name in a scratch directory. Arguments are listed in declared order, and the buffer is
 * compared after the call because the sink may only borrow it; the tests free it themselves. The
 * last two tests add threads: one lets samples overlap, the other deletes the sink while a call is
 * still inside it.
 */
#include "capture/AxisMediaParserEvents.h"

#include "SinkTestSupport.h"
#include "capture/ConfigurationFile.h"
#include "mediaparser/MediaParserIds.h"

#include <gtest/gtest.h>
#include <ocidl.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using mediaparser::kEventAudioSample;
using mediaparser::kEventError;
using mediaparser::kEventTriggerData;
using mediaparser::kEventVideoSample;

// Camera 214, 640 x 480, MPEG4.
constexpr char kSampleFile[] = "214_640480_1.bin";

class SinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is created after COM is joined and must be gone before it is left, which is why
        // TearDown resets it first.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        m_sink = std::make_unique<CAxisMediaParserEvents>();
        m_sink->m_nCameraNumber = 214;
        m_sink->m_nPictureWidth = 640;
        m_sink->m_nPictureHeight = 480;
        m_sink->m_nStreamType = 1;
        // FALSE asks for the pointer without a new reference. It is borrowed: it must not be
        // released, and it dies with m_sink.
        m_dispatch = m_sink->GetIDispatch(FALSE);
    }
    void TearDown() override {
        m_sink.reset();
        CoUninitialize();
    }

    // OnVideoSample / OnAudioSample as the media parser calls them; the buffer
    // is the caller's own variant, passed by value in DISPPARAMS.
    InvokeResult Sample(DISPID id, long sampleType, VARIANT& buffer) {
        // The argument is a bitwise copy of the variant, so both refer to the same SAFEARRAY and
        // only one of them may be cleared.
        std::vector<VARIANT> args = {I4(1), I4(2), I4(sampleType), UI8(3), UI8(4), buffer};
        InvokeResult result = InvokeArgs(m_dispatch, id, args);
        // Copied back so that a change the call made to its argument shows in the caller's
        // variant.
        buffer = args[5];
        return result;
    }
    InvokeResult Error(long code) {
        std::vector<VARIANT> args = {I4(code)};
        return InvokeArgs(m_dispatch, kEventError, args);
    }

    ScratchDirectory m_dir;
    std::unique_ptr<CAxisMediaParserEvents> m_sink;
    IDispatch* m_dispatch = nullptr;
};

// The caller's variant after a call: the same array, the same bytes.
void ExpectSameArray(const VARIANT& after, VARTYPE vt, SAFEARRAY* array, const std::vector<unsigned char>& bytes) {
    EXPECT_EQ(V_VT(&after), vt);
    EXPECT_EQ(V_ARRAY(&after), array);
    // The bytes are read only while the variant still holds the expected one-dimensional byte
    // array. If it does not, the checks above have already failed and reading could crash the test
    // program.
    if (V_VT(&after) == (VT_ARRAY | VT_UI1) && V_ARRAY(&after) == array && SafeArrayGetDim(array) == 1) {
        EXPECT_EQ(ArrayBytes(after), bytes);
    }
}

TEST_F(SinkTest, ClassRecordAndStartingState) {
    EXPECT_STREQ(m_sink->GetRuntimeClass()->m_lpszClassName, "CAxisMediaParserEvents");
    EXPECT_TRUE(m_sink->IsKindOf(RUNTIME_CLASS(CCmdTarget)));
    EXPECT_EQ(m_sink->m_nErrorStatus, 0);
    EXPECT_FALSE(m_sink->m_bSaved);
    EXPECT_FALSE(m_sink->m_bSampleWriteFailed);
    EXPECT_FALSE(m_sink->m_bEarlierSampleFileKept);
    EXPECT_EQ(m_sink->GetRefCount(), 1);
    ASSERT_NE(m_dispatch, nullptr);
    const AFX_MSGMAP* messages = static_cast<CCmdTarget&>(*m_sink).GetMessageMap();
    // A message map ends with an all-zero entry, so a zero in the first entry means that there is
    // nothing before the end.
    EXPECT_EQ(messages->lpEntries[0].nMessage, 0u) << "the message map is empty";
}

TEST_F(SinkTest, QueryInterfaceAnswersItsMapWithOnePointer) {
    const struct { const char* name; IID iid; HRESULT hr; } cases[] = {
        {"sink dispatch", mediaparser::kSinkDispatchIid, S_OK},
        {"events", mediaparser::kEventsIid, S_OK},
        {"IDispatch", IID_IDispatch, S_OK},
        {"IUnknown", IID_IUnknown, S_OK},
        {"IConnectionPointContainer", IID_IConnectionPointContainer, E_NOINTERFACE},
        {"IMarshal", IID_IMarshal, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        // Starts as a non-null value so that a refusal has to write null itself to pass.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(m_dispatch->QueryInterface(c.iid, &out), c.hr) << c.name;
        if (c.hr == S_OK) {
            EXPECT_EQ(out, static_cast<void*>(m_dispatch)) << c.name;
            // The count is 2 because a successful query adds a reference; the Release below brings
            // it back to 1 for the next row.
            EXPECT_EQ(m_sink->GetRefCount(), 2) << c.name;
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr) << c.name;
        }
        EXPECT_EQ(m_sink->GetRefCount(), 1) << c.name;
    }
    // Starts at 7 so that the expected 0 can only come from the call.
    UINT count = 7;
    EXPECT_EQ(m_dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(SinkTest, GetIDsOfNamesResolvesMembersWithoutRegardToCase) {
    // OnVideo is a mere beginning of a known name and OnVideoSampleX runs one letter past it, so
    // the rows also require that whole names are compared.
    const struct { const wchar_t* name; HRESULT hr; DISPID id; } cases[] = {
        {L"OnError", S_OK, 100},           {L"OnTriggerData", S_OK, 101}, {L"OnVideoSample", S_OK, 103},
        {L"onaudiosample", S_OK, 105},     {L"ONVIDEOSAMPLE", S_OK, 103}, {L"OnVideo", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {L"OnVideoSampleX", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
    };
    for (const auto& c : cases) {
        LPOLESTR name = const_cast<LPOLESTR>(c.name);
        // An arbitrary start value: on an unknown name the call has to store DISPID_UNKNOWN, not
        // leave the variable alone.
        DISPID id = 12345;
        EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), c.hr);
        EXPECT_EQ(id, c.id);
    }
}

TEST_F(SinkTest, ErrorStatusFollowsTheRecognisedCodes) {
    // The codes expected to give 0 include close neighbours of recognised ones, such as 0x80040211
    // between 0x80040210 and 0x80040212. The last two differ from 0x80040202 only in the top bits,
    // so all 32 bits have to be compared.
    const struct { unsigned long code; int status; } cases[] = {
        {0x80040202, 2}, {0x80040209, 2}, {0x80040210, 2}, {0x80040212, 2}, {0x80040214, 2},
        {0x80040300, 2}, {0x80040303, 2}, {0x80040400, 2}, {0x80040401, 2}, {0x80040500, 2},
        {0x80040200, 0}, {0x80040201, 0}, {0x80040211, 0}, {0x80040213, 0}, {0x80040215, 0},
        {0x80040304, 0}, {0x80040402, 0}, {0x80040501, 0}, {0, 0},          {1, 0},
        {0x40040202, 0}, {0x00040202, 0},
    };
    for (const auto& c : cases) {
        // A new sink for each code, because the status does not fall back: with a shared one, the
        // rows that expect 0 would still see the 2 of the first row.
        CAxisMediaParserEvents sink;
        std::vector<VARIANT> args = {I4(static_cast<long>(c.code))};
        EXPECT_EQ(InvokeArgs(sink.GetIDispatch(FALSE), kEventError, args).hr, S_OK);
        EXPECT_EQ(sink.m_nErrorStatus, c.status) << std::hex << c.code;
    }
    // Once 2, it stays 2.
    EXPECT_EQ(Error(static_cast<long>(0x80040202)).hr, S_OK);
    EXPECT_EQ(Error(static_cast<long>(0x80040200)).hr, S_OK);
    EXPECT_EQ(Error(0).hr, S_OK);
    EXPECT_EQ(m_sink->m_nErrorStatus, 2);
}

TEST_F(SinkTest, UsableSampleTypesAreWrittenOthersAreNot) {
    // 274 and -1 are written although they lie outside 272 and 273, so just these two values are
    // turned away, not a range.
    const struct { long type; bool written; } cases[] = {
        {272, false}, {273, false}, {0, true}, {1, true}, {274, true}, {-1, true},
    };
    for (const auto& c : cases) {
        // A new directory per row, so that a file written for an earlier type cannot pass for this
        // row's.
        ScratchDirectory fresh;
        CAxisMediaParserEvents sink;
        sink.m_nCameraNumber = 214;
        sink.m_nPictureWidth = 640;
        sink.m_nPictureHeight = 480;
        sink.m_nStreamType = 1;
        // The cast keeps the low byte of the type: 272 gives 16 and -1 gives 255, so no two rows
        // use the same value.
        const std::vector<unsigned char> bytes = Pattern(1000, static_cast<unsigned char>(c.type));
        VARIANT buffer = MakeByteArray(bytes);
        SAFEARRAY* array = V_ARRAY(&buffer);
        std::vector<VARIANT> args = {I4(1), I4(2), I4(c.type), UI8(3), UI8(4), buffer};
        EXPECT_EQ(InvokeArgs(sink.GetIDispatch(FALSE), kEventVideoSample, args).hr, S_OK) << c.type;
        // The array has to come back untouched whether or not the sample was written.
        ExpectSameArray(args[5], VT_ARRAY | VT_UI1, array, bytes);
        EXPECT_EQ(FileExists(kSampleFile), c.written) << c.type;
        if (c.written) {
            EXPECT_EQ(ReadFileBytes(kSampleFile), bytes) << c.type;
        }
        EXPECT_EQ(sink.m_bSaved, c.written) << c.type;
        EXPECT_FALSE(sink.m_bSampleWriteFailed) << c.type;
        VariantClear(&args[5]);
    }
}

TEST_F(SinkTest, EachUsableSampleReplacesTheFile) {
    // The sizes go down from 5000 to 1000, 300 and 0 bytes. A write that did not cut the old file
    // short would leave a tail, which the comparison would show.
    WriteFileBytes(kSampleFile, Pattern(5000, 7));  // an earlier, longer file

    const std::vector<unsigned char> first = Pattern(1000, 1);
    VARIANT buffer = MakeByteArray(first);
    EXPECT_EQ(Sample(kEventVideoSample, 0, buffer).hr, S_OK);
    EXPECT_EQ(ReadFileBytes(kSampleFile), first);
    EXPECT_TRUE(m_sink->m_bSaved);
    VariantClear(&buffer);

    const std::vector<unsigned char> second = Pattern(300, 2);
    buffer = MakeByteArray(second);
    EXPECT_EQ(Sample(kEventVideoSample, 1, buffer).hr, S_OK);
    EXPECT_EQ(ReadFileBytes(kSampleFile), second);
    VariantClear(&buffer);

    // An empty array counts as a usable sample: it empties the file and does not remove it.
    buffer = MakeByteArray({});
    SAFEARRAY* array = V_ARRAY(&buffer);
    EXPECT_EQ(Sample(kEventVideoSample, 1, buffer).hr, S_OK);
    ExpectSameArray(buffer, VT_ARRAY | VT_UI1, array, {});
    ASSERT_TRUE(FileExists(kSampleFile));
    EXPECT_TRUE(ReadFileBytes(kSampleFile).empty());
    EXPECT_TRUE(m_sink->m_bSaved);
    VariantClear(&buffer);
}

TEST_F(SinkTest, EmptyArrayAloneGivesAnEmptyFileAndRaisesTheFlag) {
    // The saved flag is still down here, unlike at the end of the previous test, so only the empty
    // sample can have raised it.
    VARIANT buffer = MakeByteArray({});
    EXPECT_EQ(Sample(kEventVideoSample, 0, buffer).hr, S_OK);
    ASSERT_TRUE(FileExists(kSampleFile));
    EXPECT_TRUE(ReadFileBytes(kSampleFile).empty());
    EXPECT_TRUE(m_sink->m_bSaved);
    VariantClear(&buffer);
}

TEST_F(SinkTest, BufferPassedByReferenceIsBorrowedAndGivenBack) {
    const std::vector<unsigned char> bytes = Pattern(1000, 5);
    VARIANT buffer = MakeByteArray(bytes);
    SAFEARRAY* array = V_ARRAY(&buffer);
    // The argument points at the local variant, so the sink has to follow one more level to reach
    // the array, and the variant must outlive the call.
    std::vector<VARIANT> args = {I4(1), I4(2), I4(0), UI8(3), UI8(4), ByRefVariant(&buffer)};
    EXPECT_EQ(InvokeArgs(m_dispatch, kEventVideoSample, args).hr, S_OK);
    // Both levels are checked: the reference still points to the same variant, and below that the
    // variant still holds the same array.
    EXPECT_EQ(V_VT(&args[5]), VT_BYREF | VT_VARIANT);
    EXPECT_EQ(V_VARIANTREF(&args[5]), &buffer);
    ExpectSameArray(buffer, VT_ARRAY | VT_UI1, array, bytes);
    EXPECT_EQ(ReadFileBytes(kSampleFile), bytes);
    VariantClear(&buffer);
}

TEST_F(SinkTest, AudioSamplesAndTriggersTouchNothing) {
    VARIANT empty;
    VariantInit(&empty);
    VARIANT buffer = MakeByteArray(Pattern(100, 1));
    SAFEARRAY* array = V_ARRAY(&buffer);
    EXPECT_EQ(Sample(kEventAudioSample, 0, buffer).hr, S_OK);
    // The same empty variant makes a video call fail with DISP_E_EXCEPTION, so S_OK here shows
    // that the audio path never tries to take an array from it.
    EXPECT_EQ(Sample(kEventAudioSample, 0, empty).hr, S_OK) << "the audio buffer is not even borrowed";
    ExpectSameArray(buffer, VT_ARRAY | VT_UI1, array, Pattern(100, 1));
    EXPECT_EQ(V_VT(&empty), VT_EMPTY);

    VARIANT flag;
    VariantInit(&flag);
    V_VT(&flag) = VT_BOOL;
    V_BOOL(&flag) = VARIANT_TRUE;
    VARIANT i2;
    VariantInit(&i2);
    V_VT(&i2) = VT_I2;
    std::vector<VARIANT> trigger = {I4(1), UI8(2), I4(3), i2, I4(5), i2, flag, Bstr(L"trigger")};
    EXPECT_EQ(InvokeArgs(m_dispatch, kEventTriggerData, trigger).hr, S_OK);
    // Of the eight arguments only the string owns memory, so it alone is cleared.
    VariantClear(&trigger[7]);

    EXPECT_FALSE(FileExists(kSampleFile));
    EXPECT_FALSE(m_sink->m_bSaved);
    EXPECT_EQ(m_sink->m_nErrorStatus, 0);
    VariantClear(&buffer);
}

TEST_F(SinkTest, BufferThatIsNotAOneDimensionalArrayFailsTheCall) {
    WriteFileBytes(kSampleFile, Pattern(50, 1));  // stays as it was
    VARIANT empty;
    VariantInit(&empty);
    VARIANT number = I4(1000);
    VARIANT square = MakeTwoDimensionalArray();
    // The rows with types 272 and 273 fix the order of the checks: those types are skipped quietly
    // when the buffer is a proper array, but with a bad buffer the call fails all the same.
    const struct { const char* name; VARIANT* buffer; long type; } cases[] = {
        {"empty", &empty, 0},
        {"empty, config-only type", &empty, 272},
        {"integer", &number, 0},
        {"two dimensions", &square, 0},
        {"two dimensions, damaged type", &square, 273},
    };
    for (const auto& c : cases) {
        // A plain copy of the variant's bytes for the comparison below. It owns nothing and must
        // not be cleared.
        const VARIANT before = *c.buffer;
        InvokeResult result = Sample(kEventVideoSample, c.type, *c.buffer);
        EXPECT_EQ(result.hr, DISP_E_EXCEPTION) << c.name;
        EXPECT_EQ(result.info.scode, E_INVALIDARG) << c.name;
        EXPECT_NE(result.info.bstrDescription, nullptr) << c.name;
        // The strings in the exception record belong to the caller once Invoke has returned, so
        // they are freed for each row.
        FreeExcepInfo(result.info);
        EXPECT_EQ(std::memcmp(&before, c.buffer, sizeof(VARIANT)), 0) << c.name << ": the caller's variant changed";
    }
    EXPECT_EQ(ReadFileBytes(kSampleFile), Pattern(50, 1));
    EXPECT_FALSE(m_sink->m_bSaved);
    EXPECT_FALSE(m_sink->m_bSampleWriteFailed);

    // The sink is unharmed.
    VARIANT good = MakeByteArray(Pattern(10, 1));
    EXPECT_EQ(Sample(kEventVideoSample, 0, good).hr, S_OK);
    EXPECT_TRUE(m_sink->m_bSaved);
    VariantClear(&good);
    VariantClear(&square);
}

TEST_F(SinkTest, WrongCallsAreRefusedBeforeAnyHandlerRuns) {
    VARIANT buffer = MakeByteArray(Pattern(10, 1));
    SAFEARRAY* array = V_ARRAY(&buffer);
    struct Case {
        const char* name;
        DISPID id;
        std::vector<VARIANT> args;
        HRESULT hr;
    };
    // Too few arguments and too many give different errors. Two rows carry 0x80040202, which would
    // set the status to 2 if the handler ran, so the status of 0 checked below proves that it did
    // not.
    Case cases[] = {
        {"five arguments", kEventVideoSample, {I4(1), I4(2), I4(0), UI8(3), buffer}, DISP_E_PARAMNOTOPTIONAL},
        {"seven arguments", kEventVideoSample, {I4(1), I4(2), I4(0), UI8(3), UI8(4), buffer, I4(9)}, DISP_E_BADPARAMCOUNT},
        {"no arguments", kEventError, {}, DISP_E_PARAMNOTOPTIONAL},
        {"two arguments", kEventError, {I4(static_cast<long>(0x80040202)), I4(0)}, DISP_E_BADPARAMCOUNT},
        {"id 102", 102, {I4(static_cast<long>(0x80040202))}, DISP_E_MEMBERNOTFOUND},
        {"id 0", 0, {}, DISP_E_MEMBERNOTFOUND},
    };
    for (Case& c : cases) {
        EXPECT_EQ(InvokeArgs(m_dispatch, c.id, c.args).hr, c.hr) << c.name;
    }
    ExpectSameArray(buffer, VT_ARRAY | VT_UI1, array, Pattern(10, 1));
    EXPECT_FALSE(FileExists(kSampleFile));
    EXPECT_EQ(m_sink->m_nErrorStatus, 0);
    // Two rows held copies of this variant, all naming one array, so it is cleared once and the
    // copies are left alone.
    VariantClear(&buffer);
}

TEST_F(SinkTest, ArgumentsAreConvertedToTheDeclaredTypes) {
    // A sample type "0" as text converts; the sample is written.
    VARIANT buffer = MakeByteArray(Pattern(10, 1));
    std::vector<VARIANT> args = {I4(1), I4(2), Bstr(L"0"), UI8(3), UI8(4), buffer};
    EXPECT_EQ(InvokeArgs(m_dispatch, kEventVideoSample, args).hr, S_OK);
    EXPECT_TRUE(FileExists(kSampleFile));
    // Conversion works on the sink's side; the original string stays with the test and is freed
    // before the slot is used again.
    VariantClear(&args[2]);

    // "abc" does not: the conversion's error, naming the argument, and nothing runs.
    DeleteFileA(kSampleFile);
    args[2] = Bstr(L"abc");
    InvokeResult result = InvokeArgs(m_dispatch, kEventVideoSample, args);
    EXPECT_EQ(result.hr, DISP_E_TYPEMISMATCH);
    // The bad argument is at index 2 of six in declared order, which is 6 - 1 - 2 = 3 when counted
    // from the last.
    EXPECT_EQ(result.argErr, 3u) << "index in DISPPARAMS, which holds the arguments last first";
    EXPECT_FALSE(FileExists(kSampleFile));
    EXPECT_EQ(V_ARRAY(&args[5]), V_ARRAY(&buffer));
    VariantClear(&args[2]);

    // An error code as a 16-bit value or as text is converted as well.
    VARIANT code;
    VariantInit(&code);
    V_VT(&code) = VT_BSTR;
    // The parameter is a signed long, so the text is the signed reading of the code: 2147746306 -
    // 4294967296 = -2147220990.
    V_BSTR(&code) = SysAllocString(L"-2147220990");  // 0x80040202
    std::vector<VARIANT> error = {code};
    EXPECT_EQ(InvokeArgs(m_dispatch, kEventError, error).hr, S_OK);
    EXPECT_EQ(m_sink->m_nErrorStatus, 2);
    VariantClear(&error[0]);
    VariantClear(&buffer);
}

TEST_F(SinkTest, SampleFileThatCannotBeCreatedIsRecordedAsAFailedWrite) {
    ASSERT_TRUE(CreateDirectoryA(kSampleFile, nullptr));
    VARIANT buffer = MakeByteArray(Pattern(1000, 2));
    // The call itself succeeds: a failed write is reported through the sink's flags and not to the
    // media parser as an error.
    EXPECT_EQ(Sample(kEventVideoSample, 0, buffer).hr, S_OK);
    EXPECT_FALSE(m_sink->m_bSaved);
    EXPECT_TRUE(m_sink->m_bSampleWriteFailed);
    EXPECT_FALSE(m_sink->m_bEarlierSampleFileKept) << "a directory is no earlier file";
    VariantClear(&buffer);
}

TEST_F(SinkTest, ReadOnlySampleFileIsRecordedAsAFailedWrite) {
    // The test depends on the system refusing to write a read-only file, so it first asks whether
    // that holds here.
    if (!ReadOnlyFilesAreRefused())
        GTEST_SKIP() << "Wine run by root writes read-only files (Windows refuses); see SampleFileThatCannotBeCreated";
    WriteFileBytes(kSampleFile, Pattern(50, 1));
    ASSERT_TRUE(SetFileAttributesA(kSampleFile, FILE_ATTRIBUTE_READONLY));
    VARIANT buffer = MakeByteArray(Pattern(1000, 2));
    EXPECT_EQ(Sample(kEventVideoSample, 0, buffer).hr, S_OK);
    EXPECT_FALSE(m_sink->m_bSaved);
    EXPECT_TRUE(m_sink->m_bSampleWriteFailed);
    // The refusal came before anything was replaced, so the 50 bytes are still there and the flag
    // says so.
    EXPECT_TRUE(m_sink->m_bEarlierSampleFileKept);
    EXPECT_EQ(ReadFileBytes(kSampleFile), Pattern(50, 1));
    VariantClear(&buffer);
}

// An image viewer showing the last capture: the create is refused for
// sharing, which is not one of the sink's own writes, so it is a failure, and
// the earlier file is there as it was.
TEST_F(SinkTest, SampleFileHeldOpenByAnotherProgramIsAFailedWriteThatKeepsTheEarlierFile) {
    // None of the three holders shares writing, so the sink's create is refused even beside the
    // reader that lets others read.
    const struct { const char* name; DWORD access; DWORD share; } holders[] = {
        {"writer without sharing", GENERIC_WRITE, 0},
        {"reader without sharing", GENERIC_READ, 0},
        {"reader sharing reads", GENERIC_READ, FILE_SHARE_READ},
    };
    for (const auto& h : holders) {
        SCOPED_TRACE(h.name);
        CAxisMediaParserEvents sink;
        sink.m_nCameraNumber = 214;
        sink.m_nPictureWidth = 640;
        sink.m_nPictureHeight = 480;
        sink.m_nStreamType = 1;
        // Written before the file is opened, since the holder opens with OPEN_EXISTING and would
        // itself block this write.
        WriteFileBytes(kSampleFile, Pattern(50, 1));
        HANDLE held = CreateFileA(kSampleFile, h.access, h.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        VARIANT buffer = MakeByteArray(Pattern(1000, 2));
        std::vector<VARIANT> args = {I4(1), I4(2), I4(0), UI8(3), UI8(4), buffer};
        EXPECT_EQ(InvokeArgs(sink.GetIDispatch(FALSE), kEventVideoSample, args).hr, S_OK);
        // Let go before the file is read back, because a holder without sharing would refuse the
        // test's own read too.
        CloseHandle(held);
        EXPECT_FALSE(sink.m_bSaved);
        EXPECT_TRUE(sink.m_bSampleWriteFailed);
        EXPECT_TRUE(sink.m_bEarlierSampleFileKept);
        EXPECT_EQ(ReadFileBytes(kSampleFile), Pattern(50, 1));
        VariantClear(&args[5]);
    }
}

// The failure flag speaks of the latest sample: a later whole write clears
// it, a later failed write or refused create sets it again although the saved
// flag stays raised. The earlier-file flag tells whether that refusal left a
// file of the name in place.
TEST_F(SinkTest, FailedWriteFlagFollowsTheLatestSample) {
    enum class Step { Whole, CannotCreate, HeldOpen };
    // One sink goes through all the rows, so their order matters: each begins with the flags and
    // the file that the row before it left.
    const struct { const char* name; Step step; bool failed; bool earlierKept; bool fileThere; } steps[] = {
        {"cannot create", Step::CannotCreate, true, false, false},
        {"held open after a failure", Step::HeldOpen, true, true, true},
        {"whole", Step::Whole, false, false, true},
        {"cannot create after a whole write", Step::CannotCreate, true, false, false},
        {"whole again", Step::Whole, false, false, true},
        {"held open after a whole write: the sink's own earlier sample stays", Step::HeldOpen, true, true, true},
        {"whole after the holder let go", Step::Whole, false, false, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (s.step == Step::CannotCreate) {
            // The name has to be free first, as CreateDirectoryA fails while a file of that name
            // exists.
            DeleteFileA(kSampleFile);
            ASSERT_TRUE(CreateDirectoryA(kSampleFile, nullptr));
        } else if (s.step == Step::HeldOpen) {
            // A file is made only if none is there. The second row needs one, since the first left
            // nothing; the sixth keeps the sample the sink wrote in the fifth.
            if (!FileExists(kSampleFile)) WriteFileBytes(kSampleFile, Pattern(50, 1));
            held = CreateFileA(kSampleFile, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        VARIANT buffer = MakeByteArray(Pattern(100, 3));
        EXPECT_EQ(Sample(kEventVideoSample, 0, buffer).hr, S_OK);
        VariantClear(&buffer);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        // The directory goes before the flags and the file are compared, and it would block the
        // next row's write if it stayed.
        if (s.step == Step::CannotCreate) {
            // What a failed write of a sample that replaced an earlier one leaves.
            EXPECT_TRUE(RemoveDirectoryA(kSampleFile));
        }
        EXPECT_EQ(m_sink->m_bSampleWriteFailed, s.failed);
        EXPECT_EQ(m_sink->m_bEarlierSampleFileKept, s.earlierKept);
        EXPECT_EQ(FileExists(kSampleFile), s.fileThere);
    }
    // The third row raised it, and the failures in the fourth and sixth did not lower it.
    EXPECT_TRUE(m_sink->m_bSaved) << "once raised, the saved flag stays";
}

TEST_F(SinkTest, SampleThatCannotBeReadWholeIsRecordedAndLeavesNoFile) {
    // An array whose data runs into a page that cannot be read: the write
    // fails part way.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const DWORD page = system.dwPageSize;
    // Two pages in one block, so that the readable data runs straight into the page that is closed
    // off next.
    void* memory = VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(memory, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(static_cast<char*>(memory) + page, page, PAGE_NOACCESS, &old));
    SAFEARRAY* array = nullptr;
    // Only the descriptor is allocated; its fields are filled in by hand so that the array can
    // point at the test's own pages.
    ASSERT_EQ(SafeArrayAllocDescriptor(1, &array), S_OK);
    array->cbElements = 1;
    array->fFeatures |= FADF_STATIC;  // the data is ours, SafeArrayDestroy leaves it
    // With pages of 4096 bytes the array claims 8192 elements of one byte, of which only the first
    // 4096 can be read.
    array->rgsabound[0].cElements = 2 * page;
    array->rgsabound[0].lLbound = 0;
    array->pvData = memory;
    VARIANT buffer;
    VariantInit(&buffer);
    V_VT(&buffer) = VT_ARRAY | VT_UI1;
    V_ARRAY(&buffer) = array;

    // An earlier file is put in place to show that, unlike a refused create, a write that fails
    // part way costs this file as well.
    WriteFileBytes(kSampleFile, Pattern(50, 1));
    EXPECT_EQ(Sample(kEventVideoSample, 0, buffer).hr, S_OK);
    EXPECT_EQ(V_ARRAY(&buffer), array);
    EXPECT_FALSE(m_sink->m_bSaved);
    EXPECT_TRUE(m_sink->m_bSampleWriteFailed);
    EXPECT_FALSE(m_sink->m_bEarlierSampleFileKept);
    EXPECT_FALSE(FileExists(kSampleFile)) << "no partial sample stays behind";
    // Frees the descriptor alone. The data did not come from the SAFEARRAY allocator and is given
    // back by VirtualFree.
    SafeArrayDestroyDescriptor(array);
    VirtualFree(memory, 0, MEM_RELEASE);
}

TEST_F(SinkTest, ConcurrentSamplesNeverMix) {
    // Large samples, so that writes overlap; each thread's bytes are all its own value.
    constexpr int kThreads = 6;
    // More rounds than threads, so that each thread reaches the round whose number equals its own
    // and sends the recognised error once.
    constexpr int kRounds = 15;
    constexpr size_t kSize = 2 * 1024 * 1024;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; the counter and the fixture are shared
        // by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // Thread 0 sends nothing but 'A', thread 1 nothing but 'B' and so on, so a single
            // foreign byte in the file gives a mix away.
            VARIANT buffer = MakeByteArray(std::vector<unsigned char>(kSize, static_cast<unsigned char>('A' + t)));
            SAFEARRAY* array = V_ARRAY(&buffer);
            for (int round = 0; round < kRounds; ++round) {
                std::vector<VARIANT> args = {I4(1), I4(2), I4(t % 2), UI8(3), UI8(4), buffer};
                if (InvokeArgs(m_dispatch, kEventVideoSample, args).hr != S_OK || V_ARRAY(&args[5]) != array) ++failures;
                // Thread 3, for example, sends the recognised 0x80040303 in round 3 and the
                // unrecognised 0x80040200 in its other rounds. The status must end at 2 however
                // these calls interleave.
                std::vector<VARIANT> error = {I4(static_cast<long>(round == t ? 0x80040303 : 0x80040200))};
                if (InvokeArgs(m_dispatch, kEventError, error).hr != S_OK) ++failures;
            }
            VariantClear(&buffer);
            CoUninitialize();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(m_sink->m_bSaved);
    EXPECT_FALSE(m_sink->m_bSampleWriteFailed);
    EXPECT_EQ(m_sink->m_nErrorStatus, 2);
    const std::vector<unsigned char> file = ReadFileBytes(kSampleFile);
    // Has to stop the test on a wrong size, because the next check reads file[0].
    ASSERT_EQ(file.size(), kSize);
    // Which thread wrote last is left open; the file only has to be the first byte repeated over
    // its full length.
    EXPECT_EQ(std::vector<unsigned char>(kSize, file[0]), file) << "the file holds one whole sample";
}

// An automation object whose value can only be read once the test allows it:
// passed as an argument that must be converted, it holds the Invoke that
// converts it inside the sink.
class BlockingValue : public IDispatch {
public:
    // Both events are manual-reset and start unsignalled. Once m_release is set it stays set, so a
    // further read of the value would not block again.
    BlockingValue() : m_entered(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_release(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~BlockingValue() { CloseHandle(m_entered); CloseHandle(m_release); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) { *ppv = this; return S_OK; }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so the counts are constants and a Release never
    // deletes it. It must outlive the call that uses it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
        // Signalled before the wait, so the test can tell that the sink is inside the call. The
        // wait ends after ten seconds at the latest, so a failing test does not hang for good.
        SetEvent(m_entered);
        WaitForSingleObject(m_release, 10000);
        // The value handed over is 0, a sample type that is written, so the held call goes on to
        // save its sample.
        if (result) { VariantInit(result); V_VT(result) = VT_I4; V_I4(result) = 0; }
        return S_OK;
    }
    HANDLE m_entered, m_release;
};

TEST_F(SinkTest, DeletionWaitsForACallInProgressAndRefusesLaterOnes) {
    BlockingValue blocker;
    VARIANT buffer = MakeByteArray(Pattern(10, 1));
    std::vector<VARIANT> args = {I4(1), I4(2), I4(0), UI8(3), UI8(4), buffer};
    VARIANT& type = args[2];
    // To turn an object into the declared number, the conversion asks it for its value. That runs
    // BlockingValue::Invoke on the calling thread and holds the call there.
    V_VT(&type) = VT_DISPATCH;
    V_DISPATCH(&type) = &blocker;

    // Taken out of the fixture because the deletion thread deletes it; the reset in TearDown then
    // finds nothing to delete.
    CAxisMediaParserEvents* sink = m_sink.release();
    IDispatch* dispatch = sink->GetIDispatch(FALSE);
    HRESULT callResult = E_FAIL;
    std::thread call([&] { callResult = InvokeArgs(dispatch, kEventVideoSample, args).hr; });
    // Deletion may start only once the call is known to be inside the sink, otherwise the sink
    // could be gone before the call reached it.
    ASSERT_EQ(WaitForSingleObject(blocker.m_entered, 10000), WAIT_OBJECT_0) << "the call converts its arguments";

    std::atomic<bool> deleted{false};
    std::thread deletion([&] { delete sink; deleted = true; });
    // Gives the other thread time to enter the destructor. The refusal checked below depends on
    // deletion having begun by then.
    Sleep(300);
    EXPECT_FALSE(deleted) << "deletion waits for the call in progress";
    // The sink still exists, waiting in its destructor: a new call is refused.
    std::vector<VARIANT> error = {I4(static_cast<long>(0x80040202))};
    EXPECT_EQ(InvokeArgs(dispatch, kEventError, error).hr, RPC_E_DISCONNECTED);
    EXPECT_FALSE(deleted);

    // The order matters: the held call has to be let go before the joins, since the deletion waits
    // for the call and would keep the test waiting too.
    SetEvent(blocker.m_release);
    call.join();
    deletion.join();
    // Deletion begun meanwhile does not turn the earlier call into an error: it was accepted
    // before and finishes normally.
    EXPECT_EQ(callResult, S_OK);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(ReadFileBytes(kSampleFile), Pattern(10, 1)) << "the call ran to its end before the sink went";
    VariantClear(&buffer);
}

}  // namespace
