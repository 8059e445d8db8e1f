// The window layer run for real under Wine: DoModal on the test's thread,
// a watcher thread that reads and drives the window. Covers what the results
// dialog's tests do not: integer exchange, initialisation data, placement over
// the owner, the owner's state, the framework's message boxes, commands
// offered to the application, and WM_QUIT after a modal main window.
#include "TestDialogsRes.h"

#include "framework/Controls.h"
#include "framework/DataExchange.h"
#include "framework/Dialog.h"
#include "framework/Exceptions.h"
#include "framework/WinApp.h"
#include "tests/framework/windows/WindowDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

namespace gui = lvptest::gui;

const std::wstring kExchangeCaption = L"Обмен данными";
const std::wstring kVisibleCaption = L"Видимый";
const std::wstring kPlacedCaption = L"Размещённый";

// The watcher cannot run UpdateData itself, so it asks for it through these messages and the work
// happens on the UI thread. Numbers from WM_APP upwards do not collide with system messages.
constexpr UINT WM_TEST_SAVE = WM_APP + 1;   // resets the fields, UpdateData(TRUE)
constexpr UINT WM_TEST_LOAD = WM_APP + 2;   // sets the fields, UpdateData(FALSE)
constexpr UINT WM_TEST_THROW = WM_APP + 3;  // throws what the test gives, else returns 42

// What a dialog saw while it initialised.
struct InitRecord {
    // Both flags start as the opposite of what the tests expect, so a dialog whose OnInitDialog
    // never ran fails the checks instead of passing them.
    bool visible = true;
    bool ownerEnabled = true;
    HWND owner = nullptr;
    HWND window = nullptr;
};

// The dialog under test. Its handlers run on the UI thread, while the scripts on the watcher
// thread trigger them by message and read the public fields afterwards.
class CTestDlg : public CDialog {
public:
    explicit CTestDlg(UINT id, CWnd* parent = nullptr) : CDialog(id, parent) {}

    int m_nA = 1;
    int m_nB = 2;
    CString m_strText = "start";
    CComboBox m_combo;
    bool m_bExchange = true;  // only template 200 has the controls
    bool m_bAutoCenter = true;  // false: declines the centring its template asks for

    InitRecord m_init;
    // Written on the UI thread and read by the watcher while the dialog is still open, hence
    // atomic. The watcher polls m_saveDone and reads the result and the exchanged fields only
    // after it.
    std::atomic<bool> m_saveDone{false};
    std::atomic<BOOL> m_saveResult{FALSE};
    std::function<void()> m_throw;

protected:
    // The order of the calls decides what a failure leaves behind, because a bad box ends the
    // exchange. With "5" and an empty second box, m_nA is already 5 while m_nB and m_strText keep
    // their old values.
    void DoDataExchange(CDataExchange* pDX) override {
        if (!m_bExchange) return;
        DDX_Control(pDX, IDC_TEST_COMBO, m_combo);
        DDX_Text(pDX, IDC_TEST_INT_A, m_nA);
        DDX_Text(pDX, IDC_TEST_INT_B, m_nB);
        DDX_Text(pDX, IDC_TEST_TEXT, m_strText);
    }

    BOOL CheckAutoCenter() override { return m_bAutoCenter ? CDialog::CheckAutoCenter() : FALSE; }

    BOOL OnInitDialog() override {
        const BOOL result = CDialog::OnInitDialog();
        // Recorded after the base class has initialised the dialog, so visible tells whether the
        // window was still hidden at the end of that work.
        m_init.window = m_hWnd;
        m_init.visible = ::IsWindowVisible(m_hWnd);
        m_init.owner = ::GetWindow(m_hWnd, GW_OWNER);
        // Without an owner this is false, so the flag says something only together with the owner
        // handle.
        m_init.ownerEnabled = m_init.owner && ::IsWindowEnabled(m_init.owner);
        return result;
    }

