// Drives a running LiveViewPlayer.exe from outside, as a person would: it
// finds the program's windows by their captions, types into its boxes, presses
// its buttons with the same window messages a click sends, and reads what the
// results window says. Used by scripts/run --auto and the end-to-end tests.
//
//   lvp-drive.exe STEP...
//     launch EXE             starts the program in the current directory; later
//                            steps only look at that process's windows
//     wait-main              the main window is on screen
//     set ID TEXT            replace the text of edit box ID
//     stream N               select item N of the stream-type list
//     get-settings           press "Получить настройки"
//     wait-results SECONDS   the results window is on screen; prints its text,
//                            then "results after MS ms" (from get-settings)
//     time-results SECONDS   the same, watching every millisecond, and prints
//                            "click-to-results MS" from the last get-settings
//     pause NAME             prints "pause NAME", waits for a line on stdin
//     hold FILE              opens the existing FILE for reading without
//                            sharing, as an image viewer showing it may, and
//                            keeps it open until the driver ends; prints
//                            "holding FILE"
//     close-results          press the results window's "Выход"
//     button-visible         prints whether "Получить настройки" is visible once the
//                            program is idle again (waits up to 2 s for it to go)
//     figures                prints what the launched program holds: "figures
//                            handles H threads T private_kb P heap_kb -1 tcp N udp M"
//     exit                   press the main window's "Выход"; the window
//                            closes (and a launched program ends; after
//                            time-results it also prints "program-cpu MS",
//                            the program's user and kernel time)
//
// Every line printed is UTF-8. Exit code 0 when every step succeeded, 1 when
// one failed (its reason printed), 2 for a bad command line.
#include "tests/support/ProcessFigures.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t kMainCaption[] = L"Получение настроек для камер AXIS";
const wchar_t kResultsCaption[] = L"Результаты выполнения запроса";
constexpr int kGetSettingsId = 1004;
constexpr int kStreamListId = 1009;
constexpr int kResultTextId = 1008;
constexpr int kResultsExitId = 1001;
constexpr DWORD kPollMs = 50;

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void Say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Not SMTO_ABORTIFHUNG: a program that just spent more than 5 s in a capture
// without reading its queue counts as hung until it reads it again, and the
// text would come back empty although the window is already on screen.
std::wstring WindowText(HWND window) {
    wchar_t buffer[4096] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(buffer),
                        SMTO_NORMAL, 10000, nullptr);
    return buffer;
}

DWORD g_processId = 0;  // the launched program; 0 = any process
HANDLE g_process = nullptr;

struct FindRequest {
    const wchar_t* caption;
    HWND found;
};

BOOL CALLBACK MatchCaption(HWND window, LPARAM param) {
    auto* request = reinterpret_cast<FindRequest*>(param);
    if (g_processId) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != g_processId) return TRUE;
    }
    wchar_t caption[256] = {};
    // GetWindowTextW reads another process's caption without sending it a
    // message, so a window busy in its capture run does not block us.
    GetWindowTextW(window, caption, 256);
    if (std::wcscmp(caption, request->caption) == 0 && IsWindowVisible(window)) {
        request->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindVisible(const wchar_t* caption) {
    FindRequest request{caption, nullptr};
    EnumWindows(MatchCaption, reinterpret_cast<LPARAM>(&request));
    return request.found;
}

HWND WaitVisible(const wchar_t* caption, DWORD timeoutMs, DWORD pollMs = kPollMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND window = FindVisible(caption)) return window;
        if (GetTickCount() - start > timeoutMs) return nullptr;
        Sleep(pollMs);
    }
}

// The program hides the button after its results window's modal loop has
// returned, a moment after that window is gone from the screen: a test that
// looks at once can see the button still there.
bool ButtonSettlesHidden(HWND main, DWORD timeoutMs) {
    const HWND button = GetDlgItem(main, kGetSettingsId);
    // A message sent to the window is answered only once its thread pumps
    // again, that is, after the handler that ran the capture has returned.
    SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, nullptr);
    const DWORD start = GetTickCount();
    while (IsWindowVisible(button)) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(kPollMs);
    }
    return true;
}

double MillisecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool WaitGone(HWND window, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (IsWindow(window) && IsWindowVisible(window)) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(kPollMs);
    }
    return true;
}

