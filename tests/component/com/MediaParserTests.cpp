// The media parser component as the system uses it: registered by regsvr32,
// created by ProgID, driven through IDispatch, events into an advised sink.
// Tests named Camera.* run under with-camera.sh against the simulated camera
// (its options and what to expect come from the environment, set per case in
// CMakeLists.txt); without a camera they skip.
#include "ComponentDriver.h"

#include "component/media/video/Jpeg.h"
#include "component/media/common/MediaType.h"
#include "component/media/video/Mpeg4Video.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace component_test;

namespace {

using mediaparser::kErrBadState;
using mediaparser::kErrBadUrl;
using mediaparser::kErrConnectFailed;
using mediaparser::kErrUnsupported;
// The same id stands as text in the registry path of the registration test; the two have to change
// together.
constexpr CLSID kOurClsid = {0x19BED449, 0x6682, 0x4047, {0xB5, 0x80, 0x3E, 0x94, 0xC4, 0xAD, 0x49, 0x7C}};

using Clock = std::chrono::steady_clock;
// Uses the steady clock, so adjusting the system time during a test cannot distort the limits.
// 1500 ms gives 1.5.
double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Gives each test a COM apartment, a sink and a freshly created object. The sink is not advised
// here; tests that expect events do that themselves or use CameraTest.
class MediaParserTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, parser.Create()) << "component not registered for the ProgID"; }
    void TearDown() override {
        // Released before the check, because the release has to end delivery: a handler still
        // running afterwards would use a sink that is about to be destroyed.
        parser.Release();
        EXPECT_EQ(0, sink.inHandler.load());
    }

    // Members are destroyed in reverse order: the parser first, then the sink it may call, and the
    // apartment last, since interface pointers must be gone before CoUninitialize.
    ComApartment apartment;
    RecordingSink sink;
    MediaParserDriver parser;
};

// Brings the object to the point just before Connect: created, sink advised, URL and credentials
// set from the environment. Each test body does the rest, and is not run when SetUp skips.
class CameraTest : public MediaParserTest {
protected:
    void SetUp() override {
        port = CameraPort();
        // Skipping comes before the base SetUp, so without a camera these tests do not even need a
        // registered component.
        if (port == 0) GTEST_SKIP() << "runs only under with-camera.sh";
        MediaParserTest::SetUp();
        mpeg4 = EnvOr("LVP_STREAM", "mjpeg") == "mpeg4";
        ASSERT_EQ(S_OK, parser.Advise(&sink));
        ASSERT_EQ(S_OK, parser.Put(mediaparser::kDispMediaUrl, mpeg4 ? Mpeg4Url(port) : MjpegUrl(port)).hr);
        ASSERT_EQ(S_OK, parser.Put(mediaparser::kDispUserName, Widen(EnvOr("LVP_USER", ""))).hr);
        ASSERT_EQ(S_OK, parser.Put(mediaparser::kDispPassword, Widen(EnvOr("LVP_PASSWORD", ""))).hr);
    }
    // Base 0 accepts hexadecimal and decimal text. Failure codes have the top bit set, so strtoul
    // is needed: strtol would clamp 0x80004005 to 0x7FFFFFFF, as long has 32 bits here. Without
    // the variable the result is 0, meaning success is expected.
    HRESULT ExpectedScode() { return static_cast<HRESULT>(std::strtoul(EnvOr("LVP_EXPECT_SCODE", "0").c_str(), nullptr, 0)); }

    int port = 0;
    bool mpeg4 = false;
};


// A picture that can be shown, given its references. A VOP of the other kind counts as well; only
// configuration without a picture and damaged data are left out.
bool Usable(const RecordedSample& sample) {
    return sample.type != mediaparser::kSampleConfigOnly && sample.type != mediaparser::kSampleDamaged;
}

// Ends the process with a message when `returned` is not set in time: a
// deadlock must fail the case, not hang it.
class Watchdog {
public:
    Watchdog(const char* what, int ms) : m_thread([this, what, ms] {
        // Looks at the flag every 50 ms, so Done has to wait for one such step at most. With 10000
        // ms that makes 200 steps before the process is ended.
        for (int waited = 0; waited < ms && !returned; waited += 50) ::Sleep(50);
        if (!returned) {
            std::fprintf(stderr, "%s did not return within %d ms: deadlocked?\n", what, ms);
            // Flushed explicitly, because TerminateProcess skips the C runtime's normal exit and
            // buffered text would be lost.
            std::fflush(stderr);
            ::TerminateProcess(::GetCurrentProcess(), 3);
        }
    }) {}
    ~Watchdog() { Done(); }
    void Done() {
        // The flag must be set before the join, or the join would last for the whole time limit.
        // After an explicit Done the thread is no longer joinable, so the destructor's call does
        // nothing.
        returned = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    // Declared before m_thread and so constructed first: the thread reads this flag as soon as it
    // starts.
    std::atomic<bool> returned{false};
    std::thread m_thread;
};


// Picture size by dispatch id on `object`, as a handler calls it.
HRESULT InvokePictureSize(IDispatch* object, long& width, long& height) {
    VARIANT args[2];  // last argument first
    args[1].vt = VT_BYREF | VT_I4;
    args[1].plVal = &width;
    args[0].vt = VT_BYREF | VT_I4;
    args[0].plVal = &height;
    DISPPARAMS params{args, nullptr, 2, 0};
    // Passes no EXCEPINFO, so a failure shows only as the returned HRESULT, which the handlers
    // store and the test checks later.
    return object->Invoke(mediaparser::kDispPictureSize, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                          nullptr, nullptr, nullptr);
}

}  // namespace

TEST(Registration, ProgIdNamesOurInprocServerWithThreadingModelBoth) {
    ComApartment apartment;
    CLSID clsid;
    ASSERT_EQ(S_OK, ::CLSIDFromProgID(mediaparser::kProgIdW, &clsid));
    EXPECT_TRUE(IsEqualCLSID(clsid, kOurClsid));
    wchar_t model[32] = {};
    // RegGetValueW counts in bytes, so this is 64 for the 32 characters of the buffer.
    DWORD size = sizeof model;
    ASSERT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_LOCAL_MACHINE,
                                            L"Software\\Classes\\CLSID\\{19BED449-6682-4047-B580-3E94C4AD497C}\\InprocServer32",
                                            L"ThreadingModel", RRF_RT_REG_SZ, nullptr, model, &size));
    // With this model COM creates the object directly in the caller's apartment, here the
    // multithreaded one. Calls from the test's thread and from handlers then reach it without a
    // proxy.
    EXPECT_STREQ(L"Both", model);
}

TEST_F(MediaParserTest, NamesResolveToTheDispatchIds) {
    // The ids are written as numbers and not as the shared constants: a renumbered constant would
    // agree with itself, while clients that call by id would break.
    struct Row { const wchar_t* name; DISPID id; } rows[] = {
        {L"Connect", 1}, {L"GetPictureSize", 2}, {L"Start", 3}, {L"Stop", 4},
        {L"MediaURL", 5}, {L"MediaUsername", 6}, {L"MediaPassword", 7}, {L"state", 9},
    };
    for (const Row& row : rows) {
        LPOLESTR name = const_cast<LPOLESTR>(row.name);
        DISPID id = 0;
        EXPECT_EQ(S_OK, parser.Object()->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id)) << Narrow(row.name);
        EXPECT_EQ(row.id, id) << Narrow(row.name);
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMember");
    // Starts as 0, which differs from DISPID_UNKNOWN, so the last check fails if the component
    // leaves the id untouched.
    DISPID id = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, parser.Object()->GetIDsOfNames(IID_NULL, &unknown, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(DISPID_UNKNOWN, id);
}

TEST_F(MediaParserTest, MembersBeforeConnectRaiseRecognisedCodes) {
    EXPECT_EQ(0, parser.State());
    long width = -1, height = -1;
    // The list is evaluated in the order written, so all three calls have been made before the
    // loop checks the first. Start and the picture size fail on the state, while Connect gets past
    // that and fails on its missing URL.
    struct Row { const char* what; Outcome outcome; HRESULT scode; } rows[] = {
        {"start", parser.Start(), kErrBadState},
        {"picture size", parser.PictureSize(width, height), kErrBadState},
        {"connect without URL", parser.Connect(), kErrBadUrl},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DISP_E_EXCEPTION, row.outcome.hr) << row.what << ": " << row.outcome.Text();
        EXPECT_EQ(row.scode, row.outcome.scode) << row.what << ": " << row.outcome.Text();
        // Every code raised has to be one that IsRecognisedError accepts, besides being the
        // expected one.
        EXPECT_TRUE(mediaparser::IsRecognisedError(row.outcome.scode)) << row.what;
        EXPECT_FALSE(row.outcome.description.empty()) << row.what;
    }
    EXPECT_EQ(S_OK, parser.Stop().hr) << "stop with nothing to stop is harmless";
}

TEST_F(MediaParserTest, UrlsThatCannotBeStreamedAreRefused) {
    // Two kinds of refusal are kept apart. A well-formed URL with a scheme that is not taken, even
    // one a letter away from axrtpu, is unsupported; text without a scheme, or a URL with an empty
    // host, is a bad URL.
    struct Row { const wchar_t* url; HRESULT scode; } rows[] = {
        {L"axrtpx://127.0.0.1:554/mpeg4/1/media.amp", kErrUnsupported},
        {L"rtsp://127.0.0.1:554/mpeg4/1/media.amp", kErrUnsupported},
        {L"gopher://127.0.0.1/mpeg4/1/media.amp", kErrUnsupported},
        {L"no scheme at all", kErrBadUrl},
        {L"axmphttp:///mjpg/1/video.mjpg", kErrBadUrl},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(S_OK, parser.Put(mediaparser::kDispMediaUrl, row.url).hr);
        const Outcome outcome = parser.Connect();
        EXPECT_EQ(DISP_E_EXCEPTION, outcome.hr) << Narrow(row.url);
        EXPECT_EQ(row.scode, outcome.scode) << Narrow(row.url) << ": " << outcome.Text();
        // A refusal must leave the object as it was before, since the next row uses the same one.
        EXPECT_EQ(0, parser.State()) << Narrow(row.url);
    }
}

TEST_F(MediaParserTest, RefusedConnectionRaisesAtOnce) {
    // A port that was just free: nothing listens there.
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays 0 from the initialiser, so bind lets the system pick a free one and
    // getsockname tells which. Once the socket is closed, a connection there is refused and does
    // not have to time out.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const int freePort = ntohs(address.sin_port);
    ::closesocket(probe);
    ::WSACleanup();

    // Both URLs go through one object, so the second round also shows that a failed connect leaves
    // it ready for another try.
    for (const std::wstring& url : {MjpegUrl(freePort), Mpeg4Url(freePort)}) {
        ASSERT_EQ(S_OK, parser.Put(mediaparser::kDispMediaUrl, url).hr);
        const auto begun = Clock::now();
        const Outcome outcome = parser.Connect();
        EXPECT_EQ(kErrConnectFailed, outcome.scode) << Narrow(url) << ": " << outcome.Text();
        EXPECT_LT(SecondsSince(begun), 15.0);
    }
}

TEST_F(MediaParserTest, ConnectChecksItsArgumentsBeforeAskingTheCamera) {
    // Nothing listens on port 9 of loopback: asking would end in a refusal.
    ASSERT_EQ(S_OK, parser.Put(mediaparser::kDispMediaUrl, MjpegUrl(9)).hr);
    long size = -1;
    VARIANT buffer;
    ::VariantInit(&buffer);
    VARIANT args[3];  // last argument first
    args[2].vt = VT_I4;  // by value: nowhere to store the codec
    args[2].lVal = 0;
    args[1].vt = VT_BYREF | VT_I4;
    args[1].plVal = &size;
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &buffer;
    DISPPARAMS params{args, nullptr, 3, 0};
    EXCEPINFO exception{};
    const HRESULT hr = parser.Object()->Invoke(mediaparser::kDispConnect, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                               &params, nullptr, &exception, nullptr);
    EXPECT_EQ(DISP_E_EXCEPTION, hr);
    // The code tells which check came first: had the component asked the camera, this would be the
    // connection error.
    EXPECT_EQ(mediaparser::kErrBadArgument, exception.scode) << "0x" << std::hex << exception.scode;
    EXPECT_EQ(VT_EMPTY, buffer.vt) << "no media type for a refused call";
    ::SysFreeString(exception.bstrSource);
    ::SysFreeString(exception.bstrDescription);
    ::SysFreeString(exception.bstrHelpFile);
    ::VariantClear(&buffer);
    EXPECT_EQ(0, parser.State());
}

