// The camera parameters dialog of the running program: its defaults, the
// integer checks of the get-settings command, and the three ways out.
#include "tests/app/ProgramDriver.h"

#include "dialogs/LiveViewPlayerDlgRes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace apptest;

// The parameter is the argument text that Program appends after the quoted path of the executable.
class MainWindowTest : public ::testing::TestWithParam<const wchar_t*> {};

// Command-line arguments are ignored: the same window either way.
TEST_P(MainWindowTest, ShowsTheDefaultsWithMpeg4SelectedAndFocusInTheIpBox) {
    Program program(L"saved", GetParam());
    HWND main = program.Main();
    ASSERT_NE(main, nullptr) << "main window not shown";

    EXPECT_EQ(ItemText(main, IDC_IP_ADDRESS), L"127.100.100.100");
    EXPECT_EQ(ItemText(main, IDC_CAMERA_NUMBER), L"214");
    EXPECT_EQ(ItemText(main, IDC_PORT), L"80");
    EXPECT_EQ(ItemText(main, IDC_USER_NAME), L"root");
    HWND password = GetDlgItem(main, IDC_PASSWORD);
    EXPECT_NE(Send(password, EM_GETPASSWORDCHAR), 0) << "the password is masked";
    // Comparing lengths keeps the password out of the failure output.
    EXPECT_EQ(Send(password, WM_GETTEXTLENGTH), static_cast<LRESULT>(strlen(LVP_DEFAULT_PASSWORD)));

    HWND list = GetDlgItem(main, IDC_STREAM_TYPE);
    EXPECT_EQ(Send(list, CB_GETCOUNT), 2);
    // The list index is also the number in the names of the saved files, so the order of the items
    // matters beyond this window.
    EXPECT_EQ(Send(list, CB_GETCURSEL), 1);
    EXPECT_EQ(Text(list), L"MPEG4");
    Send(list, CB_SETCURSEL, 0);
    EXPECT_EQ(Text(list), L"MJPEG") << "item 0";

    EXPECT_EQ(program.Focus(), GetDlgItem(main, IDC_IP_ADDRESS));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(main, IDC_GET_SETTINGS)));
    // The icons are not read here: under Wine 8, WM_GETICON and
    // WM_QUERYDRAGICON sent from another process answer 0 although the
    // program's own thread gets the icon (a Wine difference); the screenshots
    // show the icon in the caption.
    EXPECT_TRUE(GetWindowLongW(main, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    // Centred on the screen, as the template gives no position.
    RECT rect;
    // left + right is twice the window's horizontal centre, which equals the screen width when
    // centred: a window from 300 to 724 on a 1024 pixel screen sums to 1024. The tolerance of 4
    // lets the centre be 2 pixels off.
    GetWindowRect(main, &rect);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    EXPECT_NEAR(rect.left + rect.right, screenWidth, 4) << rect.left << ".." << rect.right;
}

INSTANTIATE_TEST_SUITE_P(Arguments, MainWindowTest, ::testing::Values(L"", L"/help -x 42 \"C:\\\\some file\""));

// Texts for the two number boxes. The camera text is invalid in each case; the port varies to show
// that it is not looked at.
struct BadIntegerCase {
    const char* name;
    const wchar_t* camera;
    const wchar_t* port;
};

class BadIntegerTest : public ::testing::TestWithParam<BadIntegerCase> {};

TEST_P(BadIntegerTest, OneMessageForTheCameraBoxWhichGetsFocusAndSelection) {
    const BadIntegerCase& c = GetParam();
    Program program;
    HWND main = program.Main();
    ASSERT_NE(main, nullptr);
    HWND camera = GetDlgItem(main, IDC_CAMERA_NUMBER);
    // WM_SETTEXT gets past the box's filter for typed characters, so texts such as "x12" reach the
    // check in the program.
    Send(camera, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.camera));
    Send(GetDlgItem(main, IDC_PORT), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.port));

    // Posted because the handler opens a message box and does not return until that is answered.
    PostMessageW(GetDlgItem(main, IDC_GET_SETTINGS), BM_CLICK, 0, 0);
    HWND box = program.WaitMessageBox();
    ASSERT_NE(box, nullptr) << "no message box";
    // 0xFFFF is the control id of the text in a standard message box.
    EXPECT_EQ(ItemText(box, 0xFFFF), L"Please enter an integer.");
    EXPECT_EQ(GetWindow(box, GW_OWNER), main);
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);

    // The program moves the focus after the box has closed, so the test has to wait for it.
    EXPECT_TRUE(Poll([&] { return program.Focus() == camera; })) << "focus not in the camera box";
    // EM_GETSEL packs the start into the low word and the end into the high word: "x12" fully
    // selected gives 0 and 3, an empty box 0 and 0.
    const LRESULT selection = Send(camera, EM_GETSEL);
    EXPECT_EQ(LOWORD(selection), 0);
    EXPECT_EQ(HIWORD(selection), wcslen(c.camera)) << "whole text selected";

    // The exchange stopped at the camera box: no second message (the port),
    // no run.
    EXPECT_FALSE(Poll([&] { return program.FindWindowNow(kAppTitle, L"#32770") != nullptr; }, 1500));
    EXPECT_EQ(program.FindWindowNow(kResultsCaption), nullptr);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(main, IDC_GET_SETTINGS)));
    EXPECT_EQ(ItemText(main, IDC_PORT), c.port) << "the port box is left as typed";
    // A log that was never created reads as an empty string, so this holds when the fake was not
    // used at all.
    EXPECT_TRUE(program.FakeLog().empty()) << program.FakeLog();
}

