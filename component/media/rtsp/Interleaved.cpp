/*
 * Cuts the byte stream of an RTSP connection into responses, server requests and binary frames.
 * Feed appends to m_buffer and runs ParseOne until it makes no more progress; finished items queue
 * in m_items until Next hands them out. A response is passed on to m_response, which keeps its own
 * partial state, while a request or frame stays in m_buffer until it is whole. An error ends
 * parsing until Reset, but items queued before it can still be fetched.
 */
#include "component/media/rtsp/Interleaved.h"

#include <algorithm>

namespace media {

// The first match wins when a header is repeated. The pointer is into headers, so it lasts only
// while that vector is left unchanged.
const std::string* RtspServerRequest::Find(std::string_view name) const {
    for (const Header& header : headers)
        if (EqualsNoCase(header.name, name)) return &header.value;
    return nullptr;
}

// Assigning a new reader also drops queued items, the counters and a stored error, so stream
// offsets start from 0 again.
void RtspStreamReader::Reset() { *this = RtspStreamReader(); }

// The unread bytes go, because after a bad message there is no known place to start again; m_items
// is left as it is.
Result<std::size_t> RtspStreamReader::Fail(std::size_t offset, std::string what) {
    m_failed = true;
    m_error = Invalid{offset, std::move(what)};
    m_buffer.clear();
    m_read = 0;
    return m_error;
}

bool RtspStreamReader::Next(RtspItem& item) {
    if (m_items.empty()) return false;
    item = std::move(m_items.front());
    m_items.pop_front();
    return true;
}

// Items are consumed by moving a read offset; what is left is moved to the
// front once per Feed, so a read of many small frames costs its length, not
// the square of its frame count.
Result<std::size_t> RtspStreamReader::Feed(std::string_view data) {
    if (m_failed) return m_error;
    m_buffer.append(data.data(), data.size());
    for (;;) {
        std::optional<Invalid> error;
        const bool progressed = ParseOne(error);
        if (error) return Fail(error->offset, error->what);
        if (!progressed) break;
    }
    if (m_read) {
        // Only the unread tail moves: with 1000 bytes buffered and 900 read, 100 are shifted and
        // counted.
        m_bytesMoved += m_buffer.size() - m_read;
        m_buffer.erase(0, m_read);
        m_read = 0;
    }
    return data.size();
}

// Both advance together, so m_bufferStart keeps naming the stream offset of the first unread byte.
void RtspStreamReader::Consume(std::size_t count) {
    m_read += count;
    m_bufferStart += count;
}

// True asks Feed for another round, even when only m_state changed; false means wait for more
// bytes or, with `error` set, stop.
bool RtspStreamReader::ParseOne(std::optional<Invalid>& error) {
    if (m_state == State::Response) {
        if (Pending().empty()) return false;
        Result<std::size_t> fed = m_response.Feed(Pending());
        if (fed.invalid()) {
            error = Invalid{m_bufferStart + fed.error().offset, fed.error().what};
            return false;
        }
        if (fed.incomplete()) {
            // The parser keeps what it needs of these bytes.
            Consume(Pending().size());
            return false;
        }
        RtspItem item;
        item.kind = RtspItem::Kind::Response;
        // TakeResponse also resets the parser, which would otherwise stay at its finished response
        // and take no further bytes.
        item.response = m_response.TakeResponse();
        m_items.push_back(std::move(item));
        Consume(fed.value());
        m_state = State::Between;
        return true;
    }

    // Line ends between messages and after bodies are not a message.
    std::string_view pending = Pending();
    std::size_t skip = 0;
    while (skip < pending.size() && (pending[skip] == '\r' || pending[skip] == '\n')) ++skip;
    Consume(skip);
    pending = Pending();
    if (pending.empty()) return false;

    if (pending[0] == '$') {
        Result<InterleavedFrame> frame = ParseInterleavedFrame(pending);
        if (!frame.ok()) return false;  // only Incomplete: the marker is there
        RtspItem item;
        item.kind = RtspItem::Kind::Frame;
        item.channel = frame.value().channel;
        // The payload is a view into m_buffer, which Feed erases from later, so the item needs its
        // own copy.
        item.payload.assign(frame.value().payload.data(), frame.value().payload.size());
        const std::size_t total = frame.value().totalBytes;
        m_items.push_back(std::move(item));
        Consume(total);
        ++m_frames;
        return true;
    }

    static constexpr std::string_view kResponseStart = "RTSP/";
    // A short read may hold just part of the prefix: "RTS" waits for more, while "RE" of REDIRECT
    // differs at the second byte and goes on to ParseRequest.
    const std::size_t compared = std::min(pending.size(), kResponseStart.size());
    if (pending.compare(0, compared, kResponseStart.substr(0, compared)) == 0) {
        if (compared < kResponseStart.size()) return false;
        // Nothing is consumed here: the response parser has to see "RTSP/" itself.
        m_state = State::Response;
        return true;
    }
    if (IsTokenChar(pending[0])) return ParseRequest(error);
    error = Invalid{m_bufferStart, "start of an RTSP message or interleaved frame"};
    return false;
}

// A request from the server (RFC 2326 §6): request line, headers, a body by
// Content-Length. Kept whole until it is complete; bounded.
bool RtspStreamReader::ParseRequest(std::optional<Invalid>& error) {
    const std::string_view pending = Pending();
    std::size_t headEnd = std::string::npos, separator = 0;
    const std::size_t crlf = pending.find("\r\n\r\n");
    const std::size_t lf = pending.find("\n\n");
    // Whichever blank line comes first ends the head, so a "\n\n" in the body of a CRLF request is
    // not taken for it. For "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n" headEnd is 27, separator 4 and
    // total 31.
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
        headEnd = crlf;
        separator = 4;
    } else if (lf != std::string::npos) {
        headEnd = lf;
        separator = 2;
    }
    if (headEnd == std::string::npos) {
        if (pending.size() > kMaxServerRequestBytes) error = Invalid{m_bufferStart, "RTSP request from the server over the limit"};
        return false;
    }
    if (headEnd > kMaxServerRequestBytes) {
        error = Invalid{m_bufferStart, "RTSP request from the server over the limit"};
        return false;
    }
    std::string_view head = pending.substr(0, headEnd);
    RtspServerRequest request;
    std::size_t lineEnd = head.find('\n');
    std::string_view line = Trim(head.substr(0, lineEnd));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    // The URI is what lies between the first and the last space, so one that contains spaces is
    // kept whole; a line with fewer than two spaces fails.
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
    // Tested after the limit, so the reader never waits for a body it would refuse. Until the body
    // is in, nothing is consumed and the head is parsed again on the next Feed.
    if (pending.size() < total) return false;
    request.body = std::string(pending.substr(headEnd + separator, bodyBytes));
    // A CSeq that does not parse leaves cseq empty; the request is still delivered.
    if (const std::string* cseq = request.Find("CSeq"))
        if (auto n = ParseDecimal(Trim(*cseq), 0xFFFFFFFFu)) request.cseq = static_cast<std::uint32_t>(*n);
    RtspItem item;
    item.kind = RtspItem::Kind::Request;
    item.request = std::move(request);
    m_items.push_back(std::move(item));
    Consume(total);
    return true;
}

}  // namespace media