TEST(Module, CanUnloadOnlyWithoutLiveObjects) {
    ComApartment apartment;
    MediaParserDriver parser;
    ASSERT_EQ(S_OK, parser.Create());
    // Creating the object has loaded the DLL into this process. GetModuleHandleW takes no
    // reference, so the lookup does not itself keep the module loaded.
    HMODULE module = ::GetModuleHandleW(L"mediaparser.dll");
    ASSERT_NE(nullptr, module);
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    auto canUnload = reinterpret_cast<CanUnload>(::GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_NE(nullptr, canUnload);
    // The same function has to answer both ways. S_FALSE keeps COM from unloading code that a live
    // object still runs; S_OK after the release shows that the object is gone and its count was
    // given back.
    EXPECT_EQ(S_FALSE, canUnload());
    parser.Release();
    EXPECT_EQ(S_OK, canUnload());
}

// --- against the simulated camera ---------------------------------------------

TEST_F(CameraTest, StreamDeliversWholePicturesOfTheRightSize) {
    // With nothing set in the environment the test expects 320 by 240 and does not insist on
    // damaged pictures.
    const long wantWidth = std::atol(EnvOr("LVP_WIDTH", "320").c_str());
    const long wantHeight = std::atol(EnvOr("LVP_HEIGHT", "240").c_str());
    const bool damageExpected = EnvOr("LVP_EXPECT_DAMAGED", "0") == "1";

    const auto begun = Clock::now();
    const Outcome connected = parser.Connect();
    ASSERT_EQ(S_OK, connected.hr) << connected.Text();
    EXPECT_LT(SecondsSince(begun), 15.0);
    EXPECT_EQ(mediaparser::kStateCanStart, parser.State());

    // The buffer that Connect returned is parsed back and compared with the stream: codec, size
    // and URL must describe what the camera sends.
    auto description = media::ReadMediaType(parser.mediaType.data(), parser.mediaType.size());
    ASSERT_TRUE(description.ok()) << "media type buffer does not parse: " << description.error().what;
    EXPECT_EQ(mpeg4 ? media::MediaCodec::Mpeg4Part2 : media::MediaCodec::Mjpeg, description.value().codec);
    EXPECT_EQ(static_cast<std::uint32_t>(wantWidth), description.value().width);
    EXPECT_EQ(static_cast<std::uint32_t>(wantHeight), description.value().height);
    // Connect reports the size in a separate argument, which has to match the length of the array
    // it hands over.
    EXPECT_EQ(static_cast<long>(parser.mediaType.size()), parser.connectSize);
    // An @ would mean that user name and password were written in front of the host.
    EXPECT_EQ(std::string::npos, description.value().url.find('@'));
    const std::string password = EnvOr("LVP_PASSWORD", "");
    if (!password.empty()) {
        const std::string bytes(parser.mediaType.begin(), parser.mediaType.end());
        EXPECT_EQ(std::string::npos, bytes.find(password)) << "the media type buffer carries the password";
    }
    if (mpeg4) {
        const auto& config = description.value().codecConfig;
        // A decoder takes its picture size from the VOL header, so a configuration without one
        // would be useless even though the buffer parses.
        auto vol = media::FindAndParseVol(config.data(), config.size());
        ASSERT_TRUE(vol.ok()) << "codec configuration holds no VOL";
        EXPECT_EQ(wantWidth, vol.value().width);
        EXPECT_FALSE(description.value().streamDescription.empty()) << "the SDP is missing";
    }

    long width = 0, height = 0;
    ASSERT_EQ(S_OK, parser.PictureSize(width, height).hr);
    EXPECT_EQ(wantWidth, width);
    EXPECT_EQ(wantHeight, height);

    ASSERT_EQ(S_OK, parser.Start().hr);
    // The state reads as can stop once Start has returned; before it, after Connect, it was can
    // start.
    EXPECT_EQ(mediaparser::kStateCanStop, parser.State());
    // LVP_MIN_SAMPLES: a run longer than the session timeout, so that only
    // keep-alives hold the session open.
    const std::size_t want = std::strtoul(EnvOr("LVP_MIN_SAMPLES", damageExpected ? "60" : "12").c_str(), nullptr, 10);
    // A server that starts a new client between intra VOPs (GStreamer) sends
    // P-VOPs first: wait for an intra one too.
    auto enough = [&] {
        if (sink.SampleCount() < want) return false;
        // For JPEG the number of samples is enough, because each picture stands alone.
        if (!mpeg4) return true;
        for (const RecordedSample& sample : sink.Samples())
            if (sample.type == 1) return true;
        return false;
    };
    EXPECT_TRUE(sink.WaitFor(enough, 20000)) << "only " << sink.SampleCount() << " samples";
    ASSERT_EQ(S_OK, parser.Stop().hr);
    EXPECT_EQ(0, parser.State());
    // Taken as soon as Stop has returned and compared again after the 300 ms sleep at the end of
    // the test, so a late event shows as a higher count.
    const std::size_t afterStop = sink.EventCount();

    if (EnvOr("LVP_FIRST_HAS_VOL", "0") == "1") {
        // The VOL that connect waited for is the first sample delivered.
        const std::vector<RecordedSample> samples = sink.Samples();
        // Stops the test here when nothing arrived, as the next line reads the first element.
        ASSERT_FALSE(samples.empty());
        EXPECT_TRUE(media::FindAndParseVol(samples[0].bytes.data(), samples[0].bytes.size()).ok());
    }

    int whole = 0, damaged = 0, intra = 0;
    // Follows the stream the way a decoder would. Intra, other, damaged, other fails at the fourth
    // sample: the damaged one broke the chain, and no intra VOP came to start a new one.
    bool haveReference = false;  // an intra VOP since the last break
    std::size_t index = 0;
    for (const RecordedSample& sample : sink.Samples()) {
        EXPECT_TRUE(sample.argumentsAsDeclared);
        EXPECT_EQ(0, sample.streamIndex);
        if (mpeg4) {
            // A usable P-VOP needs the intra VOP it predicts from: the sink
            // saves the first usable sample, which must be decodable.
            if (sample.flags & 2) haveReference = false;
            // Comes after the flag check, so an intra VOP that itself carries the break flag
            // restores the reference at once.
            if (sample.type == 1) haveReference = true;
            if (sample.type == mediaparser::kSampleDamaged) haveReference = false;
            EXPECT_FALSE(sample.type == 2 && !haveReference)
                << "sample " << index << ": a type-2 VOP with no intra VOP since the last break (flags " << sample.flags
                << ")";
        }
        ++index;
        // Damaged samples are counted but not parsed, since their bytes need not form a picture.
        if (sample.type == mediaparser::kSampleDamaged) {
            ++damaged;
            continue;
        }
        ++whole;
        if (mpeg4) {
            // The bytes are classified again here and must agree with the type that was fired:
            // intra VOP, other VOP or, for anything else, configuration only.
            auto info = media::ClassifyAccessUnit(sample.bytes.data(), sample.bytes.size());
            ASSERT_TRUE(info.ok());
            const long type = info.value().kind == media::Mpeg4AccessUnitKind::IntraVop   ? mediaparser::kSampleIntraVop
                              : info.value().kind == media::Mpeg4AccessUnitKind::OtherVop ? mediaparser::kSampleOtherVop
                                                                                          : mediaparser::kSampleConfigOnly;
            EXPECT_EQ(type, sample.type);
            if (sample.type == mediaparser::kSampleIntraVop) {
                ++intra;
                EXPECT_TRUE(sample.flags & mediaparser::kFlagKeyPicture) << "an intra VOP is a key picture";
            }
        } else {
            EXPECT_EQ(mediaparser::kSampleJpeg, sample.type);
            auto extent = media::FindWholeJpeg(sample.bytes.data(), sample.bytes.size());
            ASSERT_TRUE(extent.ok()) << "a sample of type 0 is not a whole JPEG";
            // The JPEG found has to fill the whole sample, so no stray bytes of a multipart
            // boundary or of the next picture may be attached.
            EXPECT_EQ(sample.bytes.size(), extent.value().length);
            // The size is read from every picture's own header, not only from the media type that
            // Connect returned.
            auto frame = media::ParseJpegFrameHeader(sample.bytes.data(), sample.bytes.size());
            ASSERT_TRUE(frame.ok());
            EXPECT_EQ(wantWidth, frame.value().width);
            EXPECT_EQ(wantHeight, frame.value().height);
        }
    }
    EXPECT_GT(whole, 0);
    // Without this check a stream with no intra VOP at all could pass the loop on configuration
    // samples alone.
    if (mpeg4) {
        EXPECT_GT(intra, 0);
    }
    if (damageExpected) {
        EXPECT_GT(damaged, 0) << "the fault should have damaged some pictures";
    }
    if (EnvOr("LVP_EXPECT_WHOLE", "0") == "1") {
        EXPECT_EQ(0, damaged) << "the camera sent only whole pictures";
    }
    // The message is evaluated only when the check fails, which means the list has an element;
    // front() is not reached for an empty one.
    EXPECT_TRUE(sink.Errors().empty()) << "error 0x" << std::hex << sink.Errors().front();
    EXPECT_FALSE(sink.SawWrongThread()) << "an event arrived on the caller's thread";

    ::Sleep(300);
    EXPECT_EQ(afterStop, sink.EventCount()) << "events after stop returned";
}

TEST_F(CameraTest, ConnectFailsWithTheDocumentedCodeInBoundedTime) {
    const auto begun = Clock::now();
    const Outcome outcome = parser.Connect();
    // Measured before the checks, so the time covers Connect alone.
    const double seconds = SecondsSince(begun);
    EXPECT_EQ(DISP_E_EXCEPTION, outcome.hr) << outcome.Text();
    // The expected code comes from the environment, so one test body serves each kind of failing
    // camera that is set up.
    EXPECT_EQ(ExpectedScode(), outcome.scode) << outcome.Text();
    EXPECT_TRUE(mediaparser::IsRecognisedError(outcome.scode));
    EXPECT_FALSE(outcome.description.empty());
    EXPECT_LT(seconds, 15.5) << "connect took " << seconds << " s";
    EXPECT_EQ(0, parser.State());
    EXPECT_EQ(0u, sink.EventCount()) << "a failed connect raises, it fires no event";
}

TEST_F(CameraTest, FailureAfterStartIsReportedOnce) {
    const Outcome connected = parser.Connect();
    ASSERT_EQ(S_OK, connected.hr) << connected.Text();
    ASSERT_EQ(S_OK, parser.Start().hr);
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.Errors().empty(); }, 20000)) << "no error event";
    ::Sleep(500);
    // Read after a further 500 ms, which gives a second report of the same failure time to show up
    // in the list.
    const std::vector<long> errors = sink.Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(ExpectedScode(), errors[0]) << std::hex << "0x" << errors[0];
    EXPECT_EQ(0, parser.State()) << "a failed stream can neither start nor stop";
    // A second quiet period begins here: after the error neither samples nor further errors may
    // come.
    const std::size_t events = sink.EventCount();
    ::Sleep(300);
    EXPECT_EQ(events, sink.EventCount()) << "events after the error";
    // Pictures that arrived before the failure must still be whole: one cut off by the failing
    // connection may not be passed on as type 0.
    for (const RecordedSample& sample : sink.Samples())
        if (!mpeg4 && sample.type == 0) {
            EXPECT_TRUE(media::FindWholeJpeg(sample.bytes.data(), sample.bytes.size()).ok());
        }
}

