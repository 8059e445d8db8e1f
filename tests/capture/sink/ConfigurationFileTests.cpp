#include "capture/ConfigurationFile.h"

#include "SinkTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

struct NameCase {
    int camera, width, height, streamType;
    const char* mediaType;
    const char* sample;
};

TEST(ConfigurationFileNames, FormatsTheFourValuesInOrder) {
    // The two names of a row differ only in the "MT" before the type. Signs pass through
    // unchanged, so -1 and -2 join to "-1-2".
    const NameCase cases[] = {
        {214, 640, 480, 1, "214_640480_MT1.bin", "214_640480_1.bin"},
        {214, 640, 480, 0, "214_640480_MT0.bin", "214_640480_0.bin"},
        // Width and height run together: these two sizes name the same files.
        {12, 12, 3456, 0, "12_123456_MT0.bin", "12_123456_0.bin"},
        {12, 123, 456, 0, "12_123456_MT0.bin", "12_123456_0.bin"},
        {-5, 640, 480, 0, "-5_640480_MT0.bin", "-5_640480_0.bin"},
        {0, -1, -2, -3, "0_-1-2_MT-3.bin", "0_-1-2_-3.bin"},
        {2147483647, 0, 0, 1, "2147483647_00_MT1.bin", "2147483647_00_1.bin"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(MediaTypeFileName(c.camera, c.width, c.height, c.streamType).str(), c.mediaType)
            << c.camera << " " << c.width << "x" << c.height << " type " << c.streamType;
        EXPECT_EQ(SampleFileName(c.camera, c.width, c.height, c.streamType).str(), c.sample)
            << c.camera << " " << c.width << "x" << c.height << " type " << c.streamType;
    }
}

// Each test gets a new fixture object and so a directory of its own: files left by one test cannot
// affect the next.
class ConfigurationFileWrite : public ::testing::Test {
protected:
    ScratchDirectory m_dir;
};

TEST_F(ConfigurationFileWrite, WritesExactlyTheBufferAndReplacesLongerFiles) {
    const std::vector<unsigned char> first = Pattern(5000, 1);
    ASSERT_TRUE(WriteConfigurationFile("214_640480_1.bin", first.data(), 5000));
    EXPECT_EQ(ReadFileBytes("214_640480_1.bin"), first);

    // Shorter than the first buffer on purpose: without truncation, 4000 old bytes would remain
    // behind the 1000 new ones.
    const std::vector<unsigned char> second = Pattern(1000, 9);
    ASSERT_TRUE(WriteConfigurationFile("214_640480_1.bin", second.data(), 1000));
    EXPECT_EQ(ReadFileBytes("214_640480_1.bin"), second) << "truncated, never appended to";

    ASSERT_TRUE(WriteConfigurationFile("214_640480_1.bin", nullptr, 0));
    // Existence is checked separately because ReadFileBytes returns an empty vector for a missing
    // file too.
    ASSERT_TRUE(FileExists("214_640480_1.bin"));
    EXPECT_TRUE(ReadFileBytes("214_640480_1.bin").empty());
}

TEST_F(ConfigurationFileWrite, ReadOnlyFileOfThatNameIsReportedAndKept) {
    if (!ReadOnlyFilesAreRefused())
        GTEST_SKIP() << "Wine run by root writes read-only files (Windows refuses); see NameTakenByADirectory";
    const std::vector<unsigned char> old = Pattern(10, 3);
    WriteFileBytes("1_11_0.bin", old);
    ASSERT_TRUE(SetFileAttributesA("1_11_0.bin", FILE_ATTRIBUTE_READONLY));

    const std::vector<unsigned char> data = Pattern(100, 4);
    ConfigurationFileFailure failure;
    EXPECT_FALSE(WriteConfigurationFile("1_11_0.bin", data.data(), 100, &failure));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(failure.busyHere);
    EXPECT_TRUE(failure.earlierFileKept);
    EXPECT_EQ(ReadFileBytes("1_11_0.bin"), old);
}

// A name that cannot be created on Windows and under Wine alike, whoever runs it.
TEST_F(ConfigurationFileWrite, NameTakenByADirectoryIsReported) {
    ASSERT_TRUE(CreateDirectoryA("1_11_MT0.bin", nullptr));
    const std::vector<unsigned char> data = Pattern(100, 4);
    ConfigurationFileFailure failure;
    EXPECT_FALSE(WriteConfigurationFile("1_11_MT0.bin", data.data(), 100, &failure));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(failure.busyHere);
    EXPECT_FALSE(failure.earlierFileKept) << "a directory is no earlier file";
    EXPECT_TRUE(GetFileAttributesA("1_11_MT0.bin") & FILE_ATTRIBUTE_DIRECTORY);
}

// A handle that is not one of our writers' is somebody else's, whatever the
// access and sharing it was opened with.
TEST_F(ConfigurationFileWrite, FileHeldOpenElsewhereIsAFailureThatKeepsTheFile) {
    const struct { const char* name; DWORD access; DWORD share; } holders[] = {
        {"reader without sharing", GENERIC_READ, 0},
        {"writer without sharing", GENERIC_WRITE, 0},
        {"reader sharing reads and writes", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    for (const auto& h : holders) {
        SCOPED_TRACE(h.name);
        const std::vector<unsigned char> old = Pattern(10, 3);
        WriteFileBytes("1_11_0.bin", old);
        HANDLE held = CreateFileA("1_11_0.bin", h.access, h.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);

        const std::vector<unsigned char> data = Pattern(100, 4);
        ConfigurationFileFailure failure;
        EXPECT_FALSE(WriteConfigurationFile("1_11_0.bin", data.data(), 100, &failure));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(failure.busyHere);
        EXPECT_TRUE(failure.earlierFileKept);
        CloseHandle(held);
        EXPECT_EQ(ReadFileBytes("1_11_0.bin"), old);
    }
}

// Writers of this process racing on one name: each either writes the whole
// buffer or finds the file open by another of them, never a failure of its
// own; the file ends as one whole buffer.
TEST_F(ConfigurationFileWrite, WritersOfThisProcessOnOneNameAreBusyNeverFailed) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 20;
    constexpr size_t kSize = 1024 * 1024;
    std::atomic<int> written{0}, busy{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::vector<unsigned char> data(kSize, static_cast<unsigned char>('a' + t));
            for (int round = 0; round < kRounds; ++round) {
                ConfigurationFileFailure failure;
                if (WriteConfigurationFile("3_11_1.bin", data.data(), kSize, &failure)) ++written;
                else if (failure.busyHere && GetLastError() == ERROR_SHARING_VIOLATION && !failure.earlierFileKept) ++busy;
                else ++failed;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(written, 0);
    std::printf("writers on one name: %d written, %d busy\n", written.load(), busy.load());
    const std::vector<unsigned char> file = ReadFileBytes("3_11_1.bin");
    ASSERT_EQ(file.size(), kSize);
    EXPECT_EQ(std::vector<unsigned char>(kSize, file[0]), file);
}

TEST_F(ConfigurationFileWrite, FailedWriteLeavesNoPartialFile) {
    // A buffer whose second page cannot be read: the write fails part way.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const DWORD page = system.dwPageSize;
    auto* base = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));

    WriteFileBytes("7_11_1.bin", Pattern(10, 3));
    ConfigurationFileFailure failure;
    EXPECT_FALSE(WriteConfigurationFile("7_11_1.bin", base, 2 * page, &failure));
    EXPECT_FALSE(failure.busyHere);
    EXPECT_FALSE(failure.earlierFileKept) << "the create replaced it";
    EXPECT_FALSE(FileExists("7_11_1.bin"));
    VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace
