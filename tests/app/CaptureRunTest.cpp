// Capture runs started from the camera parameters dialog of the running
// program, against the registered fake media parser (fake/).
#include "tests/app/ProgramDriver.h"

#include "dialogs/LiveViewDlgRes.h"
#include "dialogs/LiveViewPlayerDlgRes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace apptest;

// Windows copies WM_SETTEXT strings between processes, so a pointer into the test's own memory
// works here. The text replaces the whole content and does not pass the filter for typed
// characters.
void SetText(HWND window, const wchar_t* text) { Send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }

// Counts matches, overlapping ones included, because the search resumes one character after each
// hit: "aa" is found twice in "aaa". Callers end the pattern with "\n", so "user root\n" does not
// match a line that goes on after "root".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The saved files are compared with these arrays byte for byte, so both must equal what the fake
// component delivers. The zero bytes inside them make a write that stops at a zero fail.
const std::vector<BYTE> kFakeMediaType = {'M', 'T', 0x00, 0x01, 0x02, 0xFF};
const std::vector<BYTE> kFakeSample = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9};

class CaptureRunTest : public ::testing::Test {
protected:
    // Registered before the test body and unregistered after it. The Program is a local of the
    // body, so it has already ended when the registration is taken away.
    FakeComponent m_component;
};

// Closes the results window and checks the state the main window is left in.
void CloseResultsAndExpectDone(HWND main, HWND results) {
    // The click is posted, so the call returns at once and the closing can be watched from here.
    PostMessageW(GetDlgItem(results, IDC_EXIT), BM_CLICK, 0, 0);
    // A failed ASSERT leaves this helper only; the calling test goes on with its next statement.
    ASSERT_TRUE(Poll([&] { return !IsWindow(results); })) << "results window still open";
    // Polled separately, as the main window's thread goes on with its own work after the results
    // window is destroyed.
    EXPECT_TRUE(Poll([&] { return !IsWindowVisible(GetDlgItem(main, IDC_GET_SETTINGS)); }))
        << "get-settings button still visible";
    EXPECT_TRUE(IsWindowEnabled(main));
}

// Enter in an edit box after the run: the hidden default button's command
// still arrives, and must do nothing.
void ExpectEnterDoesNothing(const Program& program, HWND main) {
    // A second run would append lines to the fake's log, so an unchanged log shows that the
    // component was not touched.
    const std::string logBefore = program.FakeLog();
    PostKey(GetDlgItem(main, IDC_IP_ADDRESS), VK_RETURN);
    // This waits for something that must not happen, so a passing test spends the full 2 seconds
    // here.
    EXPECT_FALSE(Poll([&] { return program.FindWindowNow(kResultsCaption) || program.FindWindowNow(kAppTitle); }, 2000))
        << "a second run or a message";
    EXPECT_EQ(program.FakeLog(), logBefore) << "the media parser was used again";
}