TEST_F(CameraTest, StopAndUnadviseWithEventsInFlightLeaveNoEventBehind) {
    // The fixture's object is not used here. It is let go so that each round's driver is the only
    // one using the camera.
    parser.Release();
    constexpr int kRounds = 8;
    // The remainder picks how the round ends. Eight rounds give Stop and Unadvise three times each
    // and a plain release twice.
    for (int round = 0; round < kRounds; ++round) {
        // Declared before the driver, so that it outlives it even when an ASSERT leaves the round
        // early. The sink lives on the stack, and its reference count does not keep it alive.
        RecordingSink roundSink;
        roundSink.handlerSleepMs = 3;  // widens the window in which an event is in flight
        MediaParserDriver driver;
        ASSERT_EQ(S_OK, driver.Create());
        ASSERT_EQ(S_OK, driver.Advise(&roundSink));
        driver.Put(mediaparser::kDispMediaUrl, mpeg4 ? Mpeg4Url(port) : MjpegUrl(port));
        const Outcome connected = driver.Connect();
        ASSERT_EQ(S_OK, connected.hr) << "round " << round << ": " << connected.Text();
        ASSERT_EQ(S_OK, driver.Start().hr);
        // Two samples show that delivery is running, so the call below meets a live stream and
        // probably an event in its handler.
        ASSERT_TRUE(roundSink.WaitFor([&] { return roundSink.SampleCount() >= 2; }, 8000)) << "round " << round;
        switch (round % 3) {
        case 0:
            EXPECT_EQ(S_OK, driver.Stop().hr);
            break;
        case 1:
            EXPECT_EQ(S_OK, driver.Unadvise());
            break;
        default:
            driver.Release();  // releasing stops everything and joins the thread
            break;
        }
        // Set only after the ending call has returned. From here on every event that enters the
        // handler is counted as a fault.
        roundSink.forbidden = true;
        EXPECT_EQ(0, roundSink.inHandler.load()) << "round " << round << ": an event still in flight";
        ::Sleep(150);
        EXPECT_EQ(0, roundSink.eventsWhileForbidden.load()) << "round " << round;
        // Unadvise cut off the sink but did not stop the stream, so this case still has to be
        // stopped. The count is checked again after it.
        if (round % 3 == 1) driver.Stop();
        driver.Release();
        EXPECT_EQ(0, roundSink.eventsWhileForbidden.load()) << "round " << round;
    }
}

TEST_F(CameraTest, StopFromInsideAnEventHandler) {
    raii::com_ptr<IDispatch> object = parser.Object();
    std::atomic<int> stops{0};
    sink.onSample = [&] {
        // Only the first sample calls Stop. Later ones would still be recorded and would then fail
        // the count below.
        if (stops++ != 0) return;
        // Stop runs here on the thread that delivers events. It cannot wait for the current
        // handler to finish, since that handler is waiting for Stop; an unconditional wait would
        // deadlock.
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        object->Invoke(mediaparser::kDispStop, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr,
                       nullptr);
    };
    ASSERT_EQ(S_OK, parser.Connect().hr);
    ASSERT_EQ(S_OK, parser.Start().hr);
    ASSERT_TRUE(sink.WaitFor([&] { return stops.load() > 0; }, 8000));
    ::Sleep(300);
    // Exactly one: the sample was stored before its handler called Stop, and nothing may follow
    // it.
    EXPECT_EQ(1u, sink.SampleCount()) << "no event after the handler's stop";
    EXPECT_EQ(0, parser.State());
    object.reset();
}

TEST_F(CameraTest, StopWhileAHandlerCallsTheObject) {
    raii::com_ptr<IDispatch> object = parser.Object();
    std::atomic<int> samples{0};
    std::atomic<bool> inside{false};
    // Starts with a code other than S_OK, so a handler that never got as far as the call cannot
    // pass for a successful one.
    std::atomic<HRESULT> sizeCall{E_PENDING};
    std::atomic<bool> started{false};
    // Start returns only after the first usable sample's handler: the handler
    // that Stop must wait for is one that runs after Start.
    sink.onSample = [&] {
        // While started is false the counter is not touched, because the first condition already
        // ends the test. The first sample after Start has returned is therefore the one that goes
        // on.
        if (!started || samples++ != 0) return;
        inside = true;
        ::Sleep(300);  // the test's thread is inside Stop by now, waiting for this event
        long width = 0, height = 0;
        // This call needs the object while Stop waits for this very handler. If Stop held a lock
        // that the call needs, each would wait for the other.
        sizeCall = InvokePictureSize(object.get(), width, height);
    };
    ASSERT_EQ(S_OK, parser.Connect().hr);
    ASSERT_EQ(S_OK, parser.Start().hr);
    // Set only once Start has returned, which opens the handler for the next sample.
    started = true;
    // The sink signals only after a handler returns: poll the flag.
    for (int i = 0; i < 800 && !inside; ++i) ::Sleep(10);
    ASSERT_TRUE(inside.load()) << "no sample within 8 s";

    // Covers Stop alone. The handler sleeps for 300 ms, so ten seconds are reached only if the two
    // block each other.
    Watchdog watchdog("Stop", 10000);
    const Outcome stopped = parser.Stop();
    watchdog.Done();
    EXPECT_EQ(S_OK, stopped.hr) << stopped.Text();
    // Stop may return only after the handler has, so the result of the handler's call must already
    // be stored.
    EXPECT_EQ(S_OK, sizeCall.load()) << "the handler's call did not complete before Stop returned";
    EXPECT_EQ(0, sink.inHandler.load());
    object.reset();
}

TEST_F(CameraTest, ConnectsAgainAfterStop) {
    for (int round = 0; round < 2; ++round) {
        // The sink keeps the samples of both rounds, so each round waits for three more than it
        // found and not for three in total.
        const std::size_t before = sink.SampleCount();
        const Outcome connected = parser.Connect();
        ASSERT_EQ(S_OK, connected.hr) << "round " << round << ": " << connected.Text();
        ASSERT_EQ(S_OK, parser.Start().hr);
        EXPECT_TRUE(sink.WaitFor([&] { return sink.SampleCount() >= before + 3; }, 8000)) << "round " << round;
        ASSERT_EQ(S_OK, parser.Stop().hr);
        const Outcome again = parser.Start();
        // Stop takes the object back behind Connect: the second round succeeds because it connects
        // again first.
        EXPECT_EQ(kErrBadState, again.scode) << "start after stop needs a new connect: " << again.Text();
    }
    EXPECT_TRUE(sink.Errors().empty());
}


// The debugger output as DebugView reads it: OutputDebugString, with no
// debugger attached, hands its text over the DBWIN_BUFFER section guarded by
// two events and a mutex (Wine follows the same protocol).
class DebugOutputCapture {
public:
    // The ready event starts signalled, because the buffer is free for the first writer, and the
    // data event starts clear. Both reset themselves, so one wait uses up one signal. The thread
    // starts in the body, after all the members it reads have been set.
    DebugOutputCapture()
        : m_mutex(::CreateMutexW(nullptr, FALSE, L"DBWinMutex")),
          m_bufferReady(::CreateEventW(nullptr, FALSE, TRUE, L"DBWIN_BUFFER_READY")),
          m_dataReady(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY")),
          m_section(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER")),
          m_view(m_section ? ::MapViewOfFile(m_section, FILE_MAP_READ, 0, 0, 4096) : nullptr) {
        // The listener needs all three objects. If one is missing no thread is started, and
        // Listening reports that.
        if (m_view && m_bufferReady && m_dataReady) m_thread = std::thread([this] { Listen(); });
    }
    ~DebugOutputCapture() {
        // The flag comes first and the join second, as Listen reads from the mapped view:
        // unmapping it before the thread has ended would crash the thread.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_view) ::UnmapViewOfFile(m_view);
        for (HANDLE h : {m_section, m_dataReady, m_bufferReady, m_mutex})
            if (h) ::CloseHandle(h);
    }
    bool Listening() const { return m_thread.joinable(); }
    std::string Text() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_text;
    }

private:
    void Listen() {
        while (!m_stop) {
            // Waits for 100 ms at a time, so that m_stop is noticed even when nobody writes any
            // output.
            if (::WaitForSingleObject(m_dataReady, 100) != WAIT_OBJECT_0) continue;
            // The section begins with the writer's process id, and the text follows. The id is not
            // looked at, so output of other processes is collected too.
            const char* text = static_cast<const char*>(m_view) + sizeof(DWORD);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // Of the 4096 bytes 4 hold the id, which leaves 4092 at most for the text; the
                // bound holds even without a terminator. The text is copied before the ready event
                // is set, because the next writer may then overwrite it.
                m_text.append(text, strnlen(text, 4096 - sizeof(DWORD)));
            }
            ::SetEvent(m_bufferReady);
        }
    }

    HANDLE m_mutex, m_bufferReady, m_dataReady, m_section;
    void* m_view;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::string m_text;
    std::thread m_thread;
};

