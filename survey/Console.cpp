/*
 * Converts texts between UTF-8, UTF-16 and Windows-1251 and writes them to standard output.
 * ConsoleStream's buffer gathers what is printed and hands complete lines to ConsoleOut::Write,
 * which chooses between the console and the byte path by a flag set once in the constructor. The
 * mutex covers single Write calls only; the stream's buffer has no lock, so one stream must not be
 * shared between threads.
 */
#include "survey/Console.h"

#include "framework/Text.h"

#include <vector>

namespace survey {

// The first call only measures, the second fills. Empty text returns early because the API treats
// a length of zero as an error.
std::wstring Utf8ToWide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string WideToUtf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// Without WC_NO_BEST_FIT_CHARS Windows would quietly put a similar letter in place of one that
// 1251 lacks, and `lost` would stay unset. `out` is filled even when the result is false, with the
// default character in the gaps.
bool Utf8To1251(const std::string& utf8, std::string& out) {
    out.clear();
    if (utf8.empty()) return true;
    const std::wstring wide = Utf8ToWide(utf8);
    BOOL lost = FALSE;
    const int n = ::WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, &lost);
    out.assign(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, &lost);
    return !lost;
}

std::string Text1251ToUtf8(const std::string& text) {
    return WideToUtf8(Widen1251(text.data(), static_cast<int>(text.size())));
}

ConsoleOut::ConsoleOut() : m_handle(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, which tells a console from a file or a
    // pipe.
    m_console = m_handle && m_handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(m_handle, &mode);
}

void ConsoleOut::Write(const std::string& utf8) {
    if (utf8.empty() || !m_handle || m_handle == INVALID_HANDLE_VALUE) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_console) {
        // Code page and font of the console do not matter to UTF-16.
        const std::wstring wide = Utf8ToWide(utf8);
        DWORD written = 0;
        ::WriteConsoleW(m_handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    DWORD written = 0;
    ::WriteFile(m_handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

void ConsoleOut::HoldIfOwnWindow() {
    if (!m_console) return;
    // The call returns the number of attached processes even when the array is too small, so two
    // places are enough to tell 1 from more.
    DWORD processes[2];
    if (::GetConsoleProcessList(processes, 2) != 1) return;
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // Fails when input is redirected: then there is no key to wait for.
    if (!in || !::GetConsoleMode(in, &mode)) return;
    // Bounded, so that a run that nobody watches (a scheduled task) still ends.
    constexpr DWORD kHoldMilliseconds = 10 * 60 * 1000;
    Write(u8"Нажмите Enter, чтобы закрыть окно (закроется само через 10 минут).");
    // A fixed end time: key releases, mouse and focus events wake the wait too, and must not
    // restart the ten minutes.
    const ULONGLONG until = ::GetTickCount64() + kHoldMilliseconds;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        // `now` is compared first, so the subtraction cannot wrap below zero.
        if (now >= until || ::WaitForSingleObject(in, static_cast<DWORD>(until - now)) != WAIT_OBJECT_0) break;
        INPUT_RECORD record;
        DWORD read = 0;
        if (!::ReadConsoleInputW(in, &record, 1, &read)) break;
        if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            record.Event.KeyEvent.wVirtualKeyCode == VK_RETURN)
            break;
    }
    Write("\n");
}

// The buffer never sets a put area, so single characters arrive here one at a time. An eof
// argument carries no character and is answered with success.
ConsoleStream::Buffer::int_type ConsoleStream::Buffer::overflow(int_type c) {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    m_pending += static_cast<char>(c);
    if (c == '\n') sync();
    return c;
}

std::streamsize ConsoleStream::Buffer::xsputn(const char* s, std::streamsize n) {
    m_pending.append(s, static_cast<size_t>(n));
    // Whole lines only, so that no UTF-8 sequence is cut in two.
    const size_t end = m_pending.rfind('\n');
    // After "ab\ncd" the text "ab\n" is written and "cd" waits for its newline or a flush.
    if (end != std::string::npos) {
        m_out.Write(m_pending.substr(0, end + 1));
        m_pending.erase(0, end + 1);
    }
    return n;
}

// Unlike xsputn, also writes an unfinished line, so a flush in the middle of a character would
// split it.
int ConsoleStream::Buffer::sync() {
    if (!m_pending.empty()) {
        m_out.Write(m_pending);
        m_pending.clear();
    }
    return 0;
}

}  // namespace survey
