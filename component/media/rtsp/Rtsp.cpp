/*
 * Builds RTSP requests and reads what comes back: responses, interleaved frames and the header
 * values that describe a stream. RtspResponseParser is a state machine that keeps its place
 * between Feed calls, so a response may arrive in pieces; once it is whole, TakeResponse hands it
 * over and readies the parser for the next. The other parsers work on complete text and keep no
 * state between calls. Some results point into the caller's data, such as a frame's payload or the
 * entry FindRtpInfo returns, and last only as long as it does.
 */
#include "component/media/rtsp/Rtsp.h"

#include <algorithm>

namespace media {

// A CSeq already among `headers` is not filtered out, so callers leave that header to this
// function.
Result<std::string> BuildRtspRequest(std::string_view method, std::string_view url, std::uint32_t cseq,
                                     const std::vector<Header>& headers, std::string_view body) {
    // CSeq first: some cameras only look for it there.
    std::vector<Header> all;
    all.reserve(headers.size() + 1);
    all.push_back(Header{"CSeq", std::to_string(cseq)});
    all.insert(all.end(), headers.begin(), headers.end());
    return BuildRequest(method, url, Protocol::Rtsp, all, body);
}

// --- responses ---

RtspResponseParser::RtspResponseParser() : m_headParser(Protocol::Rtsp) {}

// m_skippedFrames is not reset, so its count runs on over successive responses.
void RtspResponseParser::Reset() {
    m_state = State::Start;
    m_headParser.Reset();
    m_response = RtspResponse();
    m_frameHeader.clear();
    m_frameRemaining = 0;
    m_bodyRemaining = 0;
    m_consumed = 0;
    m_headStart = 0;
    m_error = Invalid();
}

// Has to follow a finished Feed: in State::Done the parser takes no bytes until it is reset. The
// response is moved out first because Reset replaces m_response.
RtspResponse RtspResponseParser::TakeResponse() {
    RtspResponse response = std::move(m_response);
    Reset();
    return response;
}

Result<std::size_t> RtspResponseParser::Fail(std::size_t offset, std::string what) {
    m_state = State::Failed;
    m_error = Invalid{offset, std::move(what)};
    return m_error;
}

// Returns how many bytes of `data` were used once a response is whole, leaving what follows to the
// caller. Incomplete means that all of `data` was taken in, so it must not be fed again. Each
// `continue` goes round the loop into the new state, which lets one call skip several frames and
// then finish a response.
Result<std::size_t> RtspResponseParser::Feed(std::string_view data) {
    std::size_t pos = 0;
    const ConsumedOnReturn account(m_consumed, pos);

    while (true) {
        switch (m_state) {
        case State::Failed:
            return m_error;
        case State::Done:
            return pos;
        case State::Start: {
            // Line ends left over after a previous body are skipped, not parsed.
            while (pos < data.size() && (data[pos] == '\r' || data[pos] == '\n')) ++pos;
            if (pos == data.size()) return Incomplete{};
            if (data[pos] == '$') {
                // The '$' stays unread, as it is the first of the four bytes FrameHeader collects.
                m_state = State::FrameHeader;
            } else {
                m_state = State::Head;
                // Counts the bytes of earlier calls too; errors in the head are reported relative
                // to this point, since the head may have begun in an earlier Feed.
                m_headStart = m_consumed + pos;
            }
            continue;
        }
        case State::FrameHeader: {
            // The four bytes may be split over calls, so only those still missing are added.
            std::size_t n = std::min<std::size_t>(4 - m_frameHeader.size(), data.size() - pos);
            m_frameHeader.append(data.data() + pos, n);
            pos += n;
            if (m_frameHeader.size() < 4) return Incomplete{};
            // The length is big-endian: bytes 0x05 0x78 give 5 * 256 + 120 = 1400. The cast to
            // uint8_t keeps a byte of 0x80 or more from turning negative where char is signed.
            m_frameRemaining = (static_cast<std::size_t>(static_cast<std::uint8_t>(m_frameHeader[2])) << 8) |
                               static_cast<std::uint8_t>(m_frameHeader[3]);
            m_frameHeader.clear();
            m_state = State::FrameSkip;
            continue;
        }
        case State::FrameSkip: {
            std::size_t n = std::min(m_frameRemaining, data.size() - pos);
            pos += n;
            m_frameRemaining -= n;
            // A frame of length 0 falls through at once and still counts as skipped.
            if (m_frameRemaining > 0) return Incomplete{};
            ++m_skippedFrames;
            m_state = State::Start;
            continue;
        }
        case State::Head: {
            Result<std::size_t> fed = m_headParser.Feed(data.substr(pos));
            if (fed.invalid()) return Fail(m_headStart + fed.error().offset, fed.error().what);
            if (fed.incomplete()) {
                pos = data.size();
                return Incomplete{};
            }
            pos += fed.value();
            m_response.head = m_headParser.TakeHead();
            if (const std::string* cseq = m_response.head.Find("CSeq")) {
                // A CSeq that does not parse leaves cseq unset instead of failing the response.
                if (auto n = ParseDecimal(Trim(*cseq), 0xFFFFFFFFu)) m_response.cseq = static_cast<std::uint32_t>(*n);
            }
            Result<std::optional<std::uint64_t>> length = ParseContentLength(m_response.head);
            if (length.invalid()) return Fail(m_headStart, "RTSP Content-Length");
            m_bodyRemaining = length.value().value_or(0);
            // Tested before the reserve below, so a huge Content-Length cannot make it allocate
            // that much.
            if (m_bodyRemaining > kMaxRtspBodyBytes) return Fail(m_headStart, "RTSP body over the limit");
            m_response.body.reserve(static_cast<std::size_t>(m_bodyRemaining));
            m_state = m_bodyRemaining ? State::Body : State::Done;
            continue;
        }
        case State::Body: {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_bodyRemaining, data.size() - pos));
            m_response.body.append(data.data() + pos, n);
            pos += n;
            m_bodyRemaining -= n;
            if (m_bodyRemaining > 0) return Incomplete{};
            m_state = State::Done;
            continue;
        }
        }
    }
}