// The camera's certificate is taken unverified; its SHA-256 fingerprint
// must reach the debugger output (LVP_CAMERA_FINGERPRINT: with-camera.sh's
// certificate, as openssl prints it).
TEST_F(CameraTest, TlsFingerprintGoesToTheDebuggerOutput) {
    const std::string fingerprint = EnvOr("LVP_CAMERA_FINGERPRINT", "");
    if (fingerprint.empty()) GTEST_SKIP() << "runs only against a TLS camera";
    // Set up before Connect, because output written while nobody listens is lost and the
    // connection may already report the certificate.
    DebugOutputCapture debug;
    ASSERT_TRUE(debug.Listening()) << "the DBWIN_BUFFER objects could not be made";
    const Outcome connected = parser.Connect();
    ASSERT_EQ(S_OK, connected.hr) << connected.Text();
    ASSERT_EQ(S_OK, parser.Start().hr);
    ::Sleep(300);
    parser.Stop();
    parser.Release();  // the RTSP session writes its line when it ends
    // The text arrives through the listener's thread, so it is polled for up to 3 s; the loop ends
    // early once the fingerprint is there.
    for (int waited = 0; waited < 3000 && debug.Text().find(fingerprint) == std::string::npos; waited += 100) ::Sleep(100);
    const std::string text = debug.Text();
    EXPECT_NE(std::string::npos, text.find(fingerprint)) << "debugger output:\n" << text;
    EXPECT_NE(std::string::npos, text.find("certificate not verified")) << text;
    const std::string password = EnvOr("LVP_PASSWORD", "");
    // The same output must not carry the password, which the connection has used by then.
    if (!password.empty()) EXPECT_EQ(std::string::npos, text.find(password)) << "the password in the debugger output";
}

// Start returns once the first usable sample has been through the handler,
// so that a caller looking right after Start finds what the handler did; and
// that sample is the stream's first picture: no damaged ones before it.
TEST_F(CameraTest, StartReturnsWithTheFirstPictureDelivered) {
    const Outcome connected = parser.Connect();
    ASSERT_EQ(S_OK, connected.hr) << connected.Text();
    std::atomic<std::size_t> finished{0};  // handlers that have returned
    sink.onSample = [&] {
        ::Sleep(50);  // Start must wait for the handler to return, not only for the call to begin
        ++finished;
    };
    ASSERT_EQ(S_OK, parser.Start().hr);
    // Read right after Start, before anything else: handlers that finish later would raise the
    // count and hide a Start that returned too early.
    const std::size_t finishedAtStart = finished.load();
    const std::vector<RecordedSample> samples = sink.Samples();
    ASSERT_EQ(S_OK, parser.Stop().hr);

    std::size_t first = 0;
    while (first < samples.size() && !Usable(samples[first])) ++first;
    ASSERT_LT(first, samples.size()) << "Start returned before a usable sample was delivered";
    // Handlers finish in order, so the count has to exceed the index. If two configuration samples
    // come first, the usable one has index 2 and at least 3 handlers must have returned.
    EXPECT_GT(finishedAtStart, first) << "Start returned while the first usable sample's handler was running";
    // Before the first picture only configuration is accepted; a damaged sample there would mean
    // that broken data was delivered ahead of it.
    for (std::size_t i = 0; i < first; ++i)
        EXPECT_EQ(mediaparser::kSampleConfigOnly, samples[i].type)
            << "sample " << i << " before the first usable one (flags " << samples[i].flags << ")";
    if (mpeg4) {
        EXPECT_EQ(1, samples[first].type) << "the first usable MPEG-4 sample is the stream's first intra VOP";
    } else {
        EXPECT_EQ(0, samples[first].type);
    }
    EXPECT_TRUE(sink.Errors().empty());
}

// No picture comes (PLAY answered, no RTP): Start gives up waiting after its
// bound and delivery goes on; the stream's failure comes later as an event.
// A sink that blocks in its handler for longer than the camera's session
// timeout: the session's own network thread keeps it alive meanwhile (with
// RTP interleaved, a client that stopped reading would also stall the
// camera's sending), so pictures flow again once the handler returns.
TEST_F(CameraTest, BlockedSinkDoesNotStallKeepAlives) {
    const Outcome connected = parser.Connect();
    ASSERT_EQ(S_OK, connected.hr) << connected.Text();
    std::atomic<bool> blocked{false};
    sink.onSample = [&blocked] {
        // exchange returns the previous value, so only the first handler sleeps and all later ones
        // return at once.
        if (!blocked.exchange(true)) ::Sleep(8000);
    };
    ASSERT_EQ(S_OK, parser.Start().hr);
    ASSERT_TRUE(sink.WaitFor([&] { return blocked.load(); }, 5000));
    const std::size_t before = sink.SampleCount();
    // Fifty more samples show that the session outlived the pause. The limit of 20 s leaves room
    // for the rest of the 8 s sleep.
    EXPECT_TRUE(sink.WaitFor([&] { return sink.SampleCount() >= before + 50; }, 20000))
        << "only " << sink.SampleCount() - before << " samples after the handler returned";
    EXPECT_TRUE(sink.Errors().empty()) << std::hex << "error 0x" << (sink.Errors().empty() ? 0 : sink.Errors()[0]);
    EXPECT_EQ(S_OK, parser.Stop().hr);
}

TEST_F(CameraTest, StartWaitsBoundedWhenNoPictureComes) {
    const Outcome connected = parser.Connect();
    ASSERT_EQ(S_OK, connected.hr) << connected.Text();
    const auto begun = Clock::now();
    const Outcome started = parser.Start();
    const double seconds = SecondsSince(begun);
    EXPECT_EQ(S_OK, started.hr) << started.Text();
    EXPECT_GE(seconds, 4.9) << "Start did not wait for the first picture";
    EXPECT_LT(seconds, 9.0) << "Start waited " << seconds << " s";
    EXPECT_EQ(mediaparser::kStateCanStop, parser.State());
    // Connect's one whole picture, a P-VOP without its intra VOP, is fired
    // as damaged (kSampleDamaged); nothing else.
    for (const RecordedSample& sample : sink.Samples()) EXPECT_FALSE(Usable(sample));
    EXPECT_TRUE(sink.Errors().empty());
    EXPECT_EQ(S_OK, parser.Stop().hr);
}

// The first picture that decodes alone comes well after connect (the
// session joined just after an intra VOP of a camera with a 2 s intra
// period). A caller that checks for its sample every 100 ms after Start, as
// the capture tool does, and stops once it has one, must be left with that
// intra VOP: the predicted pictures 40 ms behind it are not delivered before
// the caller could see the first. (While Start gave up after 1 s, a poll 40
// to 100 ms after the intra VOP found a P-VOP kept over it.)
TEST_F(CameraTest, ThePictureAPollingCallerKeepsIsTheIntraPicture) {
    for (int round = 0; round < 3; ++round) {
        const Outcome connected = parser.Connect();
        ASSERT_EQ(S_OK, connected.hr) << connected.Text();
        const std::size_t before = sink.SampleCount();  // the rounds before this one's
        // Each round's polls fall at another point of the camera's picture
        // interval: one of them lands where a predicted picture can come in
        // between the intra VOP and the poll.
        ::Sleep(35 * round);
        ASSERT_EQ(S_OK, parser.Start().hr);
        auto anyUsable = [&] {
            const std::vector<RecordedSample> samples = sink.Samples();
            for (std::size_t i = before; i < samples.size(); ++i)
                if (Usable(samples[i])) return true;
            return false;
        };
        for (int polls = 0; polls < 100 && !anyUsable(); ++polls) ::Sleep(100);
        ASSERT_EQ(S_OK, parser.Stop().hr);
        const std::vector<RecordedSample> samples = sink.Samples();
        const RecordedSample* last = nullptr;
        for (std::size_t i = before; i < samples.size(); ++i)
            if (Usable(samples[i])) last = &samples[i];
        ASSERT_NE(nullptr, last) << "round " << round << ": no usable sample";
        EXPECT_EQ(1, last->type) << "round " << round << ": the sample a caller keeps is not the intra VOP";
    }
    EXPECT_TRUE(sink.Errors().empty());
}

// Delivery fails before any usable picture (the camera closes the connection
// inside the one after its first, undecodable P-VOP): Start returns as soon
// as the error event has been handled.
TEST_F(CameraTest, StartReturnsAtOnceWhenDeliveryFails) {
    const Outcome connected = parser.Connect();
    ASSERT_EQ(S_OK, connected.hr) << connected.Text();
    ASSERT_EQ(S_OK, parser.Start().hr);
    // Read without a WaitFor, because the error must already be recorded when Start returns.
    const std::vector<long> errors = sink.Errors();
    ASSERT_EQ(1u, errors.size()) << "Start returned before the failure was reported";
    EXPECT_EQ(ExpectedScode(), errors[0]) << std::hex << "0x" << errors[0];
    // After the failure there is nothing left to start or stop, although Start itself returned
    // S_OK.
    EXPECT_EQ(0, parser.State());
    for (const RecordedSample& sample : sink.Samples()) EXPECT_FALSE(Usable(sample));
}

