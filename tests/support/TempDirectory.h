// Per-test working directory and small file helpers.
//
// TempWorkingDirectory  RAII: a fresh empty directory under %TEMP% made the
//                       current directory; on destruction the previous
//                       current directory is restored and the directory
//                       removed with everything in it
// FileExists / ReadFileBytes / FilesIn
//                       what a test asks about the files the system wrote
//                       (names are the system's 8-bit Windows-1251 texts)
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace lvptest {

class TempWorkingDirectory {
public:
    TempWorkingDirectory();
    ~TempWorkingDirectory();
    TempWorkingDirectory(const TempWorkingDirectory&) = delete;
    TempWorkingDirectory& operator=(const TempWorkingDirectory&) = delete;

    const std::wstring& path() const { return m_path; }
    bool ok() const { return m_ok; }

private:
    std::wstring m_previous;
    std::wstring m_path;
    bool m_ok = false;
};

bool FileExists(const std::string& name);
// The whole content, or nothing when the file cannot be read.
std::optional<std::vector<BYTE>> ReadFileBytes(const std::string& name);
// Names of the files in the current directory, sorted.
std::vector<std::string> FilesIn();

}  // namespace lvptest