// Bytes after the first response are ignored, because the count Feed returns is not looked at.
Result<RtspResponse> ParseRtspResponse(std::string_view text) {
    RtspResponseParser parser;
    Result<std::size_t> fed = parser.Feed(text);
    if (fed.invalid()) return fed.error();
    if (fed.incomplete()) return Incomplete{};
    return parser.TakeResponse();
}

// The payload is a view into `text`, not a copy. totalBytes includes the four header bytes, so a
// length of 1400 gives 1404, which is what the caller has to step over.
Result<InterleavedFrame> ParseInterleavedFrame(std::string_view text) {
    if (text.empty()) return Incomplete{};
    if (text[0] != '$') return Invalid{0, "interleaved frame marker"};
    if (text.size() < 4) return Incomplete{};
    std::size_t length = (static_cast<std::size_t>(static_cast<std::uint8_t>(text[2])) << 8) |
                         static_cast<std::uint8_t>(text[3]);
    if (text.size() < 4 + length) return Incomplete{};
    InterleavedFrame frame;
    frame.channel = static_cast<std::uint8_t>(text[1]);
    frame.payload = text.substr(4, length);
    frame.totalBytes = 4 + length;
    return frame;
}

// --- header values ---

Result<SessionHeader> ParseSessionHeader(std::string_view value) {
    std::vector<std::string_view> items = SplitOutsideQuotes(value, ';');
    if (items.empty()) return Invalid{0, "Session id"};
    SessionHeader session;
    for (std::size_t i = 0; i < items[0].size(); ++i) {
        // Unsigned, so that bytes from 0x80 on compare as large values and are refused along with
        // spaces and control characters.
        unsigned char c = static_cast<unsigned char>(items[0][i]);
        if (c <= ' ' || c >= 0x7F) return Invalid{i, "Session id"};
    }
    session.id = std::string(items[0]);
    for (std::size_t i = 1; i < items.size(); ++i) {
        auto param = ParseParameter(items[i]);
        if (param.first != "timeout") continue;
        // A timeout that does not parse leaves the default: the session id is what matters.
        if (auto seconds = ParseDecimal(param.second, 86400); seconds && *seconds > 0) {
            // A timeout of 0 does not get here. timeoutGiven tells a stated timeout from a default
            // that happens to be equal.
            session.timeoutSeconds = static_cast<unsigned>(*seconds);
            session.timeoutGiven = true;
        }
    }
    return session;
}

namespace {

// "5000-5001" gives first 5000 and last 5001; "5000" alone gives 5000 for both. A range that runs
// backwards, such as "5001-5000", is refused.
std::optional<PortRange> ParsePortRange(std::string_view text) {
    std::size_t dash = text.find('-');
    auto first = ParseDecimal(Trim(text.substr(0, dash)), 65535);
    if (!first) return std::nullopt;
    PortRange range;
    range.first = range.last = static_cast<std::uint16_t>(*first);
    if (dash != std::string_view::npos) {
        auto last = ParseDecimal(Trim(text.substr(dash + 1)), 65535);
        if (!last || *last < *first) return std::nullopt;
        range.last = static_cast<std::uint16_t>(*last);
    }
    return range;
}

}  // namespace

// Exact comparison is enough because ParseTransportHeader has put the protocol in upper case. The
// bare "RTP/AVP" means UDP, so "RTP/AVP/TCP" has to be told apart by its suffix.
bool TransportHeader::udp() const { return protocol == "RTP/AVP" || protocol == "RTP/AVP/UDP"; }

