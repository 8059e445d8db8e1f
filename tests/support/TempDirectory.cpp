/*
 * Gives a test a scratch directory as its current directory and answers questions about the files
 * left there. The constructor remembers the old current directory, creates a new one under the
 * temp path and enters it; the destructor goes back and deletes the tree. The file helpers resolve
 * relative names against the current directory, which is process-wide state, so they see the
 * scratch directory only while the object lives. Names cross between 8-bit Windows-1251 and UTF-16
 * at the helpers' boundary.
 */
#include "tests/support/TempDirectory.h"

#include <algorithm>
#include <atomic>

namespace lvptest {

namespace {

std::wstring Widen(const std::string& text) {
    // The API rejects a zero length, so empty text returns before the sizing call.
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(1251, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(1251, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// Works depth first, because RemoveDirectoryW only removes an empty directory.
void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring full = dir + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(dir.c_str());
}

std::atomic<unsigned> g_sequence{0};

}  // namespace

TempWorkingDirectory::TempWorkingDirectory() {
    wchar_t buffer[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, buffer);
    m_previous = buffer;
    GetTempPathW(MAX_PATH, buffer);
    const std::wstring base = buffer;
    for (int attempt = 0; attempt < 100 && !m_ok; ++attempt) {
        wchar_t name[96];
        // The process id separates parallel test processes; the counter separates names made
        // within one tick, such as endings 0 and 1.
        swprintf(name, 96, L"lvp-test-%lu-%lu-%u", GetCurrentProcessId(), GetTickCount(), g_sequence++);
        m_path = base + name;
        // CreateDirectoryW fails on an existing name, so success means the directory is new;
        // otherwise the next attempt takes another number.
        m_ok = CreateDirectoryW(m_path.c_str(), nullptr) != 0;
    }
    if (m_ok) m_ok = SetCurrentDirectoryW(m_path.c_str()) != 0;
}

TempWorkingDirectory::~TempWorkingDirectory() {
    // Must precede the removal: Windows won't remove a directory that is still a process's current
    // one.
    SetCurrentDirectoryW(m_previous.c_str());
    if (!m_path.empty()) RemoveTree(m_path);
}

bool FileExists(const std::string& name) {
    const DWORD attributes = GetFileAttributesW(Widen(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::vector<BYTE>> ReadFileBytes(const std::string& name) {
    HANDLE file = CreateFileW(Widen(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<BYTE> bytes;
    BYTE chunk[4096];
    DWORD read = 0;
    bool ok = true;
    // A successful read of 0 bytes marks the end: 10000 bytes arrive as 4096, 4096, 1808, then 0.
    // A failed read clears ok, and the partial content is dropped.
    while ((ok = ReadFile(file, chunk, sizeof chunk, &read, nullptr) != 0) && read > 0)
        bytes.insert(bytes.end(), chunk, chunk + read);
    CloseHandle(file);
    if (!ok) return std::nullopt;
    return bytes;
}

std::vector<std::string> FilesIn() {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"*", &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(Narrow(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // Enumeration order depends on the file system; sorting by byte value makes results
    // comparable, with "B" before "a".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace lvptest
