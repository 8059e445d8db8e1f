// The media parser client against the fake media parser: the media URL, the
// order of calls on the component, what each failure leaves behind, and the
// files it writes.
#include "capture/MediaParserClient.h"

#include "capture/ConfigurationFile.h"

#include "tests/capture/client/ClientTestSupport.h"
#include "tests/support/FakeMediaParser.h"
#include "tests/support/TempDirectory.h"

#include "mediaparser/MediaParserIds.h"

#include <gtest/gtest.h>

#include <thread>

namespace lvptest {
namespace {

using namespace mediaparser;

// Comes back as the leading 7 in the names of the files the client writes.
constexpr int kCamera = 7;
const char kMjpegUrl[] = "axmphttp://127.0.0.1/mjpg/1/video.mjpg";
// Camera number, width and height run together, then MT and the stream type: 7, 640 by 480, stream
// type 0. The size is what the fake reports unless a test changes it.
const char kMediaTypeFile[] = "7_640480_MT0.bin";

// The address, stream type and credentials here produce kMjpegUrl and the puts of "root" and
// "pass" in the expected logs. Stream type 0 gives the MJPEG URL, which leaves the port out; 1
// gives the MPEG4 URL, which contains it.
void Configure(CMediaParserClient& client, int streamType = 0) {
    client.SetIPAddress("127.0.0.1");
    client.m_nCameraNumber = kCamera;
    client.m_nStreamType = streamType;
    client.m_nPort = 80;
    client.SetPassword("pass");
    client.SetUserName("root");
}

// What the owner sees of a client that has torn itself down.
void ExpectSpent(const CMediaParserClient& client) {
    EXPECT_EQ(nullptr, client.m_pEvents);
    EXPECT_EQ(nullptr, client.m_pDispatchDriver);
    EXPECT_FALSE(client.m_bConnected);
}

// Unlike the driver fixture, this one creates no component: the client does that inside Start, and
// the logs begin with "create".
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_directory.ok());
        ASSERT_TRUE(m_registration.ok());
    }

    // The client writes its files under relative names, so each test runs in a directory of its
    // own.
    TempWorkingDirectory m_directory;
    FakeMediaParser m_fake;
    FakeMediaParserRegistration m_registration{m_fake};
};