    LRESULT OnTestSave(WPARAM, LPARAM) {
        // These values occur in no input of the integer cases, so a field that still holds one
        // afterwards was not read from its box.
        m_nA = -100;
        m_nB = -200;
        m_strText = "unchanged";
        m_saveResult = UpdateData(TRUE);
        // Stored last: UpdateData returns only after a failure box has been answered, so a watcher
        // that sees true knows that the result and the fields are final.
        m_saveDone = true;
        return 0;
    }
    LRESULT OnTestLoad(WPARAM, LPARAM) {
        m_nA = -42;
        m_nB = 2147483647;
        m_strText = "Привет, мир";
        return UpdateData(FALSE);
    }
    LRESULT OnTestThrow(WPARAM, LPARAM) {
        // An exception from here passes out of the handler into the framework. The 42 below is
        // reached only without one, which sets a normal return apart from the 0 expected after an
        // exception.
        if (m_throw) m_throw();
        return 42;
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
    ON_MESSAGE(WM_TEST_SAVE, &CTestDlg::OnTestSave)
    ON_MESSAGE(WM_TEST_LOAD, &CTestDlg::OnTestLoad)
    ON_MESSAGE(WM_TEST_THROW, &CTestDlg::OnTestThrow)
END_MESSAGE_MAP()

// An application object as a program declares one, with the help command.
class CHelpApp : public CWinApp {
public:
    int m_nHelps = 0;
    void OnCountedHelp() { ++m_nHelps; }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CHelpApp, CWinApp)
    ON_COMMAND(ID_HELP, &CHelpApp::OnCountedHelp)
END_MESSAGE_MAP()

class CPlainHelpApp : public CWinApp {
protected:
    DECLARE_MESSAGE_MAP()
};

// The map sends ID_HELP to the inherited handler, so the test reaches the framework's own OnHelp
// by the same route as a program's command.
BEGIN_MESSAGE_MAP(CPlainHelpApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

// Runs the dialog with a script on the watcher; cancels everything should the
// script not find its window.
INT_PTR RunWith(CDialog& dialog, const std::wstring& caption, const std::function<void(DWORD ui, HWND window)>& script) {
    // The inner block destroys the watcher, and so joins its thread, before the function returns.
    // Callers can therefore read whatever the script captured by reference without further
    // synchronisation.
    INT_PTR result = 0;
    {
        // The watcher has to start before DoModal, which blocks this thread until the dialog ends.
        // The script polls for the window, and it must also end the dialog, or DoModal does not
        // return.
        gui::Watcher watcher([&](DWORD ui) {
            HWND window = gui::WaitForDialog(ui, caption);
            if (!window) {
                gui::Watcher::CancelAll(ui);
                return;
            }
            script(ui, window);
        });
        result = dialog.DoModal();
    }
    return result;
}

// Posted, so the script goes on at once and does not wait for the dialog to handle the command.
void Cancel(HWND window) { PostMessageW(window, WM_COMMAND, IDCANCEL, 0); }

// Screen coordinates in whole pixels. Halving an odd sum drops half a pixel, which is why the
// centring tests allow a difference of 1.
POINT Centre(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// ---------------------------------------------------------------------------
// Integer exchange

struct IntegerCase {
    const char* name;
    std::wstring a, b;
    bool ok;
    int expectedA, expectedB;  // -100 / -200: not changed
    // 0 when the exchange succeeds, as no box is then at fault.
    int failedControl;         // where the focus goes on failure
};

struct IntegerOutcome {
    BOOL result = FALSE;
    int a = 0, b = 0;
    CString text;
    bool boxShown = false;
    gui::MessageBoxInfo box;
    std::wstring boxCaption;
    HWND focus = nullptr;
    int focusId = 0;
    DWORD selStart = 0, selEnd = 0;
};

TEST(IntegerExchange, ParsesLikeScanfAndStopsAtTheFirstBadBox) {
    // 62 spaces and "5" make 63 characters, so the digit is the last one read. One more space
    // moves it to position 64, the text that is read holds only spaces, and the box fails like an
    // empty one.
    const std::wstring spaces62(62, L' ');
    const IntegerCase cases[] = {
        {"plain", L"214", L"80", true, 214, 80, 0},
        {"trailing text ignored", L"12ab", L"7", true, 12, 7, 0},
        {"leading zeros", L"0080", L"-0", true, 80, 0, 0},
        {"white space and sign", L"  -7", L"+3", true, -7, 3, 0},
        {"largest int", L"2147483647", L"-2147483648", true, INT_MAX, INT_MIN, 0},
        {"63 characters are read", spaces62 + L"5", L"1", true, 5, 1, 0},
        {"the 64th character is not", spaces62 + L" 5", L"1", false, -100, -200, IDC_TEST_INT_A},
        {"empty box", L"", L"1", false, -100, -200, IDC_TEST_INT_A},
        {"no leading number", L"ab12", L"1", false, -100, -200, IDC_TEST_INT_A},
        {"second box fails, first already read", L"5", L"", false, 5, -200, IDC_TEST_INT_B},
    };
    // The script only gathers results and the checks follow after the dialog has closed. A failing
    // ASSERT inside the lambda would leave just the lambda and skip the Cancel that ends the
    // dialog.
    std::vector<IntegerOutcome> outcomes;

    CTestDlg dialog(IDD_TEST_EXCHANGE);
    RunWith(dialog, kExchangeCaption, [&](DWORD ui, HWND window) {
        for (const IntegerCase& c : cases) {
            IntegerOutcome outcome;
            SetDlgItemTextW(window, IDC_TEST_INT_A, c.a.c_str());
            SetDlgItemTextW(window, IDC_TEST_INT_B, c.b.c_str());
            SetDlgItemTextW(window, IDC_TEST_TEXT, L"Текст");
            SetFocus(nullptr);
            // Still true from the previous case. Without the reset the wait below would end at
            // once and the old values would be taken for this case.
            dialog.m_saveDone = false;
            // Posted: a failure shows a modal box on the UI thread.
            PostMessageW(window, WM_TEST_SAVE, 0, 0);
            if (!c.ok) {
                HWND box = gui::WaitForDialog(ui, gui::ExecutableTitle(), 5000);
                if (box) {
                    outcome.boxShown = true;
                    outcome.box = gui::ReadMessageBox(box);
                    outcome.boxCaption = gui::WindowText(box);
                    // Answering the box lets UpdateData return on the UI thread, and only then can
                    // m_saveDone become true.
                    gui::Click(box, IDOK);
                }
            }
            gui::WaitUntil([&] { return dialog.m_saveDone.load(); }, 5000);
            outcome.result = dialog.m_saveResult;
            outcome.a = dialog.m_nA;
            outcome.b = dialog.m_nB;
            outcome.text = dialog.m_strText;
            // Read after the exchange has finished, when the box is gone and the focus is back in
            // the dialog. While the box is open it would hold the focus itself.
            outcome.focus = gui::FocusOf(ui);
            outcome.focusId = GetDlgCtrlID(outcome.focus);
            if (outcome.focus) {
                // The watcher belongs to the same process, so the edit control can write through
                // these two addresses. The message is handled on the UI thread before the call
                // returns.
                SendMessageW(outcome.focus, EM_GETSEL, reinterpret_cast<WPARAM>(&outcome.selStart),
                             reinterpret_cast<LPARAM>(&outcome.selEnd));
            }
            outcomes.push_back(outcome);
        }
        Cancel(window);
    });

    // If the window was never found the script did not run and the list is empty. The loop below
    // would then check nothing, so the count is tested first.
    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const IntegerCase& c = cases[i];
        const IntegerOutcome& o = outcomes[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.result, c.ok ? TRUE : FALSE);
        EXPECT_EQ(o.a, c.expectedA);
        EXPECT_EQ(o.b, c.expectedB);
        if (c.ok) {
            EXPECT_FALSE(o.boxShown);
            EXPECT_EQ(o.text, "Текст");
            continue;
        }
        EXPECT_EQ(o.text, "unchanged") << "fields after the failed one are not read";
        ASSERT_TRUE(o.boxShown);
        EXPECT_EQ(o.box.text, L"Please enter an integer.");
        EXPECT_EQ(o.box.icon, gui::IconKind::Exclamation);
        EXPECT_EQ(o.boxCaption, gui::ExecutableTitle());
        EXPECT_EQ(o.focusId, c.failedControl);
        // The expected end of the selection is the length of the text that failed: 4 for "ab12",
        // 64 for the padded digit and 0 for an empty box.
        const std::wstring& failedText = c.failedControl == IDC_TEST_INT_A ? c.a : c.b;
        EXPECT_EQ(o.selStart, 0u);
        EXPECT_EQ(o.selEnd, failedText.size()) << "the whole text is selected";
    }
}

TEST(IntegerExchange, WritesDecimalAndTextsInWindows1251) {
    std::wstring a, b, text;
    CTestDlg dialog(IDD_TEST_EXCHANGE);
    RunWith(dialog, kExchangeCaption, [&](DWORD, HWND window) {
        // This can be sent directly because loading shows no box. When the call returns, the
        // controls already hold the new texts.
        SendMessageW(window, WM_TEST_LOAD, 0, 0);
        a = gui::ItemText(window, IDC_TEST_INT_A);
        b = gui::ItemText(window, IDC_TEST_INT_B);
        text = gui::ItemText(window, IDC_TEST_TEXT);
        Cancel(window);
    });
    // The fields hold a negative number and the largest int, so the sign and all ten digits have
    // to survive. The text is a narrow string in the dialog and is read back through the wide API.
    EXPECT_EQ(a, L"-42");
    EXPECT_EQ(b, L"2147483647");
    EXPECT_EQ(text, L"Привет, мир");
}

TEST(DialogCommands, OkEndsOnlyAfterAGoodExchange) {
    CTestDlg dialog(IDD_TEST_EXCHANGE);
    bool boxShown = false, stillOpen = false;
    const INT_PTR result = RunWith(dialog, kExchangeCaption, [&](DWORD ui, HWND window) {
        SetDlgItemTextW(window, IDC_TEST_INT_A, L"x");
        // This exchange fails on "x" and opens a box, so the command is posted to leave the
        // watcher free to answer it.
        PostMessageW(window, WM_COMMAND, IDOK, 0);
        if (HWND box = gui::WaitForDialog(ui, gui::ExecutableTitle(), 5000)) {
            boxShown = true;
            gui::Click(box, IDOK);
        }
        // Also false for a destroyed window, so it proves that the first OK neither hid nor closed
        // the dialog.
        stillOpen = IsWindowVisible(window);
        SetDlgItemTextW(window, IDC_TEST_INT_A, L"31");
        // The script needs no Cancel: this OK passes the exchange and ends the dialog, and DoModal
        // returns IDOK.
        PostMessageW(window, WM_COMMAND, IDOK, 0);
    });
    EXPECT_TRUE(boxShown);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.m_nA, 31);
}

// ---------------------------------------------------------------------------
// Initialisation data and control wrappers

TEST(DialogInit, InitialisationDataFillsTheListsAndControlsAttachEachRun) {
    // One object serves both runs. The second can attach m_combo to a new window only if the first
    // run let go of the old one.
    CTestDlg subject(IDD_TEST_EXCHANGE);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run on the same object");
        std::vector<std::wstring> combo, list;
        HWND comboWindow = nullptr, attached = nullptr;
        CString viaWrapper;
        RunWith(subject, kExchangeCaption, [&](DWORD, HWND window) {
            comboWindow = GetDlgItem(window, IDC_TEST_COMBO);
            // Taken while the dialog is open, because the wrapper's handle is null again once the
            // window has gone.
            attached = subject.m_combo.m_hWnd;
            const int count = static_cast<int>(SendMessageW(comboWindow, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < count; ++i) {
                wchar_t item[64] = {};
                SendMessageW(comboWindow, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
                combo.push_back(item);
            }
            HWND listWindow = GetDlgItem(window, IDC_TEST_LIST);
            const int listCount = static_cast<int>(SendMessageW(listWindow, LB_GETCOUNT, 0, 0));
            for (int i = 0; i < listCount; ++i) {
                wchar_t item[64] = {};
                SendMessageW(listWindow, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item));
                list.push_back(item);
            }
            // Indexes start at 0, so 1 is the Cyrillic entry. Reading it through the wrapper also
            // checks the conversion to the narrow string.
            subject.m_combo.GetLBText(1, viaWrapper);
            Cancel(window);
        });
        EXPECT_EQ(combo, (std::vector<std::wstring>{L"MJPEG", L"Камер"}));
        EXPECT_EQ(list, (std::vector<std::wstring>{L"Два"}));
        EXPECT_EQ(viaWrapper, "Камер");
        EXPECT_NE(comboWindow, nullptr);
        EXPECT_EQ(attached, comboWindow) << "DDX_Control attached the wrapper";
        EXPECT_EQ(subject.m_combo.m_hWnd, nullptr) << "detached when its window went";
    }
}

// ---------------------------------------------------------------------------
// Owner, visibility and placement

class OwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The predefined STATIC class saves registering one. The window is 700 by 500 at 120,90,
        // which puts its centre at 470,340, well away from the corner where the templates place
        // their dialogs.
        m_ownerWindow = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE | WS_CAPTION, 120, 90, 700, 500,
                                        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_ownerWindow, nullptr);
        ASSERT_TRUE(m_owner.Attach(m_ownerWindow));
        // From here on a dialog constructed without a parent gets this window as its owner.
        m_app.m_pMainWnd = &m_owner;
    }
    void TearDown() override {
        // The reverse of SetUp. The fixture created the window, so it destroys it itself, after
        // the application and the wrapper have let go of it.
        m_app.m_pMainWnd = nullptr;
        m_owner.Detach();
        DestroyWindow(m_ownerWindow);
    }

    // Members are destroyed in reverse order, so the application object outlives the window
    // wrapper. The fixture is built anew for each test, and so is this object.
    CWinApp m_app;
    CWnd m_owner;
    HWND m_ownerWindow = nullptr;
};

