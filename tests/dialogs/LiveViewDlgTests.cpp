// The results dialog run for real: DoModal on the test's thread, the fake
// media parser behind the client, a watcher thread that reads what the window
// shows and closes it. The wait's sleeps go through the dialog's seam, so no
// test spends real time waiting.
#include "dialogs/LiveViewDlg.h"

#include "framework/Exceptions.h"
#include "mediaparser/MediaParserIds.h"
#include "tests/framework/windows/WindowDriver.h"
#include "tests/support/FakeMediaParser.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using lvptest::FakeEvent;
using lvptest::FakeMediaParser;
using lvptest::FireAt;
namespace gui = lvptest::gui;

// Serves twice: the watcher finds the window by this caption, and the template test compares it
// with the compiled resource. If the dialog's title changes and this does not, the runs report
// that no window was found.
const std::wstring kCaption = L"Результаты выполнения запроса";

// The dialog's text is compared with these strings whole, so the two spaces between the file names
// and the final stops count. The digit before .bin follows the stream type: 0 for MJPEG, 1 for
// MPEG4.
const std::wstring kSavedMjpeg214 =
    L"Файлы конфигураций для камеры Axis 214 IP:127.0.0.1 при разрешении 640 x 480 поток MJPEG были сохранены. "
    L"(214_640480_MT0.bin  214_640480_0.bin)";
const std::wstring kSavedMpeg4214 =
    L"Файлы конфигураций для камеры Axis 214 IP:127.0.0.1 при разрешении 640 x 480 поток MPEG4 были сохранены. "
    L"(214_640480_MT1.bin  214_640480_1.bin)";
const std::wstring kConnection214 =
    L"Файлы конфигураций для камеры Axis 214 IP:127.0.0.1 не были сохранены. причина - невозможно подключиться к "
    L"камере, проверте возможно камера не доступна.";
// The status goes in as decimal digits: ErrorMessage(2) ends in "ошибка 2.". The cases below
// expect 0 when neither a sample nor an error came, and 2 after a recognised error.
std::wstring ErrorMessage(int status) {
    return L"Файлы конфигураций для камеры Axis 214 IP:127.0.0.1 не были сохранены. причина - ошибка " +
           std::to_wstring(status) + L".";
}
std::wstring WriteFailed(const std::wstring& file) {
    return L"Файлы конфигураций для камеры Axis 214 IP:127.0.0.1 не были сохранены. причина - не удалось записать "
           L"файл " + file + L".";
}
// Expected where a file of that name was already there and stays there. A directory in the way
// gives the plain WriteFailed text instead.
std::wstring WriteFailedEarlierKept(const std::wstring& file) {
    return L"Файлы конфигураций для камеры Axis 214 IP:127.0.0.1 не были сохранены. причина - не удалось записать "
           L"файл " + file + L" (в папке остался прежний файл с этим именем).";
}

const HRESULT kRecognisedError = mediaparser::kRecognisedErrors[0];

// The bytes open and close with the JPEG start and end markers. The MPEG4 cases send the same
// sample, so what they check is the message and the wait, not the picture format.
FakeEvent UsableSample() { return FakeEvent::VideoSample(0, {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9}); }

// The sleep seam: counts, remembers what it was asked for, runs a test's
// action at a chosen sleep and notes whether the window was visible meanwhile.
struct SleepRecord {
    // Raised before onSleep is called, so the first sleep is number 1 and a full wait ends with
    // number 1000.
    int count = 0;
    bool otherDuration = false;
    bool windowVisible = false;
    // Set when a sleep finds the dialog without a window handle. Together with windowVisible it
    // pins the wait to the time when the window exists but is still hidden.
    bool windowMissing = false;
    std::function<void(int)> onSleep;
    // Not owned. Prepare points it at the current dialog and TearDown clears it; between two cases
    // it is stale, which does no harm because nothing sleeps then.
    CLiveViewDlg* dialog = nullptr;
};
// Global because the sleep function receives just a duration, with no way to hand it the running
// test.
SleepRecord g_sleep;