// While Start waits for the first sample, that sample's handler calls the
// object (picture size, state, a property) and gets its answers.
TEST_F(CameraTest, HandlerCallsMembersWhileStartWaits) {
    raii::com_ptr<IDispatch> object = parser.Object();
    std::atomic<int> calls{0};
    std::atomic<HRESULT> sizeCall{E_PENDING}, stateCall{E_PENDING}, putCall{E_PENDING};
    std::atomic<long> state{-1}, width{0};
    sink.onSample = [&] {
        // Only the first sample's handler makes the calls, so each stored result belongs to one
        // known moment, while Start is still expected to be waiting.
        if (calls++ != 0) return;
        long w = 0, h = 0;
        // These calls arrive while another thread is inside Start. If Start kept a lock that they
        // need during its wait, neither side could go on, and the watchdog would end the process.
        sizeCall = InvokePictureSize(object.get(), w, h);
        width = w;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        raii::unique_variant result;
        stateCall = object->Invoke(mediaparser::kDispState, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                   result.get(), nullptr, nullptr);
        if (result.get()->vt == VT_I4) state = result.get()->lVal;
        raii::unique_bstr user(::SysAllocString(L"someone"));
        // Only borrows the string that user owns, so it must not be cleared: that would free the
        // string twice.
        VARIANT text;
        text.vt = VT_BSTR;
        text.bstrVal = user.get();
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS putParams{&text, &named, 1, 1};
        putCall = object->Invoke(mediaparser::kDispUserName, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                                 &putParams, nullptr, nullptr, nullptr);
    };
    const Outcome connected = parser.Connect();
    ASSERT_EQ(S_OK, connected.hr) << connected.Text();
    Watchdog watchdog("Start", 10000);
    const Outcome started = parser.Start();
    watchdog.Done();
    EXPECT_EQ(S_OK, started.hr) << started.Text();
    // Shows that a handler ran before Start returned; without it the results below would still
    // hold their starting values.
    EXPECT_GT(calls.load(), 0) << "no sample before Start returned";
    EXPECT_EQ(S_OK, sizeCall.load());
    EXPECT_EQ(std::atol(EnvOr("LVP_WIDTH", "320").c_str()), width.load());
    EXPECT_EQ(S_OK, stateCall.load());
    // Inside the handler the state already reads as can stop, although Start has not yet returned
    // to its caller.
    EXPECT_EQ(mediaparser::kStateCanStop, state.load());
    EXPECT_EQ(S_OK, putCall.load());
    EXPECT_EQ(S_OK, parser.Stop().hr);
    object.reset();
}


// What an operator sends when a capture failed: the exchange with the camera
// is in the log, the credentials and the challenge's nonce are not.
TEST_F(CameraTest, LeavesADiagnosticLogWithoutSecrets) {
    LocalAppDataFolder folder;
    const HRESULT expected = ExpectedScode();
    const Outcome connected = parser.Connect();
    // Two kinds of run share this test: a connect that must fail with the given code, and a good
    // one that also starts, delivers three samples and stops, so that those steps reach the log.
    if (expected != 0) {
        ASSERT_EQ(expected, connected.scode) << connected.Text();
    } else {
        ASSERT_EQ(S_OK, connected.hr) << connected.Text();
        ASSERT_EQ(S_OK, parser.Start().hr);
        EXPECT_TRUE(sink.WaitFor([&] { return sink.SampleCount() >= 3; }, 20000)) << "only " << sink.SampleCount();
        ASSERT_EQ(S_OK, parser.Stop().hr);
    }
    // Comes before the log is read, so that the lines written when the session ends are in it.
    parser.Release();

    const std::vector<std::wstring> logs = folder.Logs();
    ASSERT_EQ(1u, logs.size()) << "one session, one log";
    const std::string log = folder.Read(logs[0]);
    // Printed in full, so a failed search below can be compared with what was really written.
    std::fprintf(stderr, "--- the diagnostic log ---\n%s--- end ---\n", log.c_str());

    // Fragments that must appear somewhere in the log. Each search begins at the start, so their
    // order is not checked.
    const std::vector<std::string> wanted =
        mpeg4 ? std::vector<std::string>{" session ", "connect ", "> OPTIONS rtsp://", "> DESCRIBE rtsp://", "< RTSP/1.0 200",
                                         "> SETUP rtsp://", "> PLAY rtsp://", "transport: ", "> TEARDOWN rtsp://",
                                         "mediaparser RTSP "}
              : std::vector<std::string>{" session ", "connect axmphttp://", "> GET /mjpg/1/video.mjpg HTTP/1.1",
                                         "< HTTP/1.", "Content-Type: multipart/x-mixed-replace"};
    for (const std::string& line : wanted) {
        // After a failed connect the later steps may never have happened, so their lines are not
        // demanded. The request itself, such as GET or OPTIONS and DESCRIBE, must still be there.
        if (expected != 0 && (line.find("PLAY") != std::string::npos || line.find("SETUP") != std::string::npos ||
                              line.find("TEARDOWN") != std::string::npos || line.find("transport") != std::string::npos ||
                              line.find("multipart") != std::string::npos || line.find("RTSP/1.0 200") != std::string::npos))
            continue;
        EXPECT_NE(std::string::npos, log.find(line)) << "the log lacks " << line;
    }
    if (expected != 0) {
        char failure[32];
        // The code is written with eight hexadecimal digits, so E_FAIL would be looked for as
        // "failure 0x80004005".
        std::snprintf(failure, sizeof failure, "failure 0x%08lX", static_cast<unsigned long>(expected));
        EXPECT_NE(std::string::npos, log.find(failure)) << "the log lacks " << failure;
    }

    const std::string password = EnvOr("LVP_PASSWORD", "");
    if (!password.empty()) {
        // The spaces on both sides make this match a status code and not the same digits inside a
        // longer number.
        EXPECT_NE(std::string::npos, log.find(" 401 ")) << "the challenge is not in the log";
        EXPECT_NE(std::string::npos, log.find("WWW-Authenticate: ")) << "the challenge is not in the log";
        EXPECT_NE(std::string::npos, log.find("Authorization: ")) << "our answer is not in the log";
        EXPECT_EQ(std::string::npos, log.find(password)) << "the password is in the log";
    }
    // Nothing of Digest's secrets: every nonce, cnonce, response and opaque
    // shows as redacted, and so does every Authorization value.
    for (const char* name : {"nonce=", "cnonce=", "response=", "opaque=", "nextnonce=", "rspauth="}) {
        // "nonce=" is also found inside "cnonce=" and "nextnonce=". That does no harm, as the
        // value behind it has to be redacted in each case.
        for (std::size_t at = log.find(name); at != std::string::npos; at = log.find(name, at + 1)) {
            // The marker is 10 characters long and must follow the equals sign directly, so a
            // value that kept its opening quote would fail as well.
            EXPECT_EQ(0, log.compare(at + std::strlen(name), 10, "<redacted>")) << log.substr(at, 60);
        }
    }
    for (std::size_t at = log.find("Authorization: "); at != std::string::npos; at = log.find("Authorization: ", at + 1)) {
        // Header lines end with a carriage return. If there is none, substr takes the rest of the
        // log, which then normally fails the length check.
        const std::size_t end = log.find('\r', at);
        const std::string value = log.substr(at, end - at);
        EXPECT_NE(std::string::npos, value.find("<redacted>")) << value;
        // "Authorization: Digest <redacted>" has 32 characters, and that is the longest value
        // accepted. With Digest, a single character more beside the marker fails.
        EXPECT_LT(value.size(), std::strlen("Authorization: Digest <redacted>") + 1) << value;
    }
}

namespace {

// Counts the references taken and given back: an [out] VARIANT that holds
// it stands for garbage that clearing would "release".
class Tripwire final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++touched; }
    STDMETHODIMP_(ULONG) Release() override { return ++touched; }
    std::atomic<ULONG> touched{0};
};

VARIANT HoldingTripwire(Tripwire& tripwire) {
    VARIANT garbage;
    garbage.vt = VT_UNKNOWN;
    garbage.punkVal = &tripwire;
    return garbage;
}

HRESULT InvokeMember(IDispatch* object, DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result = nullptr) {
    EXCEPINFO exception{};
    const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, nullptr);
    ::SysFreeString(exception.bstrSource);
    ::SysFreeString(exception.bstrDescription);
    ::SysFreeString(exception.bstrHelpFile);
    return hr;
}