// Reads the first of several comma-separated transports and ignores the others. A malformed port
// range or ssrc fails the whole header, an unreadable ttl is passed over, and unknown parameters
// are ignored.
Result<TransportHeader> ParseTransportHeader(std::string_view value) {
    std::vector<std::string_view> specs = SplitOutsideQuotes(value, ',');
    if (specs.empty()) return Invalid{0, "Transport"};
    std::vector<std::string_view> items = SplitOutsideQuotes(specs[0], ';');
    if (items.empty()) return Invalid{0, "Transport protocol"};
    TransportHeader transport;
    transport.protocol = ToLower(items[0]);
    for (char& c : transport.protocol) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // Tests the prefix alone, so the TCP form passes here as well.
    if (transport.protocol.compare(0, 7, "RTP/AVP") != 0) return Invalid{0, "Transport protocol"};
    for (std::size_t i = 1; i < items.size(); ++i) {
        // The items are views into `value`, which is what makes this pointer difference the item's
        // offset. Splitting a copy instead would break it.
        std::size_t offset = static_cast<std::size_t>(items[i].data() - value.data());
        auto param = ParseParameter(items[i]);
        const std::string& name = param.first;
        if (name == "unicast") {
            transport.unicast = true;
        } else if (name == "multicast") {
            transport.multicast = true;
        } else if (name == "client_port" || name == "server_port" || name == "interleaved" || name == "port") {
            auto range = ParsePortRange(param.second);
            if (!range) return Invalid{offset, "Transport " + name};
            (name == "client_port"   ? transport.clientPort
             : name == "server_port" ? transport.serverPort
             : name == "port"        ? transport.port
                                     : transport.interleaved) = range;
        } else if (name == "ttl") {
            if (auto ttl = ParseDecimal(param.second, 255)) transport.ttl = static_cast<unsigned>(*ttl);
        } else if (name == "ssrc") {
            // 8 hex digits per RFC 2326; fewer are accepted, more are not a 32-bit value.
            std::string_view hex = param.second;
            if (hex.empty() || hex.size() > 8) return Invalid{offset, "Transport ssrc"};
            std::uint32_t ssrc = 0;
            for (char c : hex) {
                int v = (c >= '0' && c <= '9') ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
                if (v < 0) return Invalid{offset, "Transport ssrc"};
                // "1A2B" runs through 1, 26 and 418 to 6699. With at most eight digits the value
                // cannot overflow 32 bits.
                ssrc = ssrc * 16 + static_cast<std::uint32_t>(v);
            }
            transport.ssrc = ssrc;
        } else if (name == "source") {
            transport.source = param.second;
        } else if (name == "destination") {
            transport.destination = param.second;
        } else if (name == "mode") {
            transport.mode = param.second;
            for (char& c : transport.mode) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        // layers, append: not used.
    }
    return transport;
}

// Port 5000 gives "RTP/AVP;unicast;client_port=5000-5001": the second port, for RTCP, is implied
// by the first, so the caller needs both.
std::string BuildUdpTransport(std::uint16_t rtpPort) {
    return "RTP/AVP;unicast;client_port=" + std::to_string(rtpPort) + "-" +
           std::to_string(static_cast<unsigned>(rtpPort) + 1);
}

namespace {

// Where a new stream or parameter of RTP-Info starts: after a separator, the
// name of one (spaces before it allowed).
bool StartsRtpInfoItem(std::string_view rest, bool stream) {
    rest = Trim(rest);
    if (StartsWithNoCase(rest, "url=")) return true;
    // Between streams only "url=" counts, so a comma within a URL does not cut it in two.
    if (stream) return false;
    // "ssrc=" is listed although ParseRtpInfo stores nothing for it: as a boundary it keeps its
    // text from being read as part of the parameter before it.
    return StartsWithNoCase(rest, "seq=") || StartsWithNoCase(rest, "rtptime=") || StartsWithNoCase(rest, "ssrc=");
}

}  // namespace

// Splits into streams and then into parameters, in both cases only where a known name follows the
// separator, since URLs may contain ',' and ';' unquoted. "url=a;b=1;seq=5,url=c" gives two
// entries: the first has url "a;b=1" and seq 5, the second url "c".
Result<std::vector<RtpInfoEntry>> ParseRtpInfo(std::string_view value) {
    std::vector<RtpInfoEntry> entries;
    std::size_t pos = 0;
    while (pos < value.size()) {
        // One stream: from here to the next comma that starts "url=".
        std::size_t end = pos;
        while (end < value.size() && !(value[end] == ',' && StartsRtpInfoItem(value.substr(end + 1), true))) ++end;
        const std::string_view stream = value.substr(pos, end - pos);
        const std::size_t base = pos;
        // Steps over the comma; after the last stream this lies past the end and stops the loop.
        pos = end + 1;
        if (Trim(stream).empty()) continue;
        RtpInfoEntry entry;
        bool haveUrl = false;
        std::size_t at = 0;
        while (at < stream.size()) {
            std::size_t next = at;
            while (next < stream.size() && !(stream[next] == ';' && StartsRtpInfoItem(stream.substr(next + 1), false)))
                ++next;
            const std::string_view item = Trim(stream.substr(at, next - at));
            const std::size_t offset = base + at;
            at = next + 1;
            const std::size_t equals = item.find('=');
            const std::string name = ToLower(Trim(item.substr(0, equals)));
            // A name without '=' gets an empty text, so a bare "url" is refused below.
            const std::string_view text = equals == std::string_view::npos ? std::string_view() : Trim(item.substr(equals + 1));
            if (name == "url") {
                if (text.empty()) return Invalid{offset, "RTP-Info url"};
                entry.url = Unquote(text);
                haveUrl = true;
            } else if (name == "seq") {
                auto seq = ParseDecimal(text, 65535);
                if (!seq) return Invalid{offset, "RTP-Info seq"};
                entry.seq = static_cast<std::uint16_t>(*seq);
            } else if (name == "rtptime") {
                auto rtptime = ParseDecimal(text, 0xFFFFFFFFu);
                if (!rtptime) return Invalid{offset, "RTP-Info rtptime"};
                entry.rtptime = static_cast<std::uint32_t>(*rtptime);
            }
        }
        // FindRtpInfo matches entries by their url, so one without it could not be tied to a
        // track.
        if (!haveUrl) return Invalid{base, "RTP-Info url"};
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) return Invalid{0, "RTP-Info"};
    return entries;
}

namespace {

std::string_view WithoutTrailingSlash(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return url;
}

// `tail` ends `whole` and starts there at a '/' (or is all of it).
bool EndsAtSlash(std::string_view whole, std::string_view tail) {
    // The size test comes first because the subtractions would wrap for a tail longer than
    // `whole`. Against "live/track1", the tail "track1" matches as a '/' precedes it, while
    // "rack1" does not.
    if (tail.empty() || tail.size() > whole.size() || whole.substr(whole.size() - tail.size()) != tail) return false;
    // Equal sizes are settled first, as there is then no character before the tail to look at.
    return tail.size() == whole.size() || tail.front() == '/' || whole[whole.size() - tail.size() - 1] == '/';
}

}  // namespace

// Tries the strictest match on all entries before a looser one, so that an exact url later in the
// list beats a partial one earlier. The result points into `entries`; it is null when there are no
// entries, or several and none fits.
const RtpInfoEntry* FindRtpInfo(const std::vector<RtpInfoEntry>& entries, std::string_view controlUrl) {
    const std::string_view control = WithoutTrailingSlash(controlUrl);
    for (const RtpInfoEntry& entry : entries)
        if (WithoutTrailingSlash(entry.url) == control) return &entry;
    // The part after the authority, for a camera that names itself by
    // another address than the one we reached it at.
    std::string_view controlPath = control;
    if (std::size_t scheme = control.find("://"); scheme != std::string_view::npos) {
        // The search starts after "://" so that its own slashes are not taken for the start of the
        // path.
        std::size_t slash = control.find('/', scheme + 3);
        controlPath = slash == std::string_view::npos ? std::string_view() : control.substr(slash);
    }
    for (const RtpInfoEntry& entry : entries) {
        std::string_view url = WithoutTrailingSlash(entry.url);
        std::string_view path = url;
        if (std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
            std::size_t slash = url.find('/', scheme + 3);
            path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
        }
        // Takes a relative url such as "track1" that ends the control URL, or the same path under
        // another host. The empty test keeps two URLs without a path from matching on that alone.
        if (EndsAtSlash(control, url) || (!path.empty() && path == controlPath)) return &entry;
    }
    // A lone entry is taken for the track even if its url resembles nothing.
    return entries.size() == 1 ? &entries.front() : nullptr;
}

// Gathers the methods of every Public header in the response, in upper case and in the order sent;
// duplicates are kept.
std::vector<std::string> ParsePublicMethods(const ResponseHead& head) {
    std::vector<std::string> methods;
    for (std::string_view value : head.FindAll("Public")) {
        for (std::string_view item : SplitOutsideQuotes(value, ',')) {
            std::string method(item);
            for (char& c : method) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            methods.push_back(std::move(method));
        }
    }
    return methods;
}

// Also false when the response has no Public header, so false does not prove that the server lacks
// the method.
bool OffersMethod(const ResponseHead& head, std::string_view method) {
    for (const std::string& m : ParsePublicMethods(head)) {
        if (EqualsNoCase(m, method)) return true;
    }
    return false;
}

}  // namespace media