TEST_F(OwnerTest, MainWindowOwnsTheDialogIsDisabledMeanwhileAndActiveAfter) {
    CTestDlg dialog(IDD_TEST_EXCHANGE);
    POINT dialogCentre{}, ownerCentre = Centre(m_ownerWindow);
    bool ownerEnabledWhileShown = true;
    RunWith(dialog, kExchangeCaption, [&](DWORD, HWND window) {
        // Measured inside the script, since the window no longer exists when DoModal has returned.
        dialogCentre = Centre(window);
        ownerEnabledWhileShown = IsWindowEnabled(m_ownerWindow);
        Cancel(window);
    });
    EXPECT_EQ(dialog.m_init.owner, m_ownerWindow);
    EXPECT_FALSE(dialog.m_init.visible) << "hidden while it initialises";
    EXPECT_FALSE(dialog.m_init.ownerEnabled);
    EXPECT_FALSE(ownerEnabledWhileShown);
    EXPECT_NEAR(dialogCentre.x, ownerCentre.x, 1) << "centred over the owner";
    EXPECT_NEAR(dialogCentre.y, ownerCentre.y, 1);
    EXPECT_TRUE(IsWindowEnabled(m_ownerWindow));
    // GetActiveWindow answers for the calling thread. The test body runs on the thread that owns
    // both windows, so the check belongs here and not in the script.
    EXPECT_EQ(GetActiveWindow(), m_ownerWindow);
}