// Returns at once, so a full wait of 1000 sleeps of 100 ms, 100 s in real use, passes almost
// instantly. The window is looked at before the test's action runs, so that action cannot affect
// what is noted for its own sleep.
void CountingSleep(DWORD milliseconds) {
    ++g_sleep.count;
    if (milliseconds != 100) g_sleep.otherDuration = true;
    if (g_sleep.dialog) {
        if (!g_sleep.dialog->m_hWnd) g_sleep.windowMissing = true;
        else if (IsWindowVisible(g_sleep.dialog->m_hWnd)) g_sleep.windowVisible = true;
    }
    if (g_sleep.onSleep) g_sleep.onSleep(g_sleep.count);
}

// The watcher thread fills in found and text, the test's thread fills in result. When found is
// false the text was never read, so an empty text means something only after found has been
// checked.
struct Shown {
    bool found = false;        // the window became visible
    std::wstring text;         // the result text, when it did
    INT_PTR result = 0;        // DoModal
};

using Closer = std::function<void(HWND dialog)>;
void ClickExit(HWND dialog) { gui::Click(dialog, IDC_EXIT); }

class LiveViewDlgTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running. The sleep record is emptied before
    // the counting sleep is installed, so no action from an earlier test can fire.
    void SetUp() override {
        ASSERT_TRUE(m_directory.ok());
        m_registration = std::make_unique<lvptest::FakeMediaParserRegistration>(m_fake);
        ASSERT_TRUE(m_registration->ok()) << std::hex << m_registration->registerResult();
        g_sleep = SleepRecord{};
        m_previousSleep = CLiveViewDlg::SetSleepFunction(&CountingSleep);
    }
    void TearDown() override {
        CLiveViewDlg::SetSleepFunction(m_previousSleep);
        g_sleep = SleepRecord{};
    }

    static void Prepare(CLiveViewDlg& dialog, int streamType) {
        dialog.SetIPAddress("127.0.0.1");
        dialog.m_nCameraNumber = 214;
        dialog.m_nStreamType = streamType;
        dialog.m_nPort = 80;
        dialog.SetUserName("root");
        dialog.SetPassword("pw");
        g_sleep.dialog = &dialog;
    }

    // Runs the dialog; once it is visible, reads the result text and closes it.
    static Shown Run(CLiveViewDlg& dialog, const Closer& close = ClickExit) {
        // DoModal blocks the test's thread until someone closes the window, so the reading and
        // closing happen on the watcher's thread. The inner braces end the watcher before shown is
        // returned, since its lambda writes to shown by reference.
        Shown shown;
        {
            gui::Watcher watcher([&](DWORD ui) {
                HWND window = gui::WaitForDialog(ui, kCaption);
                if (!window) {
                    // Without this a window that never appears would leave DoModal waiting for
                    // ever. Cancelling lets the test go on and fail on found being false.
                    gui::Watcher::CancelAll(ui);
                    return;
                }
                shown.found = true;
                // Read before closing: once the dialog ends, its text control is gone.
                shown.text = gui::ItemText(window, IDC_RESULT_TEXT);
                close(window);
            });
            shown.result = dialog.DoModal();
        }
        return shown;
    }

    // Members are destroyed in reverse order, so the registration, which was built on this fake,
    // goes away before the fake does.
    FakeMediaParser m_fake;
    std::unique_ptr<lvptest::FakeMediaParserRegistration> m_registration;
    lvptest::TempWorkingDirectory m_directory;
    CLiveViewDlg::SleepFunction m_previousSleep = nullptr;
};

