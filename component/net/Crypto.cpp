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
    Provider() {
        if (!::CryptAcquireContextW(&m_handle, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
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
        if (!::CryptCreateHash(provider.get(), algorithm, 0, 0, &m_handle)) Fail(kErrSystem, "CryptoAPI has no MD5");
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

}  // namespace

std::string Md5Hex(std::string_view bytes) {
    Provider provider;
    Hash hash(provider, CALG_MD5);
    if (!::CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0))
        Fail(kErrSystem, "MD5 could not be computed");
    unsigned char digest[16];
    DWORD size = sizeof digest;
    if (!::CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &size, 0) || size != sizeof digest)
        Fail(kErrSystem, "MD5 could not be computed");
    return ToHex(digest, sizeof digest);
}

std::string Base64(std::string_view bytes) {
    if (bytes.empty()) return {};
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    if (!::CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), flags,
                                nullptr, &size))
        Fail(kErrSystem, "base64 encoding failed");
    std::vector<char> text(size + 1, '\0');
    if (!::CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), flags,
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