TEST_F(CaptureRunTest, ButtonRunsWithTheEditedValuesThenHidesAndStaysDone) {
    Program program(L"saved");
    HWND main = program.Main();
    ASSERT_NE(main, nullptr);
    // Pasting gets letters into a box that refuses them when typed. The run uses the leading
    // digits: "12ab" becomes 12, and "0080" in the port box becomes 80.
    ASSERT_TRUE(Paste(GetDlgItem(main, IDC_CAMERA_NUMBER), L"12ab"));
    SetText(GetDlgItem(main, IDC_PORT), L"0080");

    // Posted, not sent: the command handler runs the capture and then the results window, so a
    // sent click would block the test until its time limit.
    PostMessageW(GetDlgItem(main, IDC_GET_SETTINGS), BM_CLICK, 0, 0);
    HWND results = program.WaitWindow(kResultsCaption, nullptr, 30000);
    ASSERT_NE(results, nullptr) << "no results window";
    // The file names join the camera number, the resolution without its "x", and the stream's
    // index in the list: 12, 640 x 480 and MPEG4 (item 1) give 12_640480_MT1.bin for the media
    // type and 12_640480_1.bin for the sample.
    EXPECT_EQ(ItemText(results, IDC_RESULT_TEXT),
              L"Файлы конфигураций для камеры Axis 12 IP:127.100.100.100 при разрешении 640 x 480 поток MPEG4 были "
              L"сохранены. (12_640480_MT1.bin  12_640480_1.bin)");
    EXPECT_FALSE(IsWindowEnabled(main)) << "the owner is disabled while the results window runs";
    // Written back before the run: the values as they were used.
    EXPECT_EQ(ItemText(main, IDC_CAMERA_NUMBER), L"12");
    EXPECT_EQ(ItemText(main, IDC_PORT), L"80");

    EXPECT_EQ(program.FileBytes(L"12_640480_MT1.bin"), kFakeMediaType);
    EXPECT_EQ(program.FileBytes(L"12_640480_1.bin"), kFakeSample);
    const std::string log = program.FakeLog();
    EXPECT_EQ(Count(log, "create MTA\n"), 1u) << "created once, on a thread of the multithreaded apartment\n" << log;
    EXPECT_EQ(Count(log, "url axrtpu://127.100.100.100:80/mpeg4/1/media.amp\n"), 1u) << log;
    EXPECT_EQ(Count(log, "user root\n"), 1u) << log;
    // The fake logs just the length of the password, so the text itself appears neither in the log
    // nor in a failure message.
    EXPECT_EQ(Count(log, "password length " + std::to_string(strlen(LVP_DEFAULT_PASSWORD)) + "\n"), 1u) << log;
    EXPECT_EQ(Count(log, "sample delivered\n"), 1u) << log;

    CloseResultsAndExpectDone(main, results);
    EXPECT_EQ(ItemText(main, IDC_IP_ADDRESS), L"127.100.100.100");
    EXPECT_EQ(ItemText(main, IDC_CAMERA_NUMBER), L"12");
    EXPECT_EQ(ItemText(main, IDC_PORT), L"80");
    EXPECT_EQ(ItemText(main, IDC_USER_NAME), L"root");
    EXPECT_EQ(Text(GetDlgItem(main, IDC_STREAM_TYPE)), L"MPEG4");
    ExpectEnterDoesNothing(program, main);

    PostMessageW(GetDlgItem(main, IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_TRUE(program.WaitForExit());
    // Read after the exit, because the line is written when the program lets go of the component,
    // which may be as late as its shutdown.
    EXPECT_EQ(Count(program.FakeLog(), "destroy\n"), 1u) << "the component is released\n" << program.FakeLog();
}

TEST_F(CaptureRunTest, EnterInAnEditBoxRunsAnMjpegCapture) {
    Program program(L"saved");
    HWND main = program.Main();
    ASSERT_NE(main, nullptr);
    // CB_SETCURSEL sends the dialog no selection notification, so this also shows that the program
    // reads the list when the command runs.
    Send(GetDlgItem(main, IDC_STREAM_TYPE), CB_SETCURSEL, 0);
    SetText(GetDlgItem(main, IDC_USER_NAME), L"operator");

    // The key goes to the edit box; the dialog's message loop turns it into the command of the
    // default button.
    PostKey(GetDlgItem(main, IDC_USER_NAME), VK_RETURN);
    HWND results = program.WaitWindow(kResultsCaption, nullptr, 30000);
    ASSERT_NE(results, nullptr) << "Enter did not send get-settings";
    EXPECT_EQ(ItemText(results, IDC_RESULT_TEXT),
              L"Файлы конфигураций для камеры Axis 214 IP:127.100.100.100 при разрешении 640 x 480 поток MJPEG были "
              L"сохранены. (214_640480_MT0.bin  214_640480_0.bin)");
    const std::string log = program.FakeLog();
    // Item 0 selects another scheme and path, and this address has no port part although the port
    // box still holds 80.
    EXPECT_EQ(Count(log, "url axmphttp://127.100.100.100/mjpg/1/video.mjpg\n"), 1u) << log;
    EXPECT_EQ(Count(log, "user operator\n"), 1u) << log;
    EXPECT_TRUE(program.HasFile(L"214_640480_MT0.bin"));
    EXPECT_TRUE(program.HasFile(L"214_640480_0.bin"));

    CloseResultsAndExpectDone(main, results);
    ExpectEnterDoesNothing(program, main);
}

struct FailedRunCase {
    const char* name;
    bool registered;  // the fake registered (and refusing to connect), or no component at all
};

// Has no component member, unlike CaptureRunTest, because each case sets up its own registry state
// in the body.
class FailedRunTest : public ::testing::TestWithParam<FailedRunCase> {};

TEST_P(FailedRunTest, ShowsTheConnectionMessageAndHidesTheButton) {
    // One of the two pointers is filled. Both are declared before the Program so that they are
    // destroyed after it, and the registry is restored when the program has ended.
    std::unique_ptr<FakeComponent> fake;
    std::unique_ptr<NoComponent> none;
    if (GetParam().registered)
        fake = std::make_unique<FakeComponent>();
    else
        none = std::make_unique<NoComponent>();
    // The script matters to the registered case; with no component there is nothing to read it.
    Program program(L"connect-fails");
    HWND main = program.Main();
    ASSERT_NE(main, nullptr);

    PostMessageW(GetDlgItem(main, IDC_GET_SETTINGS), BM_CLICK, 0, 0);
    HWND results = program.WaitWindow(kResultsCaption, nullptr, 30000);
    ASSERT_NE(results, nullptr);
    // Both causes must lead to this same text: a component that cannot be created is reported just
    // like a refused connection.
    EXPECT_EQ(ItemText(results, IDC_RESULT_TEXT),
              L"Файлы конфигураций для камеры Axis 214 IP:127.100.100.100 не были сохранены. причина - невозможно "
              L"подключиться к камере, проверте возможно камера не доступна.");
    EXPECT_FALSE(program.HasFile(L"214_640480_MT1.bin"));
    CloseResultsAndExpectDone(main, results);
    ExpectEnterDoesNothing(program, main);
}

// The last argument names each case after its `name` field, which therefore has to be unique and
// made of characters valid in a test name.
INSTANTIATE_TEST_SUITE_P(Cases, FailedRunTest,
                         ::testing::Values(FailedRunCase{"ConnectRaises", true}, FailedRunCase{"NotRegistered", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