// One line per row of the message table and per edge of the wait.
struct RunCase {
    const char* name;
    int streamType;
    // Sets up the fake for one case. It runs after the loop has put the fake back to its quiet
    // state, so a script names only what differs from that.
    std::function<void(FakeMediaParser&)> script;
    std::vector<std::string> directoriesInTheWay;  // names no file can be written to
    std::vector<std::string> heldOpen;             // earlier files another program holds open, no sharing
    // Runs at the n-th sleep (the dialog and the fake at hand).
    std::function<void(int sleep, CLiveViewDlg&, FakeMediaParser&)> onSleep;
    std::wstring expected;
    // An exact count. 0 means the outcome was known when the wait would have begun, 1000 that the
    // wait ran to its end, and a number between them that something at that sleep ended it.
    int expectedSleeps;
};

// The table fixes which outcome wins. A saved sample beats a failed start, a file that was not
// written beats a recognised error, and with neither a sample nor a file failure the status number
// is shown after the full wait.
TEST_F(LiveViewDlgTest, EachOutcomeShowsItsMessageAfterTheWaitItNeeds) {
    auto sampleDuringStart = [](FakeMediaParser& f) {
        f.fireAt = FireAt::DuringStart;
        f.events = {UsableSample()};
    };
    auto nothing = [](FakeMediaParser&) {};
    const RunCase cases[] = {
        {"MJPEG sample saved before Start returns: no sleep", 0, sampleDuringStart, {}, {}, nullptr, kSavedMjpeg214, 0},
        {"MPEG4 sample saved before Start returns", 1, sampleDuringStart, {}, {}, nullptr, kSavedMpeg4214, 0},
        // The client refuses other stream types before it connects, so the
        // dialog's own stream type changes once the capture is under way.
        {"saved with stream type 2: the text stays empty", 0, nothing, {}, {},
         [](int n, CLiveViewDlg& d, FakeMediaParser& f) {
             // One sleep and an empty text are expected together: the saved sample ends the wait
             // even though no message belongs to stream type 2.
             if (n == 1) {
                 d.m_request.streamType = 2;
                 f.FireNow({UsableSample()});
             }
         },
         L"", 1},
        {"saved although Start failed: saved message", 0,
         [](FakeMediaParser& f) {
             // A raising start fires nothing, so the sample comes with the connect.
             f.fireAt = FireAt::DuringConnect;
             f.events = {UsableSample()};
             f.Raise(mediaparser::kDispStart, L"start refused");
         },
         {}, {}, nullptr, kSavedMjpeg214, 0},
        {"media parser cannot be created: connection message at once", 0,
         [](FakeMediaParser& f) { f.createResult = REGDB_E_CLASSNOTREG; }, {}, {}, nullptr, kConnection214, 0},
        {"no sample, no error: 1000 sleeps, error 0", 1, nothing, {}, {}, nullptr, ErrorMessage(0), 1000},
        {"an early recognised error does not shorten the wait: error 2", 0,
         [](FakeMediaParser& f) {
             f.fireAt = FireAt::DuringStart;
             f.events = {FakeEvent::Error(kRecognisedError)};
         },
         {}, {}, nullptr, ErrorMessage(2), 1000},
        {"flag raised during the last sleep: saved message", 0, nothing, {}, {},
         [](int n, CLiveViewDlg&, FakeMediaParser& f) {
             // The sample comes inside the last sleep, so the dialog has to look at the flag once
             // more after it. Without that last look the text would be error 0.
             if (n == 1000) f.FireNow({UsableSample()});
         },
         kSavedMjpeg214, 1000},
        // A file that cannot be written ends the wait at once: the media-type
        // file's as Start returns, a sample file's when its write fails.
        {"media-type file not written: its name instead of the saved message", 0, sampleDuringStart,
         {"214_640480_MT0.bin"}, {}, nullptr, WriteFailed(L"214_640480_MT0.bin"), 0},
        {"sample file not written: its name at once", 0, sampleDuringStart, {"214_640480_0.bin"}, {}, nullptr,
         WriteFailed(L"214_640480_0.bin"), 0},
        {"media-type file not written, no sample: its name at once, not error 0", 0, nothing,
         {"214_640480_MT0.bin"}, {}, nullptr, WriteFailed(L"214_640480_MT0.bin"), 0},
        {"media-type file not written, a recognised error, no sample: its name at once", 1,
         [](FakeMediaParser& f) {
             f.fireAt = FireAt::DuringStart;
             f.events = {FakeEvent::Error(kRecognisedError)};
         },
         {"214_640480_MT1.bin"}, {}, nullptr, WriteFailed(L"214_640480_MT1.bin"), 0},
        {"neither written: the media-type file is named", 1, sampleDuringStart,
         {"214_640480_MT1.bin", "214_640480_1.bin"}, {}, nullptr, WriteFailed(L"214_640480_MT1.bin"), 0},
        {"a sample failing in the middle of the wait ends it after that sleep", 1, nothing, {"214_640480_1.bin"},
         {}, [](int n, CLiveViewDlg&, FakeMediaParser& f) {
             if (n == 7) f.FireNow({UsableSample()});
         },
         WriteFailed(L"214_640480_1.bin"), 7},
        {"an error event and no file failure: the wait runs on", 1, nothing, {}, {},
         [](int n, CLiveViewDlg&, FakeMediaParser& f) {
             // The counterpart of the case before it: the same sleep number, but an error event
             // instead of a failed write, so the count goes on from 7 to 1000.
             if (n == 7) f.FireNow({FakeEvent::Error(kRecognisedError)});
         },
         ErrorMessage(2), 1000},
        // An image viewer showing the last capture holds its sample file.
        {"sample file held open by another program: its name at once, the earlier file said", 0,
         sampleDuringStart, {}, {"214_640480_0.bin"}, nullptr, WriteFailedEarlierKept(L"214_640480_0.bin"), 0},
        {"media-type file held open: its name at once, the earlier file said", 1, nothing, {},
         {"214_640480_MT1.bin"}, nullptr, WriteFailedEarlierKept(L"214_640480_MT1.bin"), 0},
        {"sample file held open, found during the wait", 1, nothing, {}, {"214_640480_1.bin"},
         [](int n, CLiveViewDlg&, FakeMediaParser& f) {
             if (n == 3) f.FireNow({UsableSample()});
         },
         WriteFailedEarlierKept(L"214_640480_1.bin"), 3},
        // The first sample is saved; the second finds its name taken by a
        // directory, fails, and leaves no sample file behind.
        {"a later sample not written: the sample file is named", 0, nothing, {}, {},
         [](int n, CLiveViewDlg&, FakeMediaParser& f) {
             if (n != 1) return;
             f.FireNow({UsableSample()});
             // The first sample's file has to go before a directory can take its name. The
             // directory is removed again in the same action, because the cleanup before the next
             // case deletes files and cannot remove a directory.
             DeleteFileA("214_640480_0.bin");
             CreateDirectoryA("214_640480_0.bin", nullptr);
             f.FireNow({UsableSample()});
             RemoveDirectoryA("214_640480_0.bin");
         },
         WriteFailed(L"214_640480_0.bin"), 1},
        {"a failed sample made good by a later one: saved message", 1, nothing, {}, {},
         [](int n, CLiveViewDlg&, FakeMediaParser& f) {
             // Failure and success both happen within sleep 1, so the dialog finds just the final
             // state when it looks again. A failure that stuck would show the write message here.
             if (n != 1) return;
             CreateDirectoryA("214_640480_1.bin", nullptr);
             f.FireNow({UsableSample()});
             RemoveDirectoryA("214_640480_1.bin");
             f.FireNow({UsableSample()});
         },
         kSavedMpeg4214, 1},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fake, so failures, events, firing time and creation result are reset
        // before the script runs. Left in place, a refused start or creation would carry over into
        // the next case.
        m_fake.ClearFailures();
        m_fake.events.clear();
        m_fake.fireAt = FireAt::Never;
        m_fake.createResult = S_OK;
        c.script(m_fake);
        // Files from the case before are removed because an existing file changes the outcome: a
        // failed write would then be reported with the note about the earlier file.
        for (const std::string& name : lvptest::FilesIn()) DeleteFileA(name.c_str());
        for (const std::string& name : c.directoriesInTheWay) ASSERT_TRUE(CreateDirectoryA(name.c_str(), nullptr));
        std::vector<HANDLE> held;
        for (const std::string& name : c.heldOpen) {
            // Share mode 0 makes other attempts to open the file fail while this handle is open.
            // The bytes written next are what the check after the run looks for, to show that the
            // failed write left the old content alone.
            HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(file, "earlier", 7, &written, nullptr));
            held.push_back(file);
        }
        {
            CLiveViewDlg dialog;
            Prepare(dialog, c.streamType);
            g_sleep.count = 0;
            g_sleep.windowVisible = g_sleep.windowMissing = g_sleep.otherDuration = false;
            // The lambda holds the case and the dialog by reference, so it is cleared again before
            // this scope destroys the dialog.
            if (c.onSleep) g_sleep.onSleep = [&](int n) { c.onSleep(n, dialog, m_fake); };
            else g_sleep.onSleep = nullptr;

            const Shown shown = Run(dialog);

            ASSERT_TRUE(shown.found);
            EXPECT_EQ(shown.text, c.expected);
            EXPECT_EQ(shown.result, IDCANCEL);
            EXPECT_EQ(g_sleep.count, c.expectedSleeps);
            EXPECT_FALSE(g_sleep.otherDuration) << "every sleep is 100 ms";
            EXPECT_FALSE(g_sleep.windowVisible) << "the window shows only after the run";
            EXPECT_FALSE(g_sleep.windowMissing);
            // Stop and Teardown whatever happened.
            EXPECT_EQ(dialog.m_client.m_pEvents, nullptr);
            // Checked while the dialog object is still alive, so the component must have been
            // released by the run itself and not by a destructor.
            EXPECT_EQ(m_fake.LiveInstances(), 0);
            g_sleep.onSleep = nullptr;
        }
        // Closed before the files are read back, since the handles share nothing and the read
        // would fail.
        for (HANDLE file : held) CloseHandle(file);
        for (const std::string& name : c.heldOpen) {
            EXPECT_EQ(lvptest::ReadFileBytes(name), (std::vector<BYTE>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}))
                << name << ": the earlier file is there as it was";
        }
        for (const std::string& name : c.directoriesInTheWay) RemoveDirectoryA(name.c_str());
    }
}