// Posted, not sent: the get-settings command runs the whole capture inside its
// handler, and the driver must stay free to watch the windows meanwhile.
void PressButton(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

std::wstring Widen(const char* text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    return out;
}

int Fail(const std::string& why) {
    Say("failed: " + why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    HWND main = nullptr;
    HWND results = nullptr;
    DWORD pressedAt = 0;
    LARGE_INTEGER clicked{};
    bool timing = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& step = args[i];
        auto need = [&](size_t count) { return i + count < args.size(); };
        if (step == "launch" && need(1)) {
            std::wstring command = L"\"" + Widen(args[i + 1].c_str()) + L"\"";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION info{};
            if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
                return Fail("could not start " + args[i + 1]);
            CloseHandle(info.hThread);
            g_process = info.hProcess;
            g_processId = info.dwProcessId;
            i += 1;
        } else if (step == "wait-main") {
            main = WaitVisible(kMainCaption, 60000);
            if (!main) return Fail("the main window did not appear within 60 s");
            Say("main");
        } else if (step == "set" && need(2)) {
            if (!main) return Fail("set before wait-main");
            const int id = std::atoi(args[i + 1].c_str());
            const std::wstring text = Widen(args[i + 2].c_str());
            if (!SendMessageW(GetDlgItem(main, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())))
                return Fail("could not set the text of box " + args[i + 1]);
            i += 2;
        } else if (step == "stream" && need(1)) {
            if (!main) return Fail("stream before wait-main");
            SendMessageW(GetDlgItem(main, kStreamListId), CB_SETCURSEL, std::atoi(args[i + 1].c_str()), 0);
            i += 1;
        } else if (step == "get-settings") {
            if (!main) return Fail("get-settings before wait-main");
            QueryPerformanceCounter(&clicked);
            PressButton(main, kGetSettingsId);
            pressedAt = GetTickCount();
        } else if ((step == "wait-results" || step == "time-results") && need(1)) {
            const bool timed = step == "time-results";
            timing = timing || timed;
            const DWORD seconds = static_cast<DWORD>(std::atoi(args[i + 1].c_str()));
            results = WaitVisible(kResultsCaption, seconds * 1000, timed ? 1 : kPollMs);
            if (!results) return Fail("the results window did not appear within " + args[i + 1] + " s");
            const DWORD shownAt = GetTickCount();
            if (timed) {
                char line[64];
                std::snprintf(line, sizeof line, "click-to-results %.1f", MillisecondsSince(clicked));
                Say(line);
            }
            Say("results: " + ToUtf8(WindowText(GetDlgItem(results, kResultTextId))));
            if (pressedAt) Say("results after " + std::to_string(shownAt - pressedAt) + " ms");
            i += 1;
        } else if (step == "pause" && need(1)) {
            Say("pause " + args[i + 1]);
            char line[256];
            if (!std::fgets(line, sizeof line, stdin)) return Fail("stdin closed during pause");
            i += 1;
        } else if (step == "hold" && need(1)) {
            const std::wstring name = Widen(args[i + 1].c_str());
            // Left open on purpose: the system closes it when the driver ends.
            if (CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) == INVALID_HANDLE_VALUE)
                return Fail("could not open " + args[i + 1]);
            Say("holding " + args[i + 1]);
            i += 1;
        } else if (step == "close-results") {
            if (!results) return Fail("close-results before wait-results");
            PressButton(results, kResultsExitId);
            if (!WaitGone(results, 10000)) return Fail("the results window did not close");
            results = nullptr;
        } else if (step == "button-visible") {
            if (!main) return Fail("button-visible before wait-main");
            Say(ButtonSettlesHidden(main, 2000) ? "button hidden" : "button visible");
        } else if (step == "figures") {
            if (!g_process) return Fail("figures before launch");
            Say("figures " + lvptest::FormatFigures(lvptest::MeasureProcess(g_process, g_processId)));
        } else if (step == "exit") {
            if (!main) return Fail("exit before wait-main");
            PressButton(main, IDCANCEL);
            if (!WaitGone(main, 10000)) return Fail("the main window did not close");
            if (g_process) {
                if (WaitForSingleObject(g_process, 10000) != WAIT_OBJECT_0) return Fail("the program did not end");
                DWORD code = 0;
                GetExitCodeProcess(g_process, &code);
                Say("exited " + std::to_string(code));
                FILETIME created, exited, kernel, user;
                if (timing && GetProcessTimes(g_process, &created, &exited, &kernel, &user)) {
                    const auto ticks = [](FILETIME t) {
                        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
                    };
                    char line[64];
                    std::snprintf(line, sizeof line, "program-cpu %.1f",
                                  static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0);
                    Say(line);
                }
            } else {
                Say("exited");
            }
        } else {
            std::fprintf(stderr, "lvp-drive: unknown or incomplete step '%s'\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