TEST_F(OwnerTest, ParentGivenToTheConstructorIsTheOwner) {
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE | WS_CAPTION, 600, 500, 300, 200,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    CWnd parent;
    ASSERT_TRUE(parent.Attach(other));
    // The fixture has already set a main window, so this shows that a parent given explicitly
    // takes precedence over it.
    CTestDlg dialog(IDD_TEST_EXCHANGE, &parent);
    RunWith(dialog, kExchangeCaption, [&](DWORD, HWND window) { Cancel(window); });
    EXPECT_EQ(dialog.m_init.owner, other);
    EXPECT_TRUE(IsWindowEnabled(m_ownerWindow)) << "the main window is left alone";
    parent.Detach();
    DestroyWindow(other);
}

TEST_F(OwnerTest, TemplateWithAPositionIsNotCentred) {
    CTestDlg dialog(IDD_TEST_PLACED);
    // This template has none of the controls that DoDataExchange names, so the exchange is
    // switched off.
    dialog.m_bExchange = false;
    POINT dialogCentre{}, ownerCentre = Centre(m_ownerWindow);
    RunWith(dialog, kPlacedCaption, [&](DWORD, HWND window) {
        dialogCentre = Centre(window);
        Cancel(window);
    });
    // A centred dialog would be off by at most 1 in each direction, a sum of 2. More than 20
    // therefore rules out centring without fixing the exact position.
    EXPECT_GT(std::abs(dialogCentre.x - ownerCentre.x) + std::abs(dialogCentre.y - ownerCentre.y), 20);
}

