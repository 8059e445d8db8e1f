#include "component/media/rtsp/Interleaved.h"

#include <algorithm>

namespace media {

const std::string* RtspServerRequest::Find(std::string_view name) const {
    for (const Header& header : headers)
        if (EqualsNoCase(header.name, name)) return &header.value;
    return nullptr;
}

void RtspStreamReader::Reset() { *this = RtspStreamReader(); }

Result<std::size_t> RtspStreamReader::Fail(std::size_t offset, std::string what) {
    m_failed = true;
    m_error = Invalid{offset, std::move(what)};
    m_buffer.clear();
    return m_error;
}

bool RtspStreamReader::Next(RtspItem& item) {
    if (m_items.empty()) return false;
    item = std::move(m_items.front());
    m_items.pop_front();
    return true;
}

Result<std::size_t> RtspStreamReader::Feed(std::string_view data) {
    if (m_failed) return m_error;
    m_buffer.append(data.data(), data.size());
    for (;;) {
        std::optional<Invalid> error;
        const bool progressed = ParseOne(error);
        if (error) return Fail(error->offset, error->what);
        if (!progressed) break;
    }
    return data.size();
}

bool RtspStreamReader::ParseOne(std::optional<Invalid>& error) {
    if (m_state == State::Response) {
        if (m_buffer.empty()) return false;
        Result<std::size_t> fed = m_response.Feed(m_buffer);
        if (fed.invalid()) {
            error = Invalid{m_bufferStart + fed.error().offset, fed.error().what};
            return false;
        }
        if (fed.incomplete()) {
            // The parser keeps what it needs of these bytes.
            m_bufferStart += m_buffer.size();
            m_buffer.clear();
            return false;
        }
        RtspItem item;
        item.kind = RtspItem::Kind::Response;
        item.response = m_response.TakeResponse();
        m_items.push_back(std::move(item));
        m_buffer.erase(0, fed.value());
        m_bufferStart += fed.value();
        m_state = State::Between;
        return true;
    }

    // Line ends between messages and after bodies are not a message.
    std::size_t skip = 0;
    while (skip < m_buffer.size() && (m_buffer[skip] == '\r' || m_buffer[skip] == '\n')) ++skip;
    m_buffer.erase(0, skip);
    m_bufferStart += skip;
    if (m_buffer.empty()) return false;

    if (m_buffer[0] == '$') {
        Result<InterleavedFrame> frame = ParseInterleavedFrame(m_buffer);
        if (!frame.ok()) return false;  // only Incomplete: the marker is there
        RtspItem item;
        item.kind = RtspItem::Kind::Frame;
        item.channel = frame.value().channel;
        item.payload.assign(frame.value().payload.data(), frame.value().payload.size());
        const std::size_t total = frame.value().totalBytes;
        m_items.push_back(std::move(item));
        m_buffer.erase(0, total);
        m_bufferStart += total;
        ++m_frames;
        return true;
    }

    static constexpr std::string_view kResponseStart = "RTSP/";
    const std::size_t compared = std::min(m_buffer.size(), kResponseStart.size());
    if (m_buffer.compare(0, compared, kResponseStart.data(), compared) == 0) {
        if (compared < kResponseStart.size()) return false;
        m_state = State::Response;
        return true;
    }
    if (IsTokenChar(m_buffer[0])) return ParseRequest(error);
    error = Invalid{m_bufferStart, "start of an RTSP message or interleaved frame"};
    return false;
}

// A request from the server (RFC 2326 §6): request line, headers, a body by
// Content-Length. Kept whole until it is complete; bounded.
bool RtspStreamReader::ParseRequest(std::optional<Invalid>& error) {
    std::size_t headEnd = std::string::npos, separator = 0;
    const std::size_t crlf = m_buffer.find("\r\n\r\n");
    const std::size_t lf = m_buffer.find("\n\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
        headEnd = crlf;
        separator = 4;
    } else if (lf != std::string::npos) {
        headEnd = lf;
        separator = 2;
    }
    if (headEnd == std::string::npos) {
        if (m_buffer.size() > kMaxServerRequestBytes) error = Invalid{m_bufferStart, "RTSP request from the server over the limit"};
        return false;
    }
    if (headEnd > kMaxServerRequestBytes) {
        error = Invalid{m_bufferStart, "RTSP request from the server over the limit"};
        return false;
    }
    std::string_view head(m_buffer.data(), headEnd);
    RtspServerRequest request;
    std::size_t lineEnd = head.find('\n');
    std::string_view line = Trim(head.substr(0, lineEnd));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last || line.substr(last + 1).substr(0, 5) != "RTSP/") {
        error = Invalid{m_bufferStart, "RTSP request line"};
        return false;
    }
    for (std::size_t i = 0; i < first; ++i)
        if (!IsTokenChar(line[i])) {
            error = Invalid{m_bufferStart + i, "RTSP request method"};
            return false;
        }
    request.method = std::string(line.substr(0, first));
    request.uri = std::string(Trim(line.substr(first + 1, last - first - 1)));
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 1;
        lineEnd = head.find('\n', start);
        std::string_view header = head.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
        if (header.empty()) continue;
        const std::size_t colon = header.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            error = Invalid{m_bufferStart + start, "RTSP request header"};
            return false;
        }
        request.headers.push_back(Header{std::string(Trim(header.substr(0, colon))), std::string(Trim(header.substr(colon + 1)))});
    }
    std::size_t bodyBytes = 0;
    if (const std::string* length = request.Find("Content-Length")) {
        const std::optional<std::uint64_t> parsed = ParseDecimal(Trim(*length), kMaxServerRequestBytes);
        if (!parsed) {
            error = Invalid{m_bufferStart, "RTSP request Content-Length"};
            return false;
        }
        bodyBytes = static_cast<std::size_t>(*parsed);
    }
    const std::size_t total = headEnd + separator + bodyBytes;
    if (total > kMaxServerRequestBytes) {
        error = Invalid{m_bufferStart, "RTSP request from the server over the limit"};
        return false;
    }
    if (m_buffer.size() < total) return false;
    request.body = m_buffer.substr(headEnd + separator, bodyBytes);
    if (const std::string* cseq = request.Find("CSeq"))
        if (auto n = ParseDecimal(Trim(*cseq), 0xFFFFFFFFu)) request.cseq = static_cast<std::uint32_t>(*n);
    RtspItem item;
    item.kind = RtspItem::Kind::Request;
    item.request = std::move(request);
    m_items.push_back(std::move(item));
    m_buffer.erase(0, total);
    m_bufferStart += total;
    return true;
}

}  // namespace media
