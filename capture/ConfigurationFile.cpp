#include "capture/ConfigurationFile.h"

#include "framework/Raii.h"

namespace {

// Writers of configuration files never wait for each other: each holds this
// lock shared from its create to its close, and a second create of the same
// name simply fails on the missing sharing. Only the removal of a file that
// could not be written whole takes it exclusively, so that between closing
// that file and deleting it by name no other writer of this process can have
// created a good file of the same name that the delete would remove.
SRWLOCK g_writersLock = SRWLOCK_INIT;

class SharedWriterLock {
public:
    SharedWriterLock() { AcquireSRWLockShared(&g_writersLock); }
    SharedWriterLock(const SharedWriterLock&) = delete;
    SharedWriterLock& operator=(const SharedWriterLock&) = delete;
    ~SharedWriterLock() { if (m_bHeld) ReleaseSRWLockShared(&g_writersLock); }
    void Release() { m_bHeld = false; ReleaseSRWLockShared(&g_writersLock); }

private:
    bool m_bHeld = true;
};

// Removes a file this call created (or truncated) but could not write whole.
// Called with the file still open: as it is open without sharing, nobody can
// have replaced it. Its content is cut to nothing through our own handle
// first, so that not even a delete refused by another process leaves a partial
// sample. The handle was opened with GENERIC_WRITE only, which does not allow
// deleting through it; hence the delete by name after the close, under the
// exclusive lock.
void DiscardPartialFile(raii::unique_hfile& file, SharedWriterLock& shared, const CString& name, DWORD error) {
    SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file.get());
    shared.Release();
    AcquireSRWLockExclusive(&g_writersLock);
    file.reset();
    DeleteFileA(name);
    ReleaseSRWLockExclusive(&g_writersLock);
    SetLastError(error);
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

bool WriteConfigurationFile(const CString& name, const void* data, DWORD count) {
    SharedWriterLock shared;
    // No sharing: a second writer of the same name fails instead of mixing its
    // bytes into ours.
    raii::unique_hfile file(CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return false;

    // An empty array may have no data pointer at all.
    static const char kNothing = 0;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file.get(), data ? data : &kNothing, count, &written, nullptr);
    if (!wrote || written != count) {
        DiscardPartialFile(file, shared, name, wrote ? ERROR_WRITE_FAULT : GetLastError());
        return false;
    }
    // The whole buffer is in the file by now; a failed close is still reported,
    // but there is nothing partial to remove.
    if (!CloseHandle(file.release())) return false;
    return true;
}