TEST_F(ClientTest, MediaUrlForEachStreamType) {
    // The address goes into the URL as it stands, blanks and emptiness included, and a negative
    // port is printed with its sign. For stream type 0 the port makes no difference.
    struct Case {
        int streamType;
        const char* address;
        int port;
        const char* url;
    } const cases[] = {
        {1, "127.0.0.1", 80, "axrtpu://127.0.0.1:80/mpeg4/1/media.amp"},
        {1, "127.0.0.1", -554, "axrtpu://127.0.0.1:-554/mpeg4/1/media.amp"},
        {1, "", 554, "axrtpu://:554/mpeg4/1/media.amp"},
        {0, "127.0.0.1", 8080, "axmphttp://127.0.0.1/mjpg/1/video.mjpg"},
        {0, "", 80, "axmphttp:///mjpg/1/video.mjpg"},
        {0, " 127.0.0.1 ", -1, "axmphttp:// 127.0.0.1 /mjpg/1/video.mjpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CMediaParserClient client;
        Configure(client, c.streamType);
        client.SetIPAddress(c.address);
        client.m_nPort = c.port;
        EXPECT_EQ(0, client.Start());
        // A URL that was never put shows up as "(not set)" in the failure message, not as an empty
        // string.
        EXPECT_EQ(Narrow1251(m_fake.LastPut(kDispMediaUrl).value_or(L"(not set)")), CString(c.url));
    }
}

// The calls on the component, in order, for the ways a capture can go.
TEST_F(ClientTest, OrderOfCallsOnTheComponent) {
    using Run = std::function<std::string(CMediaParserClient&, FakeMediaParser&)>;
    // Returns what Start and Teardown gave, separated by a blank, so "1 0" means a failed start
    // followed by a teardown that still had something to tear down.
    auto startStopTeardown = [](CMediaParserClient& c, FakeMediaParser&) {
        const int started = c.Start();
        c.Stop();
        return std::to_string(started) + " " + std::to_string(c.Teardown());
    };
    // What a first start logs up to and including the connect call: creation, advise, then URL,
    // user name and password as puts 5, 6 and 7, and connect as invoke 1.
    const std::string head = std::string("create\nadvise\nput 5 ") + kMjpegUrl + "\nput 6 root\nput 7 pass\ninvoke 1\n";
    // In the logs invoke 2 reads the picture size, invoke 3 starts, get 9 reads the state and
    // invoke 4 stops. In the first row Stop reads the state and stops; Teardown reads it again,
    // finds nothing left to stop, and goes on to unadvise and release. When connect raises, Start
    // itself goes through the stop and the teardown, so the later calls find a spent client and
    // Teardown returns 1.
    struct Case {
        const char* name;
        std::function<void(FakeMediaParser&)> script;
        Run run;
        std::string results;  // what the client's operations returned, in order
        std::string log;
    } const cases[] = {
        {"a capture as the results dialog runs it", [](FakeMediaParser&) {}, startStopTeardown, "0 0",
         head + "invoke 2\ninvoke 3\nget 9\ninvoke 4\nget 9\nunadvise\nrelease"},
        {"connect raises while stop is allowed", [](FakeMediaParser& f) { f.Raise(kDispConnect, L"no"); f.state = 3; },
         startStopTeardown, "1 1", head + "get 9\ninvoke 4\nget 9\ninvoke 4\nunadvise\nrelease"},
        {"connect raises, nothing to stop", [](FakeMediaParser& f) { f.Raise(kDispConnect, L"no"); },
         startStopTeardown, "1 1", head + "get 9\nget 9\nunadvise\nrelease"},
        {"start raises", [](FakeMediaParser& f) { f.Raise(kDispStart, L"no"); }, startStopTeardown, "1 0",
         head + "invoke 2\ninvoke 3\nget 9\nget 9\nunadvise\nrelease"},
        {"stop raises", [](FakeMediaParser& f) { f.Raise(kDispStop, L"no"); }, startStopTeardown, "0 0",
         head + "invoke 2\ninvoke 3\nget 9\ninvoke 4\nget 9\ninvoke 4\nunadvise\nrelease"},
        {"a second start while delivering: start not allowed", [](FakeMediaParser&) {},
         [](CMediaParserClient& c, FakeMediaParser&) {
             // The second Start keeps the existing connection: it reads the state, sees that
             // starting is not allowed and still returns 0. That is the second "get 9" before the
             // stop.
             const int first = c.Start();
             const int second = c.Start();
             return std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(c.Teardown());
         },
         "0 0 0", head + "invoke 2\ninvoke 3\nget 9\nget 9\ninvoke 4\nunadvise\nrelease"},
        {"a second start while connected: start allowed, stop not", [](FakeMediaParser& f) { f.state = 1; },
         [](CMediaParserClient& c, FakeMediaParser&) {
             // The state is pinned at 1, so the second Start reads it and starts again without
             // connecting anew. Stop and Teardown then each read it and leave the component alone.
             const int first = c.Start();
             const int second = c.Start();
             c.Stop();
             return std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(c.Teardown());
         },
         "0 0 0", head + "invoke 2\ninvoke 3\nget 9\ninvoke 3\nget 9\nget 9\nunadvise\nrelease"},
        {"the state read raises: start fails, stop and teardown drop it", [](FakeMediaParser&) {},
         [](CMediaParserClient& c, FakeMediaParser& f) {
             // The first Start does not read the state, so raising from here on hits the second
             // Start, Stop and Teardown, one "get 9" each. Start turns the exception into 1, while
             // the other two carry on.
             const int first = c.Start();
             f.Raise(kDispState, L"no");
             const int second = c.Start();
             c.Stop();
             return std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(c.Teardown());
         },
         "0 1 0", head + "invoke 2\ninvoke 3\nget 9\nget 9\nget 9\nunadvise\nrelease"},
        {"a stream type without a media URL", [](FakeMediaParser&) {},
         [&](CMediaParserClient& c, FakeMediaParser& f) {
             // Start refuses before it creates anything, so the log stays empty and the client is
             // spent.
             c.m_nStreamType = 2;
             return startStopTeardown(c, f);
         },
         "1 1", ""},
        {"connect output 2 cleared", [](FakeMediaParser&) {},
         [&](CMediaParserClient& c, FakeMediaParser& f) {
             // Also refused before creation: no component call is made, although the stream type
             // has a URL.
             c.m_lConnectOutput2 = 0;
             return startStopTeardown(c, f);
         },
         "1 1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.ClearFailures();
        // A state pinned by an earlier row would otherwise decide whether starting and stopping
        // are allowed in this one. Without a pinned state the fake's answer changes as calls are
        // made on it.
        m_fake.state.reset();
        m_fake.ClearLog();
        c.script(m_fake);
        std::string results;
        {
            // The client ends inside this block, so the log compared below also covers its
            // destructor, which must add no calls after a teardown.
            CMediaParserClient client;
            Configure(client);
            results = c.run(client, m_fake);
            ExpectSpent(client);
        }
        EXPECT_EQ(c.results, results);
        EXPECT_EQ(c.log, m_fake.LogText());
        EXPECT_EQ(0, m_fake.LiveInstances());
    }
}

TEST_F(ClientTest, UnregisteredComponentSpendsTheClientAtOnce) {
    // Covers the registration made by the fixture, so creation fails inside Start.
    ScopedProgId missing(kProgIdW, nullptr);
    CMediaParserClient client;
    Configure(client);
    EXPECT_EQ(1, client.Start());
    ExpectSpent(client);
    client.Stop();
    EXPECT_EQ(1, client.Teardown());
    // A spent client does not try again, and a second Start fails just like the first.
    EXPECT_EQ(1, client.Start());
    EXPECT_EQ("", m_fake.LogText());
    EXPECT_TRUE(FilesIn().empty());
}

TEST_F(ClientTest, ConnectRaisingLeavesNothingBehind) {
    m_fake.Raise(kDispConnect, L"Нет связи с камерой");
    // Makes stopping look possible after the failed connect, so that the cleanup inside Start
    // takes its longer route and still has to release everything.
    m_fake.state = kStateCanStop;
    CMediaParserClient client;
    Configure(client);
    EXPECT_EQ(1, client.Start());
    ExpectSpent(client);
    EXPECT_EQ(0, m_fake.AdvisedSinks());
    EXPECT_EQ(0, m_fake.LiveInstances());
    EXPECT_TRUE(FilesIn().empty());
    EXPECT_FALSE(client.m_bMediaTypeFileWritten);
}

// A raised start is milder than a raised connect: Start returns 1, but the component, the sink and
// the connection stay until Teardown.
TEST_F(ClientTest, StartRaisingAfterAGoodConnectKeepsTheClientConnected) {
    // Includes a zero byte and values above 0x7F, so text handling of the buffer on its way to the
    // file would show.
    m_fake.mediaType = {0x00, 0x01, 0xFE, 0xFF, 0x80};
    m_fake.Raise(kDispStart, L"no");
    CMediaParserClient client;
    Configure(client);
    EXPECT_EQ(1, client.Start());
    EXPECT_TRUE(client.m_bConnected);
    ASSERT_NE(nullptr, client.m_pEvents);
    // The naming values have reached the sink although starting failed, and so has the media-type
    // file reached the disk.
    EXPECT_EQ(640, client.m_pEvents->m_nPictureWidth);
    EXPECT_EQ(480, client.m_pEvents->m_nPictureHeight);
    EXPECT_EQ(kCamera, client.m_pEvents->m_nCameraNumber);
    EXPECT_EQ(0, client.m_pEvents->m_nStreamType);
    EXPECT_EQ(1, m_fake.AdvisedSinks());
    EXPECT_EQ(1, m_fake.LiveInstances());
    EXPECT_TRUE(client.m_bMediaTypeFileWritten);
    EXPECT_EQ(std::vector<std::string>{kMediaTypeFile}, FilesIn());
    EXPECT_EQ(m_fake.mediaType, ReadFileBytes(kMediaTypeFile).value_or(std::vector<BYTE>{}));
    // The buffer was handed back as the component returned it.
    ASSERT_EQ(VT_ARRAY | VT_UI1, client.m_varMediaType.vt);
    EXPECT_EQ(5u, client.m_varMediaType.parray->rgsabound[0].cElements);

    client.Stop();
    // Returns 0 because there was still a connection to take down; a client already spent would
    // give 1.
    EXPECT_EQ(0, client.Teardown());
    ExpectSpent(client);
    EXPECT_EQ(0, m_fake.LiveInstances());
    EXPECT_EQ(0, m_fake.AdvisedSinks());
}

// The media-type file holds as many bytes as the array has elements, taken
// from the start of its data whatever the element type, as the event sink
// does for samples.
TEST_F(ClientTest, MediaTypeFileTakesOneBytePerElementWhateverTheElementType) {
    m_fake.mediaType = {0x11, 0x22, 0x33, 0x44, 0x55};
    m_fake.mediaTypeShape = MediaTypeShape::Longs;
    CMediaParserClient client;
    Configure(client);
    EXPECT_EQ(0, client.Start());
    // Five elements of four bytes make 20 bytes of data, of which five are written: all of the
    // first element, 0x11 and three zeros, then the low byte 0x22 of the second.
    const std::vector<BYTE> expected = {0x11, 0x00, 0x00, 0x00, 0x22};  // little-endian 32-bit elements
    EXPECT_EQ(expected, ReadFileBytes(kMediaTypeFile).value_or(std::vector<BYTE>{}));
    ASSERT_EQ(VT_ARRAY | VT_I4, client.m_varMediaType.vt);
    EXPECT_EQ(5u, client.m_varMediaType.parray->rgsabound[0].cElements);
    client.Stop();
    client.Teardown();
}

TEST_F(ClientTest, SpentClientDoesNothing) {
    CMediaParserClient client;
    Configure(client);
    ASSERT_EQ(0, client.Start());
    EXPECT_EQ(0, client.Teardown());
    // Taken after the teardown, so that the comparison below catches even a single further call on
    // the component.
    const std::string log = m_fake.LogText();
    EXPECT_EQ(1, client.Teardown());
    EXPECT_EQ(1, client.Start());
    client.Stop();
    EXPECT_EQ(log, m_fake.LogText());
    ExpectSpent(client);
}

// The destructor's CoUninitialize balances the constructor's CoInitializeEx,
// no more and no less: watched on a thread of its own.
TEST_F(ClientTest, ClientThatNeverStartedIsDestroyedWithoutCallsAndBalancesTheApartment) {
    HRESULT afterDestruction = E_FAIL, afterLeaving = E_FAIL;
    // A new thread starts with no COM initialisation of its own. The count goes to 1 here, to 2 in
    // the client's constructor and back to 1 in its destructor. One CoUninitialize too many would
    // turn S_FALSE into S_OK, one too few would turn the final S_OK into S_FALSE.
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        { CMediaParserClient client; }
        afterDestruction = CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // still in: S_FALSE
        CoUninitialize();
        CoUninitialize();
        afterLeaving = CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // fully out before: S_OK
        CoUninitialize();
    }).join();
    EXPECT_EQ(S_FALSE, afterDestruction);
    EXPECT_EQ(S_OK, afterLeaving);
    // Constructing and destroying a client creates no component; that waits for Start.
    EXPECT_EQ("", m_fake.LogText());
}