// Connect with its three outputs by reference, as the client passes them.
HRESULT InvokeConnect(IDispatch* object, long& codec, long& size, VARIANT& mediaType) {
    VARIANT args[3];  // last argument first
    args[2].vt = VT_BYREF | VT_I4;
    args[2].plVal = &codec;
    args[1].vt = VT_BYREF | VT_I4;
    args[1].plVal = &size;
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &mediaType;
    DISPPARAMS params{args, nullptr, 3, 0};
    return InvokeMember(object, mediaparser::kDispConnect, DISPATCH_METHOD, params);
}

}  // namespace

// An [out] VARIANT is written over, never cleared: what it holds on entry
// is garbage, and clearing it would release (or free) what is not there.
TEST_F(MediaParserTest, StateResultIsWrittenNotCleared) {
    Tripwire tripwire;
    VARIANT result = HoldingTripwire(tripwire);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(S_OK, InvokeMember(parser.Object().get(), mediaparser::kDispState, DISPATCH_PROPERTYGET, none, &result));
    EXPECT_EQ(VT_I4, result.vt);
    EXPECT_EQ(0, result.lVal);
    EXPECT_EQ(0u, tripwire.touched.load()) << "the result's old contents were cleared";
}

// DISPPARAMS without an argument array: an error with arguments to read,
// nothing wrong without.
TEST_F(MediaParserTest, MissingArgumentArrayIsRefused) {
    struct Row { const char* what; DISPID id; WORD flags; UINT count; HRESULT expected; } rows[] = {
        {"connect", mediaparser::kDispConnect, DISPATCH_METHOD, 3, E_INVALIDARG},
        {"picture size", mediaparser::kDispPictureSize, DISPATCH_METHOD, 2, E_INVALIDARG},
        {"media URL", mediaparser::kDispMediaUrl, DISPATCH_PROPERTYPUT, 1, E_INVALIDARG},
        {"password", mediaparser::kDispPassword, DISPATCH_PROPERTYPUT, 1, E_INVALIDARG},
        {"stop", mediaparser::kDispStop, DISPATCH_METHOD, 0, S_OK},
        {"state", mediaparser::kDispState, DISPATCH_PROPERTYGET, 0, S_OK},
    };
    for (const Row& row : rows) {
        DISPPARAMS params{nullptr, nullptr, row.count, 0};
        VARIANT result;
        ::VariantInit(&result);
        EXPECT_EQ(row.expected, InvokeMember(parser.Object().get(), row.id, row.flags, params, &result)) << row.what;
        ::VariantClear(&result);
    }
}

TEST_F(CameraTest, OutArgumentsAreWrittenNotCleared) {
    Tripwire tripwire;
    long codec = -1, size = -1;
    VARIANT mediaType = HoldingTripwire(tripwire);
    ASSERT_EQ(S_OK, InvokeConnect(parser.Object().get(), codec, size, mediaType));
    EXPECT_EQ(VT_ARRAY | VT_UI1, mediaType.vt);
    EXPECT_GT(size, 0);

    // The picture size into VARIANTs by reference, as a late-bound caller passes them.
    VARIANT width = HoldingTripwire(tripwire), height = HoldingTripwire(tripwire);
    VARIANT sizeArgs[2];
    sizeArgs[1].vt = VT_BYREF | VT_VARIANT;
    sizeArgs[1].pvarVal = &width;
    sizeArgs[0].vt = VT_BYREF | VT_VARIANT;
    sizeArgs[0].pvarVal = &height;
    DISPPARAMS sizeParams{sizeArgs, nullptr, 2, 0};
    ASSERT_EQ(S_OK, InvokeMember(parser.Object().get(), mediaparser::kDispPictureSize, DISPATCH_METHOD, sizeParams));
    EXPECT_EQ(VT_I4, width.vt);
    EXPECT_EQ(std::atol(EnvOr("LVP_WIDTH", "320").c_str()), width.lVal);
    EXPECT_EQ(VT_I4, height.vt);
    EXPECT_EQ(0u, tripwire.touched.load()) << "an [out] VARIANT's old contents were cleared";
    ::VariantClear(&mediaType);
}

// A handler stops the object from inside its event and then calls it (a
// property), while another thread connects again: that connect waits for
// the handler, and must not hold what the handler's call needs meanwhile.
TEST_F(CameraTest, ConnectWhileAHandlerStopsAndThenCallsTheObject) {
    raii::com_ptr<IDispatch> object = parser.Object();
    std::atomic<int> samples{0};
    std::atomic<bool> stopped{false};
    std::atomic<HRESULT> putCall{E_PENDING};
    sink.onSample = [&] {
        if (samples++ != 0) return;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        InvokeMember(object.get(), mediaparser::kDispStop, DISPATCH_METHOD, none);
        stopped = true;
        ::Sleep(300);  // the other thread is inside connect by now
        raii::unique_bstr user(::SysAllocString(L"someone"));
        VARIANT text;
        text.vt = VT_BSTR;
        text.bstrVal = user.get();
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS put{&text, &named, 1, 1};
        putCall = InvokeMember(object.get(), mediaparser::kDispUserName, DISPATCH_PROPERTYPUT, put);
    };
    ASSERT_EQ(S_OK, parser.Connect().hr);
    Outcome again;
    Watchdog watchdog("connect while a handler calls the object", 20000);
    std::thread other([&] {
        ComApartment otherApartment;
        for (int waited = 0; waited < 10000 && !stopped; waited += 5) ::Sleep(5);
        again = parser.Connect();
    });
    EXPECT_EQ(S_OK, parser.Start().hr);
    other.join();
    watchdog.Done();
    EXPECT_TRUE(stopped.load()) << "no sample reached the handler";
    EXPECT_EQ(S_OK, putCall.load()) << "the handler's call after its stop";
    EXPECT_EQ(S_OK, again.hr) << again.Text();
    EXPECT_EQ(mediaparser::kStateCanStart, parser.State());
    EXPECT_EQ(S_OK, parser.Stop().hr);
    object.reset();
}

// A thread that runs on in an unmapped DLL faults on its next instruction,
// at an address where nothing is mapped: that ends the process with a
// message and a code of its own, whatever the system's last-chance handler
// would make of the exit code. (Faults that code still mapped handles
// itself are left alone.)
LONG CALLBACK EndOnFault(EXCEPTION_POINTERS* fault) {
    if (fault->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(fault->ExceptionRecord->ExceptionAddress, &region, sizeof region) == sizeof region &&
        region.State == MEM_COMMIT)
        return EXCEPTION_CONTINUE_SEARCH;
    std::fprintf(stderr, "thread %lu faulted at %p: code ran in an unloaded DLL?\n",
                 static_cast<unsigned long>(::GetCurrentThreadId()), fault->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), 4);
    return EXCEPTION_CONTINUE_SEARCH;
}

// The sink releases the last reference from inside an event, while this
// thread asks COM to free unused libraries as fast as it can: no code may
// run in the DLL after it could be unmapped (its delivery thread, the
// session that thread closes), and every count is given back in the end.
// (The DLL stays loaded once it has served a class: Module.cpp says why.)
TEST_F(CameraTest, LastReleaseInsideAnEventWhileUnusedLibrariesAreFreed) {
    void* faultHandler = ::AddVectoredExceptionHandler(1, &EndOnFault);
    ASSERT_EQ(S_OK, parser.Connect().hr);
    ASSERT_EQ(S_OK, parser.Start().hr);
    IDispatch* last = parser.Object().get();
    last->AddRef();
    parser.Release();  // the one reference left is the handler's to give back
    std::atomic<bool> released{false};
    sink.onSample = [&] {
        if (!released.exchange(true)) last->Release();
    };
    ASSERT_TRUE(sink.WaitFor([&] { return released.load(); }, 10000)) << "no sample after start";
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    bool canUnload = false;
    for (int round = 0; round < 200000 && !canUnload; ++round) {
        ::CoFreeUnusedLibrariesEx(0, 0);
        HMODULE module = ::GetModuleHandleW(L"mediaparser.dll");
        ASSERT_NE(nullptr, module) << "the DLL was unloaded";
        canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(::GetProcAddress(module, "DllCanUnloadNow")))() == S_OK;
        if (round > 1000) ::Sleep(1);
    }
    EXPECT_TRUE(canUnload) << "a count was not given back";
    // A thread still inside an unmapped DLL would fault within this time.
    ::Sleep(1000);
    MediaParserDriver again;
    EXPECT_EQ(S_OK, again.Create());
    again.Release();
    ::RemoveVectoredExceptionHandler(faultHandler);
}

