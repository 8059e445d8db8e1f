#include "component/net/Crypto.h"

#include "component/net/Errors.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

namespace net {

namespace {

// One verify-only provider per call: hashing is rare (a few requests per
// connection), and a shared handle would need its own lifetime rules.
class Provider {
public:
    explicit Provider(DWORD type = PROV_RSA_FULL) {
        if (!::CryptAcquireContextW(&m_handle, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
            Fail(kErrSystem, "CryptoAPI is not available");
    }
    ~Provider() { ::CryptReleaseContext(m_handle, 0); }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    HCRYPTPROV get() const { return m_handle; }

private:
    HCRYPTPROV m_handle = 0;
};

class Hash {
public:
    Hash(const Provider& provider, ALG_ID algorithm) {
        if (!::CryptCreateHash(provider.get(), algorithm, 0, 0, &m_handle))
            Fail(kErrSystem, algorithm == CALG_MD5 ? "CryptoAPI has no MD5" : "CryptoAPI has no SHA-256");
    }
    ~Hash() { ::CryptDestroyHash(m_handle); }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    HCRYPTHASH get() const { return m_handle; }

private:
    HCRYPTHASH m_handle = 0;
};

std::string ToHex(const unsigned char* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

std::string HashHex(DWORD providerType, ALG_ID algorithm, DWORD digestSize, std::string_view bytes) {
    Provider provider(providerType);
    Hash hash(provider, algorithm);
    if (!::CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0))
        Fail(kErrSystem, "a hash could not be computed");
    unsigned char digest[32];
    DWORD size = digestSize;
    if (!::CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &size, 0) || size != digestSize)
        Fail(kErrSystem, "a hash could not be computed");
    return ToHex(digest, digestSize);
}

}  // namespace

std::string Md5Hex(std::string_view bytes) { return HashHex(PROV_RSA_FULL, CALG_MD5, 16, bytes); }

std::string Sha256Hex(std::string_view bytes) { return HashHex(PROV_RSA_AES, CALG_SHA_256, 32, bytes); }

namespace {

using BinaryToStringFunction = BOOL(WINAPI*)(const BYTE*, DWORD, DWORD, LPSTR, DWORD*);

// crypt32 is loaded when Basic authentication first needs it, not imported:
// loading it costs every capture several milliseconds (about 6 under Wine),
// and most captures never use it. It stays loaded for the process, as an
// import would (freeing it while our DLL unloads would run under the loader lock).
BinaryToStringFunction BinaryToString() {
    static const BinaryToStringFunction function = [] {
        const HMODULE crypt32 = ::LoadLibraryW(L"crypt32.dll");
        // Through void*: GetProcAddress's FARPROC has no parameters.
        return crypt32 ? reinterpret_cast<BinaryToStringFunction>(
                             reinterpret_cast<void*>(::GetProcAddress(crypt32, "CryptBinaryToStringA")))
                       : nullptr;
    }();
    if (!function) Fail(kErrSystem, "CryptoAPI's base64 (crypt32) is not available");
    return function;
}

}  // namespace

std::string Base64(std::string_view bytes) {
    if (bytes.empty()) return {};
    const BinaryToStringFunction binaryToString = BinaryToString();
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    if (!binaryToString(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), flags, nullptr,
                        &size))
        Fail(kErrSystem, "base64 encoding failed");
    std::vector<char> text(size + 1, '\0');
    if (!binaryToString(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), flags,
                        text.data(), &size))
        Fail(kErrSystem, "base64 encoding failed");
    std::string out;
    for (char c : text) {
        if (c == '\0') break;
        if (c != '\r' && c != '\n') out += c;  // older crypt32 ignores NOCRLF
    }
    SecureZeroMemory(text.data(), text.size());
    return out;
}

std::string RandomHex(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    Provider provider;
    if (!::CryptGenRandom(provider.get(), static_cast<DWORD>(count), bytes.data()))
        Fail(kErrSystem, "no random bytes from CryptoAPI");
    return ToHex(bytes.data(), bytes.size());
}

std::uint32_t Random32() {
    std::uint32_t value = 0;
    Provider provider;
    if (!::CryptGenRandom(provider.get(), sizeof value, reinterpret_cast<BYTE*>(&value)))
        Fail(kErrSystem, "no random bytes from CryptoAPI");
    return value;
}

}  // namespace net
