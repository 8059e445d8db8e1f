// One capture run as a program without the results window makes it: on
// threads of its own, many at once, each with its own client and sink.
#include "capture/CaptureRun.h"

#include "tests/support/FakeMediaParser.h"
#include "tests/support/TempDirectory.h"

#include "framework/Text.h"
#include "mediaparser/MediaParserIds.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lvptest {
namespace {

// One counter per thread, so a run that sleeps on its caller's thread is counted apart from the
// runs beside it and needs no lock.
thread_local int t_sleeps = 0;
// Stands in for a real wait: the duration is ignored and no time passes, so a run that sleeps to
// its limit still ends at once.
void CountingSleep(DWORD) { ++t_sleeps; }

// Only the camera number and the stream type vary, and both end up in the file names: camera 100
// with stream 0 gives 100_640480_MT0.bin and 100_640480_0.bin.
CaptureRequest Request(int camera, int streamType = 0) {
    CaptureRequest request;
    request.address = "127.0.0.1";
    request.cameraNumber = camera;
    request.port = 80;
    request.userName = "root";
    request.password = "pw";
    request.streamType = streamType;
    return request;
}

FakeEvent UsableSample() { return FakeEvent::VideoSample(0, {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9}); }

class CaptureRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_directory.ok());
        ASSERT_TRUE(m_registration.ok());
    }

    // m_fake must stay declared before m_registration, which is built from it and so is also
    // destroyed first.
    TempWorkingDirectory m_directory;
    FakeMediaParser m_fake;
    FakeMediaParserRegistration m_registration{m_fake};
};

// Each thread joins COM through its own client (none of them has called
// CoInitializeEx), leaves it again with the client, and gets its own camera's
// files and sentence.
TEST_F(CaptureRunTest, RunsOnManyThreadsAtOnceEachWithItsOwnFilesAndSentence) {
    // Set before any thread starts, because all eight runs share this one fake.
    m_fake.fireAt = FireAt::DuringStart;
    m_fake.events = {UsableSample()};
    constexpr int kThreads = 8;
    struct Result {
        CaptureOutcome outcome;
        // -1 and E_FAIL are values the checks below reject, so a thread that did not get this far
        // cannot pass by default.
        int sleeps = -1;
        HRESULT initAfter = E_FAIL;
    };
    // Sized in advance: a thread writes only its own element, and the vector must not grow and
    // move the elements meanwhile.
    std::vector<Result> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &results] {
            t_sleeps = 0;
            results[i].outcome = RunCapture(Request(100 + i, i % 2), &CountingSleep);
            // Copied out here because the thread's counter ends with the thread.
            results[i].sleeps = t_sleeps;
            // S_OK, not S_FALSE: the run left no COM initialisation behind.
            results[i].initAfter = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            if (SUCCEEDED(results[i].initAfter)) CoUninitialize();
        });
    }
    // All threads are joined before the results are read, which is what makes reading them without
    // a lock correct.
    for (std::thread& thread : threads) thread.join();

    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        const CaptureOutcome& outcome = results[i].outcome;
        const int camera = 100 + i;
        const int stream = i % 2;
        EXPECT_EQ(outcome.kind, CaptureOutcomeKind::Saved);
        EXPECT_EQ(results[i].sleeps, 0);
        EXPECT_EQ(results[i].initAfter, S_OK);
        EXPECT_EQ(outcome.width, 640);
        EXPECT_EQ(outcome.height, 480);
        // For i = 3 the names are 103_640480_MT1.bin and 103_640480_1.bin.
        const std::string mediaType = std::to_string(camera) + "_640480_MT" + std::to_string(stream) + ".bin";
        const std::string sample = std::to_string(camera) + "_640480_" + std::to_string(stream) + ".bin";
        EXPECT_EQ(std::string(outcome.mediaTypeFile.GetString()), mediaType);
        EXPECT_EQ(std::string(outcome.sampleFile.GetString()), sample);
        EXPECT_TRUE(outcome.failedFile.IsEmpty());
        const std::string text = outcome.text.GetString();
        EXPECT_NE(text.find("Axis " + std::to_string(camera) + " "), std::string::npos) << text;
        EXPECT_NE(text.find("(" + mediaType + "  " + sample + ")"), std::string::npos) << text;
        EXPECT_TRUE(FileExists(mediaType));
        EXPECT_EQ(ReadFileBytes(sample), (std::vector<BYTE>{0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9}));
    }
    EXPECT_EQ(m_fake.LiveInstances(), 0);
    EXPECT_EQ(m_fake.AdvisedSinks(), 0);
}

// The kinds a caller sorts by, with the file names and the failed file.
TEST_F(CaptureRunTest, OutcomeKindsCarryTheirFigures) {
    struct Case {
        const char* name;
        HRESULT createResult;
        FireAt fireAt;
        std::vector<FakeEvent> events;
        const char* directoryInTheWay;
        CaptureOutcomeKind kind;
        int errorStatus;
        int width;
        const char* failedFile;
        int sleeps;
    };
    // A width of -1 means that no picture size was obtained. The error case expects
    // kCaptureMaxSleeps: a recognised error does not end the run early, it goes on waiting for a
    // sample.
    const Case cases[] = {
        {"saved", S_OK, FireAt::DuringStart, {UsableSample()}, nullptr, CaptureOutcomeKind::Saved, 0, 640, "", 0},
        {"no component: no connection, no figures", REGDB_E_CLASSNOTREG, FireAt::Never, {}, nullptr,
         CaptureOutcomeKind::NoConnection, 0, -1, "", 0},
        {"a recognised error and no sample", S_OK, FireAt::DuringStart,
         {FakeEvent::Error(mediaparser::kRecognisedErrors[0])}, nullptr, CaptureOutcomeKind::Error, 2, 640, "",
         kCaptureMaxSleeps},
        {"media-type file refused", S_OK, FireAt::DuringStart, {UsableSample()}, "5_640480_MT0.bin",
         CaptureOutcomeKind::WriteFailed, 0, 640, "5_640480_MT0.bin", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one directory and camera 5, so a file left by one case could satisfy or
        // disturb the next.
        for (const std::string& name : FilesIn()) DeleteFileA(name.c_str());
        m_fake.createResult = c.createResult;
        m_fake.fireAt = c.fireAt;
        m_fake.events = c.events;
        if (c.directoryInTheWay) {
            // A directory of that name makes creating the file fail.
            ASSERT_TRUE(CreateDirectoryA(c.directoryInTheWay, nullptr));
        }
        // The cases run on one thread, so the count would otherwise carry over.
        t_sleeps = 0;
        const CaptureOutcome outcome = RunCapture(Request(5), &CountingSleep);
        // Removed here because the DeleteFileA loop above cannot remove a directory.
        if (c.directoryInTheWay) RemoveDirectoryA(c.directoryInTheWay);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.errorStatus, c.errorStatus);
        EXPECT_EQ(outcome.width, c.width);
        EXPECT_EQ(std::string(outcome.failedFile.GetString()), c.failedFile);
        EXPECT_EQ(t_sleeps, c.sleeps);
        EXPECT_FALSE(outcome.text.IsEmpty());
        EXPECT_EQ(m_fake.LiveInstances(), 0);
    }
}

}  // namespace
}  // namespace lvptest
