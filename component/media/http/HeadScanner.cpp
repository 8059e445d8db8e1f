#include "component/media/http/HeadScanner.h"

#include "component/media/http/Auth.h"

#include "component/media/http/HttpMessage.h"

#include <algorithm>
#include <cstdlib>

namespace media {

namespace {

constexpr std::size_t kInterleavedHeader = 4;

// The value of a header in a raw head, empty when absent.
std::string_view HeaderValue(std::string_view head, std::string_view name) {
    std::size_t pos = head.find('\n');
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        const std::size_t start = pos + 1;
        const std::size_t end = head.find('\n', start);
        std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, colon)), name)) {
            std::string_view value = Trim(line.substr(colon + 1));
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
            return value;
        }
        pos = end;
    }
    return {};
}

bool ParseLength(std::string_view text, std::uint64_t& length) {
    if (text.empty() || text.size() > 19) return false;
    length = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

void HeadScanner::Stop(std::string why) {
    m_stopped = true;
    m_whyStopped = std::move(why);
    WipeString(m_head);
}

HeadScanner::~HeadScanner() { WipeString(m_head); }

HeadScanner& HeadScanner::operator=(HeadScanner&& other) noexcept {
    if (this == &other) return *this;
    WipeString(m_head);
    m_stream = other.m_stream;
    m_head = std::move(other.m_head);
    m_skip = other.m_skip;
    m_frameHeader = std::move(other.m_frameHeader);
    m_stopped = other.m_stopped;
    m_whyStopped = std::move(other.m_whyStopped);
    return *this;
}

// A request head holds its Authorization: the buffer grows by a new one,
// and the old one is wiped, so no freed block keeps a copy of it.
void HeadScanner::Append(std::string_view bytes) {
    if (m_head.size() + bytes.size() > m_head.capacity()) {
        std::string grown;
        grown.reserve(std::max<std::size_t>(2 * m_head.capacity(), std::max<std::size_t>(m_head.size() + bytes.size(), 256)));
        grown = m_head;
        WipeString(m_head);
        m_head = std::move(grown);
    }
    m_head.append(bytes.data(), bytes.size());
}

void HeadScanner::EndOfHead(std::vector<std::string>& heads) {
    std::string head = std::move(m_head);
    m_head = std::string();
    // The empty line is the log's business, not the head's.
    while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
    const std::string_view length = HeaderValue(head, "Content-Length");
    const bool response = head.rfind("HTTP/", 0) == 0 || head.rfind("RTSP/", 0) == 0;
    const bool chunked = !HeaderValue(head, "Transfer-Encoding").empty();
    const bool lengthParsed = length.empty() || ParseLength(length, m_skip);
    heads.push_back(std::move(head));
    if (!length.empty()) {
        if (!lengthParsed) Stop("a Content-Length that is not a number");
        return;
    }
    // RFC 7230 §3.3.3: a response without length or with chunks runs as the
    // sender likes; a request without length has no body. RTSP (RFC 2326
    // §4.3) has no body without Content-Length, and the tunnel's GET answer
    // is followed by the camera's RTSP messages.
    if (m_stream == Stream::Http && response && !chunked) Stop("the body runs to the end of the connection");
    else if (chunked) Stop("a chunked body");
}

std::vector<std::string> HeadScanner::Feed(std::string_view bytes) {
    std::vector<std::string> heads;
    while (!bytes.empty() && !m_stopped) {
        if (m_skip > 0) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(m_skip, bytes.size()));
            m_skip -= take;
            bytes.remove_prefix(take);
            continue;
        }
        if (!m_frameHeader.empty() || (m_head.empty() && m_stream == Stream::Rtsp && bytes[0] == '$')) {
            const std::size_t take = std::min(kInterleavedHeader - m_frameHeader.size(), bytes.size());
            m_frameHeader.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (m_frameHeader.size() == kInterleavedHeader) {
                m_skip = (static_cast<std::uint8_t>(m_frameHeader[2]) << 8) | static_cast<std::uint8_t>(m_frameHeader[3]);
                m_frameHeader.clear();
            }
            continue;
        }
        // Empty lines between messages are allowed before a start line
        // (RFC 7230 §3.5).
        if (m_head.empty() && (bytes[0] == '\r' || bytes[0] == '\n')) {
            bytes.remove_prefix(1);
            continue;
        }
        const std::size_t newline = bytes.find('\n');
        const std::size_t take = newline == std::string_view::npos ? bytes.size() : newline + 1;
        Append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (m_head.size() > kMaxScannedHead) {
            Stop("a head longer than " + std::to_string(kMaxScannedHead) + " bytes");
            break;
        }
        const bool ended = m_head.size() >= 2 && m_head.back() == '\n' &&
                           (m_head.compare(m_head.size() - 2, 2, "\n\n") == 0 ||
                            (m_head.size() >= 4 && m_head.compare(m_head.size() - 4, 4, "\r\n\r\n") == 0));
        if (ended) EndOfHead(heads);
    }
    return heads;
}

}  // namespace media
