#include "capture/ConfigurationFile.h"

#include "framework/Raii.h"

#include <string>
#include <vector>

namespace {

// The names this process holds open for writing. A create refused for
// sharing is ours to skip only when one of our own writers holds that name;
// any other holder is a failure to report. Creating and recording a name, and
// closing and forgetting it, each happen under the lock, so a writer that
// finds its create refused sees exactly the names that were open at that
// moment. The same lock covers the removal of a file that could not be written
// whole, so that between closing that file and deleting it by name no other
// writer of this process can have created a good file of the same name.
// Writers never wait for each other's writes: the lock is held only around
// create, close and delete.
SRWLOCK g_openLock = SRWLOCK_INIT;
std::vector<std::string> g_openNames;

class OpenLock {
public:
    OpenLock() { AcquireSRWLockExclusive(&g_openLock); }
    OpenLock(const OpenLock&) = delete;
    OpenLock& operator=(const OpenLock&) = delete;
    ~OpenLock() { ReleaseSRWLockExclusive(&g_openLock); }
};

bool IsOpenHere(const CString& name) {
    for (const std::string& open : g_openNames)
        if (lstrcmpiA(open.c_str(), name.GetString()) == 0) return true;
    return false;
}

void Forget(const CString& name) {
    for (auto it = g_openNames.begin(); it != g_openNames.end(); ++it) {
        if (lstrcmpiA(it->c_str(), name.GetString()) == 0) {
            g_openNames.erase(it);
            return;
        }
    }
}

bool IsFile(const CString& name) {
    const DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Closes the file and forgets its name; with `discard`, removes what this call
// wrote first. Called with the file still open: as it is open without sharing,
// nobody can have replaced it. Its content is cut to nothing through our own
// handle first, so that not even a delete refused by another process leaves a
// partial sample. The handle was opened with GENERIC_WRITE only, which does
// not allow deleting through it; hence the delete by name after the close,
// under the lock.
bool Close(raii::unique_hfile& file, const CString& name, bool discard) {
    if (discard) {
        SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file.get());
    }
    OpenLock lock;
    const bool closed = CloseHandle(file.release()) != FALSE;
    const DWORD error = GetLastError();
    if (discard) DeleteFileA(name);
    Forget(name);
    SetLastError(error);
    return closed;
}

}  // namespace

CString MediaTypeFileName(int camera, int width, int height, int streamType) {
    CString name;
    name.Format(kMediaTypeFileFormat, camera, width, height, streamType);
    return name;
}

CString SampleFileName(int camera, int width, int height, int streamType) {
    CString name;
    name.Format(kSampleFileFormat, camera, width, height, streamType);
    return name;
}

bool WriteConfigurationFile(const CString& name, const void* data, DWORD count, ConfigurationFileFailure* failure) {
    ConfigurationFileFailure ignored;
    if (!failure) failure = &ignored;
    *failure = ConfigurationFileFailure{};

    raii::unique_hfile file;
    {
        OpenLock lock;
        // No sharing: a second writer of the same name fails instead of mixing
        // its bytes into ours.
        file.reset(CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        if (!file) {
            const DWORD error = GetLastError();
            failure->busyHere = error == ERROR_SHARING_VIOLATION && IsOpenHere(name);
            failure->earlierFileKept = !failure->busyHere && IsFile(name);
            SetLastError(error);
            return false;
        }
        g_openNames.emplace_back(name.GetString());
    }

    // An empty array may have no data pointer at all.
    static const char kNothing = 0;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file.get(), data ? data : &kNothing, count, &written, nullptr);
    if (!wrote || written != count) {
        const DWORD error = wrote ? ERROR_WRITE_FAULT : GetLastError();
        Close(file, name, true);
        SetLastError(error);
        return false;
    }
    // The whole buffer is in the file by now; a failed close is still reported,
    // but there is nothing partial to remove.
    return Close(file, name, false);
}
