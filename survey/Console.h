// Console.h: the survey's output on a Windows console, and the texts it
// converts on the way.
//   ConsoleOut      writes UTF-8 text: as UTF-16 (WriteConsoleW) on a
//                   console, whatever its code page; as UTF-8 bytes when
//                   redirected to a file or a pipe
//   ConsoleStream   a std::ostream over a ConsoleOut, for code that prints
//                   to a stream
//   Utf8ToWide / WideToUtf8 / Utf8To1251 / Text1251ToUtf8
#pragma once

#include <windows.h>

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace survey {

std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);
// False when the text holds a character that Windows-1251 lacks.
bool Utf8To1251(const std::string& utf8, std::string& out);
std::string Text1251ToUtf8(const std::string& text);

class ConsoleOut {
public:
    ConsoleOut();
    ConsoleOut(const ConsoleOut&) = delete;
    ConsoleOut& operator=(const ConsoleOut&) = delete;

    bool isConsole() const { return m_console; }
    // Whole lines or parts of one; thread-safe.
    void Write(const std::string& utf8);
    // A console window that only this process uses (started from Explorer)
    // closes with it: then the operator is asked to press Enter first.
    void HoldIfOwnWindow();

private:
    HANDLE m_handle;
    bool m_console;
    std::mutex m_mutex;
};

class ConsoleStream : public std::ostream {
public:
    explicit ConsoleStream(ConsoleOut& out) : std::ostream(&m_buffer), m_buffer(out) {}
    ~ConsoleStream() override { flush(); }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(ConsoleOut& out) : m_out(out) {}
        ~Buffer() override { sync(); }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;

    private:
        ConsoleOut& m_out;
        std::string m_pending;
    };
    Buffer m_buffer;
};

}  // namespace survey