TEST_F(LiveViewDlgTest, SavedRunStopsTheComponentAndLeavesBothFiles) {
    m_fake.fireAt = FireAt::AfterStart;
    m_fake.events = {UsableSample()};
    CLiveViewDlg dialog;
    Prepare(dialog, 0);
    // The sample arrives on the fake's thread while the dialog sleeps.
    g_sleep.onSleep = [](int) { Sleep(5); };
    const Shown shown = Run(dialog);
    EXPECT_EQ(shown.text, kSavedMjpeg214);
    // No exact count is possible, because the sample's arrival depends on thread timing.
    EXPECT_GE(g_sleep.count, 1);
    EXPECT_TRUE(lvptest::FileExists("214_640480_MT0.bin"));
    EXPECT_TRUE(lvptest::FileExists("214_640480_0.bin"));
    const std::string log = m_fake.LogText();
    EXPECT_NE(log.find("invoke 3"), std::string::npos) << log;
    EXPECT_NE(log.find("invoke 4"), std::string::npos) << log;
    EXPECT_NE(log.find("unadvise"), std::string::npos) << log;
}

TEST_F(LiveViewDlgTest, SecondRunOnTheSameObjectShowsTheConnectionMessageAtOnce) {
    m_fake.fireAt = FireAt::DuringStart;
    m_fake.events = {UsableSample()};
    CLiveViewDlg dialog;
    Prepare(dialog, 0);
    EXPECT_EQ(Run(dialog).text, kSavedMjpeg214);

    m_fake.ClearLog();
    const Shown second = Run(dialog);
    EXPECT_TRUE(second.found);
    EXPECT_EQ(second.text, kConnection214);
    // The counter is not reset between the runs, so this covers both: the first had its sample
    // during the start, the second never reached the wait.
    EXPECT_EQ(g_sleep.count, 0);
    EXPECT_EQ(m_fake.LogText(), "") << "a spent client calls no component";
}