namespace {

// An object made by the class factory of the DLL loaded as `module`.
HRESULT CreateFrom(HMODULE module, raii::com_ptr<IDispatch>& object) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
    if (!get) return E_NOINTERFACE;
    raii::com_ptr<IClassFactory> factory;
    HRESULT hr = get(kOurClsid, IID_IClassFactory, factory.put_void());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IDispatch, object.put_void());
}

HRESULT PutUrlAndConnect(IDispatch* object, const std::wstring& url) {
    raii::unique_bstr text(::SysAllocString(url.c_str()));
    VARIANT value;
    value.vt = VT_BSTR;
    value.bstrVal = text.get();
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &named, 1, 1};
    HRESULT hr = InvokeMember(object, mediaparser::kDispMediaUrl, DISPATCH_PROPERTYPUT, put);
    if (FAILED(hr)) return hr;
    long codec = 0, size = 0;
    VARIANT mediaType;
    ::VariantInit(&mediaType);
    hr = InvokeConnect(object, codec, size, mediaType);
    ::VariantClear(&mediaType);
    return hr;
}

}  // namespace

// Two copies of the DLL in one process (a program's own copy beside the
// registered one) number their sessions each from 1: sessions they start
// in the same millisecond have the same first-choice log name, as sessions
// of two processes with the same id would. Each must still get a log of its
// own. Pairs of sessions start together until a few have met that way.
TEST(DiagnosticLogNames, SessionsStartedTogetherByTwoCopiesOfTheDllEachGetALog) {
    ComApartment apartment;
    LocalAppDataFolder logs;
    wchar_t registered[MAX_PATH] = {};
    DWORD size = sizeof registered;
    ASSERT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_LOCAL_MACHINE,
                                            L"Software\\Classes\\CLSID\\{19BED449-6682-4047-B580-3E94C4AD497C}\\InprocServer32",
                                            nullptr, RRF_RT_REG_SZ, nullptr, registered, &size));
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // One name for every run: the copy stays loaded (the DLL keeps itself
    // loaded once it has served its class), and the next run overwrites it.
    const std::wstring copy = std::wstring(temp) + L"mediaparser-copy.dll";
    ASSERT_TRUE(::CopyFileW(registered, copy.c_str(), FALSE)) << "the DLL could not be copied";
    HMODULE modules[2] = {::LoadLibraryW(registered), ::LoadLibraryW(copy.c_str())};
    ASSERT_NE(nullptr, modules[0]);
    ASSERT_NE(nullptr, modules[1]);
    ASSERT_NE(modules[0], modules[1]);
    {
        raii::com_ptr<IDispatch> objects[2];
        ASSERT_EQ(S_OK, CreateFrom(modules[0], objects[0]));
        ASSERT_EQ(S_OK, CreateFrom(modules[1], objects[1]));

        int metInTheSameName = 0;
        for (int pair = 0; pair < 200 && metInTheSameName < 3; ++pair) {
            std::atomic<int> ready{0};
            auto session = [&](int which) {
                ComApartment threadApartment;
                ++ready;
                while (ready.load() < 2) {
                }
                // Nothing listens on port 9 of loopback: connect fails at once,
                // after its session has opened its log.
                PutUrlAndConnect(objects[which].get(),
                                 L"axmphttp://127.0.0.1:9/pair-" + std::to_wstring(pair) + L"-" + std::to_wstring(which));
            };
            std::thread first(session, 0), second(session, 1);
            first.join();
            second.join();
            for (int which = 0; which < 2; ++which) {
                const std::string marker = "/pair-" + std::to_string(pair) + "-" + std::to_string(which) + "\r\n";
                int found = 0;
                for (const std::wstring& name : logs.Logs()) {
                    if (logs.Read(name).find(marker) == std::string::npos) continue;
                    ++found;
                    if (name.size() > 6 && name.compare(name.size() - 6, 6, L"-1.log") == 0) ++metInTheSameName;
                }
                ASSERT_EQ(1, found) << "logs of pair " << pair << "'s session from copy " << which;
            }
        }
        EXPECT_GT(metInTheSameName, 0) << "no two sessions met in the same name: the case proved nothing";
    }
    ::FreeLibrary(modules[1]);
    ::FreeLibrary(modules[0]);
    ::DeleteFileW(copy.c_str());
}

// A camera whose web server takes one TLS version only (LVP_TLS_ONLY: 1.2 or
// 1.3; mjpeg-server.sh --tls-version). Windows 10 1809 and later offers 1.3
// and 1.2 and meets either. Wine 8's Schannel takes no SCH_CREDENTIALS and
// never offers 1.3 (docs/component.md, "HTTPS"): there a 1.3-only camera is a
// known Wine/Windows difference, and what must hold instead is the failure
// as an operator's log and the debugger output show it: Schannel's status
// and the protocol offered. (So it is on Windows before 1809.)
TEST_F(CameraTest, TlsVersionTheCameraTakes) {
    const std::string only = EnvOr("LVP_TLS_ONLY", "");
    if (only.empty()) GTEST_SKIP() << "runs only against a camera that takes one TLS version";
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const bool wine = ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW os{};
    os.dwOSVersionInfoSize = sizeof os;
    if (auto getVersion = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlGetVersion")))) getVersion(&os);
    const bool offers13 = !wine && (os.dwMajorVersion > 10 || (os.dwMajorVersion == 10 && os.dwBuildNumber >= 17763));
    const bool wineLimit = !offers13 && only == "1.3";
    if (wineLimit) {
        RecordProperty("known_difference", wine ? "Wine 8's Schannel offers TLS 1.2 only" : "Schannel before 1809: TLS 1.2 only");
        std::fprintf(stderr, "known Wine/Windows difference: %s cannot offer TLS 1.3; its failure is checked instead\n",
                     wine ? "Wine 8" : "this Windows");
    }
    LocalAppDataFolder folder;
    DebugOutputCapture debug;
    ASSERT_TRUE(debug.Listening()) << "the DBWIN_BUFFER objects could not be made";
    const Outcome connected = parser.Connect();
    if (connected.hr == S_OK) {
        ASSERT_EQ(S_OK, parser.Start().hr);
        EXPECT_TRUE(sink.WaitFor([&] { return sink.SampleCount() >= 3; }, 10000)) << "only " << sink.SampleCount();
        parser.Stop();
    }
    parser.Release();
    const std::string wanted = wineLimit ? "mediaparser TLS " : "mediaparser HTTP ";
    for (int waited = 0; waited < 3000 && debug.Text().find(wanted) == std::string::npos; waited += 100) ::Sleep(100);
    const std::string text = debug.Text();
    const std::vector<std::wstring> logs = folder.Logs();
    ASSERT_EQ(1u, logs.size()) << "one session, one log";
    const std::string log = folder.Read(logs[0]);

    if (wineLimit) {
        EXPECT_EQ(kErrConnectFailed, connected.scode) << connected.Text();
        const std::string line = "mediaparser TLS " + EnvOr("LVP_CAMERA_ADDRESS", "") + ": handshake failed, Schannel: 0x";
        EXPECT_NE(std::string::npos, text.find(line)) << "debugger output:\n" << text;
        EXPECT_NE(std::string::npos, text.find("offered TLS 1.2; SCH_CREDENTIALS ")) << text;
        EXPECT_NE(std::string::npos, log.find("failure 0x80040202: the camera's TLS handshake failed (Schannel: 0x")) << log;
        EXPECT_NE(std::string::npos, log.find(", offered TLS 1.2;")) << log;
        EXPECT_NE(std::string::npos, connected.description.find("offered TLS 1.2")) << connected.Text();
        std::fprintf(stderr, "the failure as connect reports it: %s\n", connected.Text().c_str());
        return;
    }
    ASSERT_EQ(S_OK, connected.hr) << connected.Text();
    const std::string line = "mediaparser HTTP " + EnvOr("LVP_CAMERA_ADDRESS", "") + ":";
    const std::size_t at = text.find(line);
    ASSERT_NE(std::string::npos, at) << "debugger output:\n" << text;
    const std::string tls = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(std::string::npos, tls.find(": TLS " + only + ", ")) << tls;
    EXPECT_NE(std::string::npos, log.find(": TLS " + only + ", ")) << log;
    EXPECT_NE(std::string::npos, tls.find(offers13 ? "offered TLS 1.3, 1.2" : "offered TLS 1.2;")) << tls;
    EXPECT_TRUE(sink.Errors().empty());
}