// Failures the client does not catch leave Start as exceptions; the
// destructor's teardown still releases everything.
TEST_F(ClientTest, UncaughtFailuresLeaveStartAsExceptions) {
    // Start handles an automation exception from connect or from start by returning 1. The same
    // exception from another call, or a different failure code from any of the calls listed here,
    // passes through to the caller.
    enum class Kind { Dispatch, Ole, InvalidArg };
    struct Case {
        const char* name;
        std::function<void(FakeMediaParser&)> script;
        Kind expected;
        // Set once the picture size has been read: a failure there still leaves it false although
        // connect has succeeded, and a failure of start finds it true.
        bool connected;  // the connected flag afterwards
    } const cases[] = {
        {"media URL write raises", [](FakeMediaParser& f) { f.Raise(kDispMediaUrl, L"no"); }, Kind::Dispatch, false},
        {"user name write fails otherwise", [](FakeMediaParser& f) { f.Fail(kDispUserName, E_ACCESSDENIED); },
         Kind::Ole, false},
        {"password write fails otherwise", [](FakeMediaParser& f) { f.Fail(kDispPassword, E_ACCESSDENIED); },
         Kind::Ole, false},
        {"connect fails otherwise", [](FakeMediaParser& f) { f.Fail(kDispConnect, E_FAIL); }, Kind::Ole, false},
        {"picture size raises", [](FakeMediaParser& f) { f.Raise(kDispPictureSize, L"no"); }, Kind::Dispatch, false},
        {"start fails otherwise", [](FakeMediaParser& f) { f.Fail(kDispStart, E_FAIL); }, Kind::Ole, true},
        {"media type is no array", [](FakeMediaParser& f) { f.mediaTypeShape = MediaTypeShape::Empty; },
         Kind::InvalidArg, true},
        {"media type has two dimensions",
         [](FakeMediaParser& f) { f.mediaTypeShape = MediaTypeShape::TwoDimensional; }, Kind::InvalidArg, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.ClearFailures();
        // Not a failure setting, so it is reset separately; the last two rows change it.
        m_fake.mediaTypeShape = MediaTypeShape::Bytes;
        c.script(m_fake);
        {
            CMediaParserClient client;
            Configure(client);
            // The three branches differ in the exception type they catch and reduce the outcome to
            // these two values, so the state of the client is checked once for all rows.
            bool right = false;
            std::string thrown;
            if (c.expected == Kind::Dispatch) {
                auto caught = CatchFramework<COleDispatchException>([&] { client.Start(); });
                right = caught.exception != nullptr;
                thrown = caught.thrown ? caught.kind : "nothing";
            } else if (c.expected == Kind::Ole) {
                auto caught = CatchFramework<COleException>([&] { client.Start(); });
                right = caught.exception != nullptr;
                thrown = caught.thrown ? caught.kind : "nothing";
            } else {
                auto caught = CatchFramework<CInvalidArgException>([&] { client.Start(); });
                right = caught.exception != nullptr;
                thrown = caught.thrown ? caught.kind : "nothing";
            }
            EXPECT_TRUE(right) << "thrown: " << thrown;
            // Left as the failure found it: created and advised.
            EXPECT_NE(nullptr, client.m_pEvents);
            EXPECT_EQ(c.connected, client.m_bConnected);
            // Nothing is cleaned up when the exception leaves Start. The instance and the
            // connection last until the client's destructor runs at the end of this block.
            EXPECT_EQ(1, m_fake.LiveInstances());
            EXPECT_EQ(1, m_fake.AdvisedSinks());
        }
        EXPECT_EQ(0, m_fake.LiveInstances());
        EXPECT_EQ(0, m_fake.AdvisedSinks());
    }
}

TEST_F(ClientTest, DestructorSwallowsATeardownFailureAndStillReleasesEverything) {
    {
        CMediaParserClient client;
        Configure(client);
        ASSERT_EQ(0, client.Start());
        // A plain failure code, not a raised exception: Teardown drops an automation exception
        // from the state read, but this one escapes it.
        m_fake.Fail(kDispState, RPC_E_DISCONNECTED);
        auto caught = CatchFramework<COleException>([&] { client.Teardown(); });
        ASSERT_TRUE(caught.exception);
        EXPECT_EQ(RPC_E_DISCONNECTED, caught.exception->m_sc);
        // The exception left Teardown before it released anything, so the sink is still there for
        // the destructor to deal with.
        EXPECT_NE(nullptr, client.m_pEvents);
    }
    EXPECT_EQ(0, m_fake.LiveInstances());
    EXPECT_EQ(0, m_fake.AdvisedSinks());
    const std::vector<std::string> log = m_fake.Log();
    // Guards the index arithmetic below.
    ASSERT_GE(log.size(), 2u);
    // Looks at the end of the log alone: the sink must be unadvised before the component is
    // released, whatever state reads came earlier.
    EXPECT_EQ("unadvise", log[log.size() - 2]);
    EXPECT_EQ("release", log.back());
}

TEST_F(ClientTest, TextsTooLongForTheCompositionBufferAreRefusedBeforeCreation) {
    // "axmphttp://" + address + "/mjpg/1/video.mjpg" is 29 bytes around the address.
    const std::string longest(259, 'x');
    // The limit is 259 bytes for each text. An MJPEG address of 230 bytes gives 230 + 29 = 259 and
    // passes, 231 gives 260 and fails. For MPEG4 the fixed part is 30 bytes, so 229 passes and 230
    // fails.
    struct Case {
        const char* name;
        std::string address, user, password;
        int streamType;
        bool accepted;
    } const cases[] = {
        {"MJPEG URL of 259 bytes", std::string(230, 'a'), "root", "pass", 0, true},
        {"MJPEG URL of 260 bytes", std::string(231, 'a'), "root", "pass", 0, false},
        {"MPEG4 URL of 260 bytes", std::string(260 - 30, 'a'), "root", "pass", 1, false},
        {"MPEG4 URL of 259 bytes", std::string(259 - 30, 'a'), "root", "pass", 1, true},
        {"user name of 259 bytes", "127.0.0.1", longest, "pass", 0, true},
        {"user name of 260 bytes", "127.0.0.1", longest + "y", "pass", 0, false},
        {"password of 260 bytes", "127.0.0.1", "root", longest + "z", 0, false},
        {"password of 4000 bytes", "127.0.0.1", "root", std::string(4000, 'p'), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.ClearLog();
        CMediaParserClient client;
        Configure(client, c.streamType);
        client.m_nPort = 80;  // "axrtpu://" + address + ":80/mpeg4/1/media.amp" is 30 bytes around it
        client.SetIPAddress(c.address.c_str());
        client.SetUserName(c.user.c_str());
        client.SetPassword(c.password.c_str());
        EXPECT_EQ(c.accepted ? 0 : 1, client.Start());
        if (c.accepted) {
            // Compares the whole text, because a name cut short at the limit would otherwise go
            // unnoticed.
            EXPECT_EQ(c.user, Narrow1251(m_fake.LastPut(kDispUserName).value_or(L"")).str());
            EXPECT_EQ(c.password, Narrow1251(m_fake.LastPut(kDispPassword).value_or(L"")).str());
            const CString url = Narrow1251(m_fake.LastPut(kDispMediaUrl).value_or(L""));
            EXPECT_NE(std::string::npos, url.str().find(c.address));
        } else {
            // The lengths are checked before creation, so a refused text leaves not even a
            // "create" line.
            EXPECT_EQ("", m_fake.LogText());
            ExpectSpent(client);
        }
    }
}

TEST_F(ClientTest, CyrillicCredentialsArriveAsTheirUtf16Text) {
    CMediaParserClient client;
    Configure(client);
    client.SetUserName("Оператор");
    // The numero sign is no letter but has a place in Windows-1251, and has to survive the
    // widening as well.
    client.SetPassword("Пароль№1");
    ASSERT_EQ(0, client.Start());
    EXPECT_EQ(std::wstring(L"Оператор"), m_fake.LastPut(kDispUserName).value_or(L"(not set)"));
    EXPECT_EQ(std::wstring(L"Пароль№1"), m_fake.LastPut(kDispPassword).value_or(L"(not set)"));
}

TEST_F(ClientTest, EventsReachTheSinkOnTheComponentsThreadsWithTheNamingValues) {
    m_fake.pictureWidth = 320;
    m_fake.pictureHeight = 240;
    // The events arrive while Start is still running, so the checks after it need no waiting.
    m_fake.fireAt = FireAt::DuringStart;
    // The sample marked kSampleConfigOnly must not be saved: the file checked below holds 5, 6, 7
    // and not the single byte 1.
    m_fake.events = {FakeEvent::VideoSample(kSampleConfigOnly, {1}), FakeEvent::VideoSample(0, {5, 6, 7}),
                     FakeEvent::Error(kRecognisedErrors[0])};
    CMediaParserClient client;
    Configure(client, 1);
    ASSERT_EQ(0, client.Start());
    ASSERT_NE(nullptr, client.m_pEvents);
    // The connection holds no reference of its own.
    EXPECT_EQ(1, client.m_pEvents->GetRefCount());
    EXPECT_TRUE(client.m_pEvents->m_bSaved);
    EXPECT_EQ(2, client.m_pEvents->m_nErrorStatus);
    // Sample files are named like the media-type file but without MT: camera 7, 320 by 240, stream
    // type 1.
    EXPECT_EQ((std::vector<BYTE>{5, 6, 7}), ReadFileBytes("7_320240_1.bin").value_or(std::vector<BYTE>{}));
    EXPECT_TRUE(FileExists("7_320240_MT1.bin"));
    // The sink has to accept every event, including the sample it does not save.
    for (HRESULT hr : m_fake.EventResults()) EXPECT_EQ(S_OK, hr);
    client.Stop();
    client.Teardown();
}

TEST_F(ClientTest, TeardownWhileEventsAreFlowingEndsCleanly) {
    m_fake.fireAt = FireAt::AfterStart;
    m_fake.eventInterval = std::chrono::milliseconds(5);
    // 400 samples at 5 ms apart last about two seconds, so plenty are still due when the client
    // stops.
    m_fake.events.assign(400, FakeEvent::VideoSample(0, std::vector<BYTE>(64, 0x5A)));
    {
        CMediaParserClient client;
        Configure(client);
        ASSERT_EQ(0, client.Start());
        // Waits for the first saved sample, but for no more than about a second (200 times 5 ms),
        // so a missing event fails the test and does not hang it.
        for (int i = 0; i < 200 && !client.m_pEvents->m_bSaved; ++i) Sleep(5);
        EXPECT_TRUE(client.m_pEvents->m_bSaved);
        client.Stop();
        const int callsAfterStop = m_fake.EventCallsMade();
        // Six event intervals: if the stop had left the stream running, the call count would have
        // grown by now.
        Sleep(30);
        EXPECT_EQ(callsAfterStop, m_fake.EventCallsMade());
        // Runs with the stream already stopped; the live count and the sinks are checked after the
        // destructor as well.
        EXPECT_EQ(0, client.Teardown());
    }
    EXPECT_EQ(0, m_fake.LiveInstances());
    EXPECT_EQ(0, m_fake.AdvisedSinks());
}

TEST_F(ClientTest, MediaTypeFileThatCannotBeWrittenIsRecordedAndIgnored) {
    // A directory under the file's own name makes opening it for writing fail.
    ASSERT_TRUE(CreateDirectoryA(kMediaTypeFile, nullptr));
    CMediaParserClient client;
    Configure(client);
    // The failed file costs nothing but its flag: Start still succeeds and the client stays
    // connected.
    EXPECT_EQ(0, client.Start());
    EXPECT_FALSE(client.m_bMediaTypeFileWritten);
    EXPECT_TRUE(client.m_bConnected);
}

}  // namespace
}  // namespace lvptest