TEST_F(LiveViewDlgTest, RefreshMessageShowsTheCurrentTextAgainAndReturnsZero) {
    m_fake.createResult = REGDB_E_CLASSNOTREG;
    CLiveViewDlg dialog;
    Prepare(dialog, 0);
    // Starts at -1 so that the 0 expected below can come only from the message's answer.
    LRESULT refreshResult = -1;
    std::wstring overwritten, refreshed;
    Run(dialog, [&](HWND window) {
        // The control is overwritten from outside and read back first. Otherwise a refresh that
        // does nothing would pass, because the right text was there all along.
        SetDlgItemTextW(window, IDC_RESULT_TEXT, L"something else");
        overwritten = gui::ItemText(window, IDC_RESULT_TEXT);
        refreshResult = SendMessageW(window, WM_USER + 1, 12, 34);
        refreshed = gui::ItemText(window, IDC_RESULT_TEXT);
        ClickExit(window);
    });
    EXPECT_EQ(overwritten, L"something else");
    EXPECT_EQ(refreshResult, 0);
    EXPECT_EQ(refreshed, kConnection214);
}

TEST_F(LiveViewDlgTest, ExitButtonEscapeAndCloseBoxAllEndWithCancel) {
    m_fake.createResult = REGDB_E_CLASSNOTREG;
    // The Escape keys are posted, not sent: a modal loop translates keys as it takes them from the
    // queue, and a sent message bypasses that. In 0x00010001 the low word is a repeat count of 1
    // and the next byte is scan code 1, the Escape key.
    const std::pair<const char*, Closer> closers[] = {
        {"exit button clicked", ClickExit},
        {"exit button command", [](HWND w) { SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDC_EXIT, BN_CLICKED),
                                                          reinterpret_cast<LPARAM>(GetDlgItem(w, IDC_EXIT))); }},
        {"Escape key", [](HWND w) { PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0x00010001); }},
        {"Escape key at the button", [](HWND w) { PostMessageW(GetDlgItem(w, IDC_EXIT), WM_KEYDOWN, VK_ESCAPE, 0x00010001); }},
        {"WM_CLOSE", [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }},
        {"close box (SC_CLOSE)", [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    // One object serves all the runs, so each way of closing must also leave it fit for another
    // DoModal; the null window handle is checked after each.
    CLiveViewDlg dialog;
    Prepare(dialog, 0);
    for (const auto& [name, close] : closers) {
        SCOPED_TRACE(name);
        const Shown shown = Run(dialog, close);
        EXPECT_TRUE(shown.found);
        EXPECT_EQ(shown.result, IDCANCEL);
        EXPECT_EQ(dialog.m_hWnd, nullptr);
    }
}

// A property write that fails with a plain HRESULT is not the client's to
// catch: it leaves the capture run, and the framework shows it.
TEST_F(LiveViewDlgTest, ExceptionEscapingStartIsShownAndTheDialogOpensEmpty) {
    const HRESULT failure = E_ACCESSDENIED;
    m_fake.Fail(mediaparser::kDispMediaUrl, failure);
    // Built from the same exception class and HRESULT as the failure, so the comparison holds in
    // whatever language the system words its errors.
    const std::wstring expectedText = [&] {
        COleException sample(failure);
        return Widen1251(sample.GetErrorText());
    }();
    ASSERT_FALSE(expectedText.empty());

    CLiveViewDlg dialog;
    Prepare(dialog, 1);
    gui::MessageBoxInfo box;
    bool boxFound = false, dialogHiddenWhileBoxShown = false;
    Shown shown;
    {
        // Two windows come one after the other on the same thread. The message box has to be read
        // and dismissed first, because the dialog does not appear until the box is closed.
        gui::Watcher watcher([&](DWORD ui) {
            HWND boxWindow = gui::WaitForDialog(ui, gui::ExecutableTitle());
            if (!boxWindow) {
                gui::Watcher::CancelAll(ui);
                return;
            }
            boxFound = true;
            box = gui::ReadMessageBox(boxWindow);
            dialogHiddenWhileBoxShown = gui::FindDialogs(ui, kCaption).empty();
            gui::Click(boxWindow, IDOK);
            HWND window = gui::WaitForDialog(ui, kCaption);
            if (!window) {
                gui::Watcher::CancelAll(ui);
                return;
            }
            shown.found = true;
            shown.text = gui::ItemText(window, IDC_RESULT_TEXT);
            ClickExit(window);
        });
        shown.result = dialog.DoModal();
    }
    ASSERT_TRUE(boxFound);
    EXPECT_EQ(box.text, expectedText);
    EXPECT_EQ(box.icon, gui::IconKind::Stop);
    EXPECT_TRUE(dialogHiddenWhileBoxShown);
    ASSERT_TRUE(shown.found);
    EXPECT_EQ(shown.text, L"");
    EXPECT_EQ(shown.result, IDCANCEL);
    EXPECT_EQ(g_sleep.count, 0);
    // The run ended where the exception arose: neither Stop nor Teardown ran.
    EXPECT_NE(dialog.m_client.m_pEvents, nullptr);
    EXPECT_EQ(m_fake.LogText().find("invoke 4"), std::string::npos);
}

TEST(LiveViewDlgClass, RunTimeClassIsItsOwnWithTheDialogAsBase) {
    CLiveViewDlg dialog;
    const CRuntimeClass* cls = dialog.GetRuntimeClass();
    EXPECT_STREQ(cls->m_lpszClassName, "CLiveViewDlg");
    EXPECT_EQ(cls->m_pBaseClass, RUNTIME_CLASS(CDialog));
    EXPECT_STREQ(RUNTIME_CLASS(CDialog)->m_lpszClassName, "CDialog");
    EXPECT_TRUE(dialog.IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_EQ(dialog.m_nIDTemplate, 129u);
    EXPECT_EQ(dialog.m_pParentWnd, nullptr);
    EXPECT_TRUE(dialog.m_strResult.IsEmpty());
}

// Template 129 as compiled into the program: read back from the resource.
TEST(LiveViewDlgTemplate, MatchesTheResultsWindowLayout) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(129), MAKEINTRESOURCEW(5));
    ASSERT_NE(found, nullptr);
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
    const BYTE* p = data;
    // The readers copy with memcpy because a DWORD or word in the template need not lie on its
    // natural boundary. Each call moves p on, so the order of the checks below is the layout
    // itself: leaving one out shifts what follows.
    auto word = [&] { WORD w; std::memcpy(&w, p, 2); p += 2; return w; };
    auto dword = [&] { DWORD d; std::memcpy(&d, p, 4); p += 4; return d; };
    auto text = [&] {
        std::wstring s;
        for (WORD w = word(); w != 0; w = word()) s += static_cast<wchar_t>(w);
        return s;
    };
    // Counts from the start of the template, not from the address: at offset 70 it skips two bytes
    // to 72. Each control's entry begins on such a boundary.
    auto align = [&] { while ((p - data) % 4) ++p; };
    // A class given by atom (0xFFFF, atom) or by name; answered as the name.
    auto windowClass = [&]() -> std::wstring {
        // Looked at without moving p, because for a class given by name this word is already its
        // first character and text() must read it again.
        WORD first;
        std::memcpy(&first, p, 2);
        if (first != 0xFFFF) {
            std::wstring name = text();
            CharUpperW(name.data());
            return name;
        }
        p += 2;
        switch (word()) {
            case 0x0080: return L"BUTTON";
            case 0x0082: return L"STATIC";
            default: return L"?";
        }
    };

    // 1 followed by 0xFFFF marks the extended template format. In the older format the style comes
    // first, and the reads below would not fit it.
    ASSERT_EQ(word(), 1);       // DLGTEMPLATEEX
    ASSERT_EQ(word(), 0xFFFF);
    dword();                    // help id
    EXPECT_EQ(dword(), 0u);     // no extended styles
    const DWORD style = dword();
    EXPECT_EQ(style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS));
    EXPECT_EQ(word(), 2);       // controls
    EXPECT_EQ(word(), 0);       // x
    EXPECT_EQ(word(), 0);       // y
    EXPECT_EQ(word(), 226);
    EXPECT_EQ(word(), 150);
    EXPECT_EQ(word(), 0);       // no menu
    EXPECT_EQ(word(), 0);       // default class
    EXPECT_EQ(text(), kCaption);
    // These font fields are present because the style contains DS_SETFONT; without it the controls
    // would follow the caption directly.
    EXPECT_EQ(word(), 8);       // points
    EXPECT_EQ(word(), 400);     // weight
    EXPECT_EQ(*p++, 0);         // not italic
    EXPECT_EQ(*p++, 1);         // character set
    EXPECT_EQ(text(), L"MS Shell Dlg");

    struct Item { DWORD style; short x, y, cx, cy; DWORD id; std::wstring cls; std::wstring text; };
    const Item expected[] = {
        {WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER, 7, 28, 212, 88, IDC_RESULT_TEXT, L"STATIC", L""},
        {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 77, 128, 75, 15, IDC_EXIT, L"BUTTON", L"Выход"},
    };
    for (const Item& item : expected) {
        align();
        dword();                // help id
        EXPECT_EQ(dword(), 0u); // extended style
        EXPECT_EQ(dword(), item.style);
        EXPECT_EQ(static_cast<short>(word()), item.x);
        EXPECT_EQ(static_cast<short>(word()), item.y);
        EXPECT_EQ(static_cast<short>(word()), item.cx);
        EXPECT_EQ(static_cast<short>(word()), item.cy);
        EXPECT_EQ(dword(), item.id);
        EXPECT_EQ(windowClass(), item.cls);
        EXPECT_EQ(text(), item.text);
        // A count of 0 means no bytes follow, so align() alone reaches the next control.
        EXPECT_EQ(word(), 0);        // no creation data
    }
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(129), MAKEINTRESOURCEW(240)), nullptr)
        << "the template has no initialisation data";
}

// Not a test: keeps a saved result on screen for LVP_HOLD_MS milliseconds so
// that a screenshot can be taken (run with --gtest_also_run_disabled_tests).
TEST_F(LiveViewDlgTest, DISABLED_HoldSavedResultOnScreen) {
    m_fake.fireAt = FireAt::DuringStart;
    m_fake.events = {UsableSample()};
    CLiveViewDlg dialog;
    Prepare(dialog, 0);
    char hold[32] = {};
    // An unset variable gives 3000 ms and "5000" gives 5000. Text that does not start with a
    // number gives 0, which closes the window at once.
    const DWORD holdMs = GetEnvironmentVariableA("LVP_HOLD_MS", hold, sizeof hold) ? std::strtoul(hold, nullptr, 10) : 3000;
    // The pause runs on the watcher's thread, so the dialog's own thread keeps handling messages
    // and the window stays painted.
    Run(dialog, [holdMs](HWND window) {
        Sleep(holdMs);
        ClickExit(window);
    });
}

}  // namespace
