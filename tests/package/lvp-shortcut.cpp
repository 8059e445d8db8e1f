// Reads and opens a shell shortcut (.lnk) the way the Windows shell does, for
// the tests of the setup program.
//
//   lvp-shortcut.exe show LINK    prints "target: ...", "workdir: ...",
//                                 "arguments: ..." (UTF-8), from IShellLinkW
//   lvp-shortcut.exe open LINK    opens the shortcut with ShellExecuteExW, as a
//                                 click in the Start menu does, and returns
//                                 once the program it starts is running
//
// Exit code 0 on success, 1 when the shortcut cannot be read or opened, 2 for
// a bad command line.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

#include "framework/Raii.h"

namespace {

std::string ToUtf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

void Say(const char* name, const wchar_t* value) { std::printf("%s: %s\n", name, ToUtf8(value).c_str()); }

int Fail(const char* what, HRESULT hr) {
    std::printf("failed: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

int Show(const wchar_t* link) {
    raii::com_ptr<IShellLinkW> shortcut;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shortcut.put_void());
    if (FAILED(hr)) return Fail("CoCreateInstance(ShellLink)", hr);
    raii::com_ptr<IPersistFile> file;
    hr = shortcut.query(file, IID_IPersistFile);
    if (SUCCEEDED(hr)) hr = file->Load(link, STGM_READ);
    if (FAILED(hr)) return Fail("IPersistFile::Load", hr);

    wchar_t text[MAX_PATH * 2] = {};
    hr = shortcut->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
    if (FAILED(hr)) return Fail("GetPath", hr);
    Say("target", text);
    text[0] = 0;
    hr = shortcut->GetWorkingDirectory(text, MAX_PATH * 2);
    if (FAILED(hr)) return Fail("GetWorkingDirectory", hr);
    Say("workdir", text);
    text[0] = 0;
    hr = shortcut->GetArguments(text, MAX_PATH * 2);
    if (FAILED(hr)) return Fail("GetArguments", hr);
    Say("arguments", text);
    return 0;
}

int Open(const wchar_t* link) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = link;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return Fail("ShellExecuteExW", HRESULT_FROM_WIN32(GetLastError()));
    raii::unique_handle process(info.hProcess);
    if (process) WaitForInputIdle(process.get(), 30000);
    std::printf("opened\n");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::printf("usage: lvp-shortcut.exe show|open LINK\n");
        return 2;
    }
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return Fail("CoInitializeEx", hr);
    int status = 2;
    if (wcscmp(argv[1], L"show") == 0) status = Show(argv[2]);
    else if (wcscmp(argv[1], L"open") == 0) status = Open(argv[2]);
    else std::printf("usage: lvp-shortcut.exe show|open LINK\n");
    std::fflush(stdout);
    CoUninitialize();
    return status;
}