INSTANTIATE_TEST_SUITE_P(Cases, BadIntegerTest,
                         ::testing::Values(BadIntegerCase{"EmptyCamera", L"", L"80"},
                                           BadIntegerCase{"BothEmpty", L"", L""},
                                           BadIntegerCase{"CameraNotANumber", L"x12", L"80"},
                                           BadIntegerCase{"CameraSignOnly", L"-", L"oops"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NumberBoxTest, TypedLettersAreRefusedPastedTextIsKept) {
    Program program;
    HWND main = program.Main();
    ASSERT_NE(main, nullptr);
    HWND camera = GetDlgItem(main, IDC_CAMERA_NUMBER);
    // Selects the whole "214". The refused letter leaves both text and selection alone, so the
    // digit that follows replaces everything and leaves "7".
    Send(camera, EM_SETSEL, 0, -1);
    Send(camera, WM_CHAR, 'a', 1);
    EXPECT_EQ(Text(camera), L"214") << "a letter typed into a number box";
    Send(camera, WM_CHAR, '7', 1);
    EXPECT_EQ(Text(camera), L"7");
    // Paste selects the whole content first, so the "7" is replaced, not extended.
    ASSERT_TRUE(Paste(camera, L"12ab"));
    EXPECT_EQ(Text(camera), L"12ab") << "pasted text is not filtered";
}

// One way to leave the program. Both arguments are passed because the Escape case needs the
// focused window, which it gets from the program. The lambdas capture nothing and so convert to
// this plain function pointer.
struct ExitCase {
    const char* name;
    void (*leave)(HWND main, const Program& program);
};

class ExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitTest, EndsTheProgram) {
    Program program;
    HWND main = program.Main();
    ASSERT_NE(main, nullptr);
    GetParam().leave(main, program);
    // Must come before the exit code is read: until the process has ended, ExitCode returns
    // STILL_ACTIVE instead of 0.
    EXPECT_TRUE(program.WaitForExit()) << "the program is still running";
    EXPECT_EQ(program.ExitCode(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ExitTest,
    ::testing::Values(
        ExitCase{"ExitButton", [](HWND main, const Program&) { PostMessageW(GetDlgItem(main, IDCANCEL), BM_CLICK, 0, 0); }},
        ExitCase{"EscapeKey", [](HWND, const Program& program) { PostKey(program.Focus(), VK_ESCAPE); }},
        ExitCase{"CloseBox", [](HWND main, const Program&) { PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
