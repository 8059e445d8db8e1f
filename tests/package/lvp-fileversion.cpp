// Prints a file's version resource as Windows reads it, for the tests of the
// packages:
//
//   lvp-fileversion.exe FILE   "fixed: FILE.VERSION.IN.FOUR PRODUCT.VERSION.IN.FOUR",
//                              "translation: 0409 04b0" for each one, then
//                              "NAME: value" (UTF-8) for every standard
//                              string of the first translation that is there
//
// Exit code 0 on success, 1 when the file has no version resource, 2 for a
// bad command line.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string ToUtf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lvp-fileversion FILE\n");
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        std::printf("no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, data.data())) return 1;

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
        std::printf("fixed: %u.%u.%u.%u %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                    HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
                    LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
    }
    WORD* translations = nullptr;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length) ||
        length < 2 * sizeof(WORD))
        return 0;
    for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) std::printf("translation: %04x %04x\n", translations[i], translations[i + 1]);

    static const wchar_t* const kNames[] = {L"CompanyName",  L"FileDescription",  L"FileVersion",  L"InternalName",
                                            L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion",
                                            L"Comments",     L"PrivateBuild",     L"SpecialBuild"};
    for (const wchar_t* name : kNames) {
        wchar_t path[96];
        swprintf(path, 96, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0], translations[1], name);
        wchar_t* value = nullptr;
        if (VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &length) && value)
            std::printf("%s: %s\n", ToUtf8(name).c_str(), ToUtf8(value).c_str());
    }
    return 0;
}