// The window procedure asks the window itself, so a dialog class can decline.
TEST_F(OwnerTest, DialogThatDeclinesCentringStaysWhereItsTemplatePutsIt) {
    CTestDlg dialog(IDD_TEST_EXCHANGE);
    // The same template is centred in the owner test above, so this flag alone makes the
    // difference.
    dialog.m_bAutoCenter = false;
    POINT dialogCentre{}, ownerCentre = Centre(m_ownerWindow);
    RunWith(dialog, kExchangeCaption, [&](DWORD, HWND window) {
        dialogCentre = Centre(window);
        Cancel(window);
    });
    EXPECT_GT(std::abs(dialogCentre.x - ownerCentre.x) + std::abs(dialogCentre.y - ownerCentre.y), 20);
}

TEST(DialogPlacement, VisibleTemplateIsShownOnlyAfterInitAndCentredWithoutOwner) {
    // The template carries WS_VISIBLE, yet the record must show it hidden during initialisation.
    // No parent is given and no main window is set, so the dialog has no owner to be centred over.
    CTestDlg dialog(IDD_TEST_VISIBLE);
    dialog.m_bExchange = false;
    POINT dialogCentre{};
    const INT_PTR result = RunWith(dialog, kVisibleCaption, [&](DWORD, HWND window) {
        dialogCentre = Centre(window);
        Cancel(window);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(dialog.m_init.visible);
    EXPECT_EQ(dialog.m_init.owner, nullptr);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // The point 0,0 lies on the primary monitor. rcWork leaves out the task bar, so the centre can
    // differ from that of the whole screen.
    GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    EXPECT_NEAR(dialogCentre.x, (monitor.rcWork.left + monitor.rcWork.right) / 2, 1);
    EXPECT_NEAR(dialogCentre.y, (monitor.rcWork.top + monitor.rcWork.bottom) / 2, 1);
}

TEST(DialogPlacement, MissingTemplateGivesMinusOne) {
    CDialog dialog(9999);
    // No watcher is needed, because DoModal fails before there is a window to drive.
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

// ---------------------------------------------------------------------------
// Exceptions that leave a handler

struct ThrowCase {
    const char* name;
    // A function, so the exception is raised on the UI thread inside the message handler and not
    // while the table is built.
    std::function<void()> raise;
    std::wstring text;
    gui::IconKind icon;
    bool systemModal;
};

TEST(HandlerExceptions, BecomeTheFrameworkMessageBoxAndResultZero) {
    // The system's text for an HRESULT depends on its language, so the expected text is taken from
    // an exception of the same code instead of being written out.
    const std::wstring oleText = [] {
        COleException e(E_NOINTERFACE);
        return Widen1251(e.GetErrorText());
    }();
    const ThrowCase cases[] = {
        {"automation exception with its description", [] { AfxThrowOleDispatchException(0, "Камера недоступна"); },
         L"Камера недоступна", gui::IconKind::Stop, false},
        {"OLE exception: the system's text for the HRESULT", [] { AfxThrowOleException(E_NOINTERFACE); }, oleText,
         gui::IconKind::Stop, false},
        {"exception without text of its own", [] { throw new CException(); }, L"Internal application error.",
         gui::IconKind::Stop, false},
        {"out of memory", [] { AfxThrowMemoryException(); }, L"Out of memory.", gui::IconKind::Exclamation, true},
        {"std::bad_alloc counts as out of memory", [] { throw std::bad_alloc(); }, L"Out of memory.",
         gui::IconKind::Exclamation, true},
    };
    struct Outcome {
        bool shown = false;
        gui::MessageBoxInfo box;
        std::wstring caption;
        // Neither the expected 0 nor the handler's 42, so a result that was never fetched stands
        // out.
        LRESULT result = -1;
        bool dialogStillOpen = false;
    };
    std::vector<Outcome> outcomes;

    CTestDlg dialog(IDD_TEST_EXCHANGE);
    RunWith(dialog, kExchangeCaption, [&](DWORD ui, HWND window) {
        for (const ThrowCase& c : cases) {
            Outcome outcome;
            // Set before the message is sent, while no handler is using it. The handler then calls
            // it on the UI thread.
            dialog.m_throw = c.raise;
            // Sent from a third thread, so that this one can answer the box.
            auto sent = std::async(std::launch::async, [window] { return SendMessageW(window, WM_TEST_THROW, 0, 0); });
            if (HWND box = gui::WaitForDialog(ui, gui::ExecutableTitle(), 5000)) {
                outcome.shown = true;
                outcome.box = gui::ReadMessageBox(box);
                outcome.caption = gui::WindowText(box);
                gui::Click(box, IDOK);
            }
            // Blocks until the handler's message has been answered, which happens only after the
            // box is closed. The next case therefore cannot replace m_throw while it is still in
            // use.
            outcome.result = sent.get();
            outcome.dialogStillOpen = IsWindowVisible(window);
            outcomes.push_back(outcome);
        }
        dialog.m_throw = nullptr;
        Cancel(window);
    });

    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(outcomes[i].shown);
        EXPECT_EQ(outcomes[i].box.text, cases[i].text);
        EXPECT_EQ(outcomes[i].box.icon, cases[i].icon);
        EXPECT_EQ(outcomes[i].box.topmost, cases[i].systemModal);
        EXPECT_EQ(outcomes[i].caption, gui::ExecutableTitle());
        EXPECT_EQ(outcomes[i].result, 0);
        EXPECT_TRUE(outcomes[i].dialogStillOpen);
    }
}

// ---------------------------------------------------------------------------
// Application object

TEST(Application, TitleIsTheExecutableNameAndCommandsReachTheApplicationMap) {
    CHelpApp app;
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_EQ(Widen1251(AfxGetAppName()), gui::ExecutableTitle());
    // Ties the test to the name of the test program, so renaming the executable means changing
    // this text too.
    EXPECT_EQ(gui::ExecutableTitle(), L"framework_windows_tests");

    CTestDlg dialog(IDD_TEST_EXCHANGE);
    LRESULT result = -1;
    bool stillOpen = false;
    RunWith(dialog, kExchangeCaption, [&](DWORD, HWND window) {
        // CTestDlg has no entry for ID_HELP, so the command has to travel on to the application's
        // map. The handler shows no box, so the watcher can send it and take the result.
        result = SendMessageW(window, WM_COMMAND, ID_HELP, 0);
        stillOpen = IsWindowVisible(window);
        Cancel(window);
    });
    // Exactly one, so the command was neither lost nor delivered twice.
    EXPECT_EQ(app.m_nHelps, 1);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(stillOpen);
}

TEST(Application, DefaultHelpCommandDoesNothingHarmful) {
    CPlainHelpApp app;
    CTestDlg dialog(IDD_TEST_EXCHANGE);
    bool stillOpen = false;
    const INT_PTR result = RunWith(dialog, kExchangeCaption, [&](DWORD, HWND window) {
        // Sent rather than posted, so the default handler has finished before the dialog's
        // visibility is checked.
        SendMessageW(window, WM_COMMAND, ID_HELP, 0);
        stillOpen = IsWindowVisible(window);
        Cancel(window);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, IDCANCEL);
}

// The quit message posted when the main window goes must not close what the
// thread shows afterwards when nobody runs the application's message loop.
TEST(Application, ModalMainWindowLeavesNoQuitMessageBehind) {
    CWinApp app;
    CTestDlg main(IDD_TEST_EXCHANGE);
    // The dialog is itself the main window here, so its destruction is what could post a quit
    // message to this thread.
    app.m_pMainWnd = &main;
    EXPECT_EQ(AfxGetMainWnd(), &main);
    EXPECT_EQ(RunWith(main, kExchangeCaption, [](DWORD, HWND window) { Cancel(window); }), IDCANCEL);
    EXPECT_EQ(main.m_init.owner, nullptr) << "the main window owns no dialog of its own";
    EXPECT_EQ(app.m_pMainWnd, nullptr) << "cleared when its window was destroyed";
    MSG msg;
    // PM_NOREMOVE leaves a stray quit message in the queue, so the second dialog below would still
    // run into it.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));

    CTestDlg next(IDD_TEST_PLACED);
    next.m_bExchange = false;
    bool shown = false;
    // The practical half of the test: the script sets shown only if the dialog became visible and
    // was found, and IDCANCEL shows that the script ended it.
    EXPECT_EQ(RunWith(next, kPlacedCaption, [&](DWORD, HWND window) { shown = true; Cancel(window); }), IDCANCEL);
    EXPECT_TRUE(shown);
}

// The start-up looks at m_pMainWnd after InitInstance, when the dialog object
// that was the main window has gone with InitInstance's scope.
TEST(Application, MainWindowThatNeverHadAWindowIsForgottenWithItsObject) {
    CWinApp app;
    {
        CDialog main(9999);  // no such template
        app.m_pMainWnd = &main;
        // No window is created, so no window destruction can clear m_pMainWnd. That is left to the
        // destructor at the end of this block.
        EXPECT_EQ(main.DoModal(), -1);
        EXPECT_EQ(app.m_pMainWnd, &main) << "still the main window while it exists";
    }
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST(Application, MessageBoxHasTheTitleAndTheMainWindowAsOwner) {
    CWinApp app;
    HWND mainWindow = CreateWindowExW(0, L"STATIC", L"main", WS_POPUP | WS_VISIBLE | WS_CAPTION, 100, 100, 300, 200,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    CWnd main;
    ASSERT_TRUE(main.Attach(mainWindow));
    app.m_pMainWnd = &main;
    HWND owner = nullptr;
    std::wstring text;
    int answer = 0;
    {
        // AfxMessageBox runs its own modal loop, so the watcher is used directly, without RunWith.
        // It must exist before the call, and its join at the end of the block makes owner and text
        // ready to read.
        gui::Watcher watcher([&](DWORD ui) {
            HWND box = gui::WaitForDialog(ui, gui::ExecutableTitle());
            if (!box) return;
            // The owner can be asked for only while the box exists, so this comes before the
            // click.
            owner = GetWindow(box, GW_OWNER);
            text = gui::ReadMessageBox(box).text;
            gui::Click(box, IDOK);
        });
        answer = AfxMessageBox("Сообщение", MB_OK | MB_ICONINFORMATION);
    }
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(owner, mainWindow);
    EXPECT_EQ(text, L"Сообщение");
    app.m_pMainWnd = nullptr;
    main.Detach();
    DestroyWindow(mainWindow);
}

TEST(WindowMap, FromHandleKnowsAttachedWindowsAndWrapsOthers) {
    HWND window = CreateWindowExW(0, L"STATIC", L"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(window), nullptr);
    // No object is attached to the window yet, so FromHandle supplies one that the test neither
    // owns nor deletes. FromHandlePermanent knows attached objects only and gave null above.
    CWnd* temporary = CWnd::FromHandle(window);
    ASSERT_NE(temporary, nullptr);
    EXPECT_EQ(temporary->m_hWnd, window);
    {
        CWnd owner;
        ASSERT_TRUE(owner.Attach(window));
        EXPECT_EQ(CWnd::FromHandlePermanent(window), &owner);
        // Once an object is attached, FromHandle returns it in place of the temporary one.
        EXPECT_EQ(CWnd::FromHandle(window), &owner);
        CWnd second;
        EXPECT_FALSE(second.Attach(window)) << "one object per window";
        // Still works after the refused second Attach, so the refusal did not disturb the first
        // object. In Windows-1251 the letter Ё lies outside the unbroken run of the other Russian
        // letters, which makes it a good test of the conversion.
        owner.SetWindowText("Ёлка");
        CString back;
        owner.GetWindowText(back);
        EXPECT_EQ(back, "Ёлка");
        EXPECT_EQ(gui::WindowText(window), L"Ёлка");
    }
    EXPECT_EQ(CWnd::FromHandlePermanent(window), nullptr) << "the destructor detaches";
    // The destructor of the wrapper ended only the link, so the window itself still has to be
    // destroyed here.
    DestroyWindow(window);
}

}  // namespace
