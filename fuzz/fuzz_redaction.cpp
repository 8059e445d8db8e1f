// What the diagnostic log keeps of a conversation: the bytes of one
// direction go through HeadScanner (whole, and again cut where the input
// says), and every head it finds through RedactHead, with secrets the target
// plants in it; URLs with user information through RedactUrl.
//
// Input: one byte of set-up (HTTP or RTSP framing, where the secrets go),
// one byte of cut step, then the bytes of the connection.
//
// What must always hold: the heads found do not depend on how the bytes are
// cut; no planted secret (an Authorization value, a cookie, a challenge's
// nonce and opaque, an Authentication-Info's nextnonce, a URL's password)
// survives redaction unless the input itself spells it.
#include "component/media/http/HeadScanner.h"
#include "component/media/http/Redaction.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kSecret = "Zq7SECRETx9";

// Secret-bearing header lines a camera or we would send, one chosen per head.
const char* const kSecretLines[] = {
    "Authorization: Basic Zq7SECRETx9",
    "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"Zq7SECRETx9\", response=\"Zq7SECRETx9\"",
    "Proxy-Authorization: Basic Zq7SECRETx9",
    "Cookie: session=Zq7SECRETx9",
    "Set-Cookie: id=Zq7SECRETx9; Path=/",
    "x-sessioncookie: Zq7SECRETx9",
    "WWW-Authenticate: Digest realm=\"cam\", nonce=\"Zq7SECRETx9\", opaque=\"Zq7SECRETx9\", qop=\"auth\"",
    "WWW-Authenticate: Basic realm=\"cam\", Digest nonce=Zq7SECRETx9, stale=true",
    "Authentication-Info: nextnonce=\"Zq7SECRETx9\", rspauth=\"Zq7SECRETx9\"",
    "Content-Base: rtsp://user:Zq7SECRETx9@127.77.0.1/media/",
    "Location: http://op:Zq7SECRETx9@127.77.0.1:8080/mjpg/video.mjpg",
    "authorization:Zq7SECRETx9",
};
constexpr std::size_t kSecretLineCount = sizeof kSecretLines / sizeof kSecretLines[0];

std::vector<std::string> ScanAll(media::HeadScanner::Stream stream, std::string_view bytes, std::size_t step) {
    media::HeadScanner scanner(stream);
    std::vector<std::string> heads;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        for (std::string& head : scanner.Feed(bytes.substr(at, step))) heads.push_back(std::move(head));
        if (scanner.stopped() && scanner.whyStopped().empty()) __builtin_trap();  // a stop says why
    }
    return heads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto stream = (data[0] & 1) ? media::HeadScanner::Stream::Rtsp : media::HeadScanner::Stream::Http;
    const std::size_t step = 1 + data[1] % 97;
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
    const bool spelled = input.find(kSecret) != std::string_view::npos;

    // The heads do not depend on how the bytes are cut.
    const std::vector<std::string> whole = ScanAll(stream, input, input.size() ? input.size() : 1);
    if (ScanAll(stream, input, step) != whole) __builtin_trap();

    for (std::size_t i = 0; i < whole.size() && i < 16; ++i) {
        const std::string& head = whole[i];
        // A secret line planted after the start line: the rest of the head stays as the camera sent it.
        const std::size_t lineEnd = head.find("\r\n");
        const std::string line = kSecretLines[(data[0] >> 1) % kSecretLineCount];
        const std::string planted = lineEnd == std::string::npos
                                        ? head + "\r\n" + line
                                        : head.substr(0, lineEnd + 2) + line + head.substr(lineEnd);
        const std::string redacted = media::RedactHead(planted);
        if (!spelled && redacted.find(kSecret) != std::string::npos) __builtin_trap();
        media::RedactHead(head);
    }
    const std::string url = "rtsp://user:" + std::string(kSecret) + "@" + std::string(input.substr(0, 64));
    if (!spelled && media::RedactUrl(url).find(kSecret) != std::string::npos) __builtin_trap();
    media::RedactUrl(input);
    return 0;
}
