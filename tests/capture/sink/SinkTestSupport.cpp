/*
 * Gives the tests a scratch directory, small file helpers and builders for automation arguments.
 * ScratchDirectory changes the current directory of the whole process, which is what lets the file
 * helpers take bare names; objects of it must be destroyed in reverse order of creation to get
 * back to the starting directory. The array builders hand their allocation to the caller inside
 * the VARIANT. InvokeArgs lends copies of the caller's variants to the target and copies their
 * final state back, so ownership stays with the caller throughout.
 */
#include "SinkTestSupport.h"

#include <cstring>
#include <stdexcept>

namespace {

// Works depth first, because RemoveDirectoryA takes only an empty directory. Failures are passed
// over: a file that is still open stays behind together with its parent directories.
void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            // Following these two entries would recurse into the same directory and into its
            // parent.
            if (name == "." || name == "..") continue;
            const std::string path = dir + "\\" + name;
            // DeleteFileA refuses a read-only file, and the tests do leave such files.
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryA(dir.c_str());
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
    char buffer[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, buffer);
    m_previous = buffer;
    GetTempPathA(MAX_PATH, buffer);
    // Process id and tick count separate runs; the counter separates directories made within one
    // tick. The loop throws when attempt 101 fails.
    for (unsigned attempt = 0;; ++attempt) {
        m_path = std::string(buffer) + "lvp-sink-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount()) + "-" + std::to_string(attempt);
        if (CreateDirectoryA(m_path.c_str(), nullptr)) break;
        if (attempt > 100) throw std::runtime_error("cannot create a scratch directory");
    }
    SetCurrentDirectoryA(m_path.c_str());
}

ScratchDirectory::~ScratchDirectory() {
    // Windows does not remove a directory that is still a process's current one, so the old one is
    // restored first.
    SetCurrentDirectoryA(m_previous.c_str());
    RemoveTree(m_path);
}

bool FileExists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

std::vector<unsigned char> ReadFileBytes(const char* name) {
    std::vector<unsigned char> bytes;
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    if (!bytes.empty()) ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    // Cut down to what was really read: a failed read leaves the count at 0 and gives an empty
    // result.
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

void WriteFileBytes(const char* name, const std::vector<unsigned char>& bytes) {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write a test file");
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

bool ReadOnlyFilesAreRefused() {
    const char probe[] = "read-only-probe.tmp";
    WriteFileBytes(probe, {1});
    SetFileAttributesA(probe, FILE_ATTRIBUTE_READONLY);
    // The question is answered by trying it: OPEN_EXISTING with write access fails where the
    // attribute is honoured.
    HANDLE file = CreateFileA(probe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool refused = file == INVALID_HANDLE_VALUE;
    if (!refused) CloseHandle(file);
    SetFileAttributesA(probe, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(probe);
    return refused;
}

std::vector<unsigned char> Pattern(size_t size, unsigned char seed) {
    std::vector<unsigned char> bytes(size);
    // Seed 1 gives 1, 8, 15 and so on, modulo 256. As 7 is odd, the values repeat only after 256
    // bytes, so shifted or missing data shows.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
    return bytes;
}

VARIANT MakeByteArray(const std::vector<unsigned char>& bytes) {
    // No bytes still give a real array, with bounds 0 to -1, and not a null pointer.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!bytes.empty()) {
        void* data = nullptr;
        SafeArrayAccessData(array, &data);
        std::memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(array);
    }
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = array;
    return v;
}

VARIANT MakeTwoDimensionalArray() {
    SAFEARRAYBOUND bounds[2] = {{4, 0}, {4, 0}};
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = SafeArrayCreate(VT_UI1, 2, bounds);
    return v;
}

std::vector<unsigned char> ArrayBytes(const VARIANT& value) {
    SAFEARRAY* array = V_ARRAY(&value);
    // These starting values describe an empty array, so if the bound calls fail the length is -1 -
    // 0 + 1 = 0.
    long lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    std::vector<unsigned char> bytes(static_cast<size_t>(upper - lower + 1));
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    if (!bytes.empty()) std::memcpy(bytes.data(), data, bytes.size());
    SafeArrayUnaccessData(array);
    return bytes;
}

InvokeResult InvokeArgs(IDispatch* target, DISPID id, std::vector<VARIANT>& args) {
    // The copies are shallow: strings and arrays are shared with args, so only one of the two sets
    // may be cleared.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    InvokeResult result = {};
    // All bits set, so that a test can tell an untouched index from argument 0.
    result.argErr = ~0u;
    result.hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &result.info,
                               &result.argErr);
    // The handler works on the variants in DISPPARAMS: hand their state back.
    for (size_t i = 0; i < args.size(); ++i) args[i] = reversed[args.size() - 1 - i];
    return result;
}

void FreeExcepInfo(EXCEPINFO& info) {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    // Zeroed after freeing, so a second call only frees null strings, which SysFreeString accepts.
    info = EXCEPINFO{};
}
