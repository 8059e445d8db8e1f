/*
 * Parses HTTP and RTSP response heads that may arrive in pieces, builds request text, and works
 * out from a finished head how its body is delimited. Feed cuts the input into lines, keeps an
 * unfinished one in m_line between calls and hands whole ones to TakeLine, which fills m_head: the
 * status line first, then headers up to an empty line. A completed or failed parser takes no more
 * input until Reset, which TakeHead also runs. The framing and Content-Type functions then read
 * the stored values through the text helpers, several of which return views that must not outlive
 * their source.
 */
#include "component/media/http/HttpMessage.h"

#include <cstring>

namespace media {

// --- text helpers ---

namespace {

// Folds only A to Z, whatever the locale; bytes above 0x7F pass through, so UTF-8 text keeps its
// bytes.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// BuildRequest writes URLs and values straight between line ends, so a CR LF inside one would
// start a header line of its own.
bool HasControlBreak(std::string_view text) {
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return true;
    }
    return false;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

// Returns a view into the same characters, empty when the text is all blanks.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c)) return true;
    // strchr also matches the terminating NUL of its list, so without the first test '\0' would
    // count as a token character.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Splitting a="x;y"; b at ';' gives a="x;y" and b, quotes still in place for Unquote. The items
// are views into text.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view text, char separator) {
    std::vector<std::string_view> items;
    bool quoted = false;
    std::size_t start = 0;
    // The loop goes one step past the last character: at i == text.size() the character tests are
    // skipped, which closes the last item although no separator follows it.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size()) {
            char c = text[i];
            if (quoted && c == '\\') {
                ++i;  // the escaped character cannot end the quote
                continue;
            }
            if (c == '"') quoted = !quoted;
            if (quoted || c != separator) continue;
        }
        std::string_view item = Trim(text.substr(start, i - start));
        if (!item.empty()) items.push_back(item);
        start = i + 1;
    }
    return items;
}

std::string Unquote(std::string_view text) {
    // Two characters are the minimum, or a lone quote would serve as both the opening and the
    // closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
    std::string out;
    text = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The backslash is dropped and the next character taken literally, so "a\"b" gives a"b. A
        // backslash with nothing after it is kept.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Unquote reverses this exactly. CR and LF are not escaped here; BuildRequest refuses them in
// header values.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::pair<std::string, std::string> ParseParameter(std::string_view item) {
    item = Trim(item);
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return {ToLower(item), std::string()};
    // Only the first '=' separates, so nonce="ab==" gives nonce and ab==. A bare name and "name="
    // both end up with an empty value.
    return {ToLower(Trim(item.substr(0, eq))), Unquote(Trim(item.substr(eq + 1)))};
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value cannot wrap. With max 255, "256" reaches value 25 and
        // digit 6: (255 - 6) / 10 is 24, and 25 > 24 refuses it, while "255" compares 25 with 25
        // and passes. As max - digit is unsigned, max must be at least 9.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// --- ResponseHead ---

const std::string* ResponseHead::Find(std::string_view name) const {
    // The returned pointer refers into headers and is valid only while that vector is unchanged.
    for (const Header& h : headers) {
        if (EqualsNoCase(h.name, name)) return &h.value;
    }
    return nullptr;
}

std::vector<std::string_view> ResponseHead::FindAll(std::string_view name) const {
    std::vector<std::string_view> found;
    for (const Header& h : headers) {
        if (EqualsNoCase(h.name, name)) found.push_back(h.value);
    }
    return found;
}

// --- ResponseHeadParser ---

ResponseHeadParser::ResponseHeadParser(Protocol protocol) : m_protocol(protocol) {}

// Everything but m_protocol returns to its starting value, so one parser can read response after
// response on the same connection.
void ResponseHeadParser::Reset() {
    m_head = ResponseHead();
    m_line.clear();
    m_consumed = 0;
    m_sawStatus = false;
    m_complete = false;
    m_failed = false;
    m_error = Invalid();
}

// The reset restarts the byte count, so headBytes and error offsets of the next head count from
// its own first byte.
ResponseHead ResponseHeadParser::TakeHead() {
    ResponseHead head = std::move(m_head);
    Reset();
    return head;
}

// The error is stored as well as returned, because Feed repeats it on later calls until Reset.
Result<std::size_t> ResponseHeadParser::Fail(std::size_t offset, std::string what) {
    m_failed = true;
    m_error = Invalid{offset, std::move(what)};
    return m_error;
}

Result<std::size_t> ResponseHeadParser::Feed(std::string_view data) {
    if (m_failed) return m_error;
    if (m_complete) return std::size_t{0};
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t nl = data.find('\n', pos);
        std::size_t end = (nl == std::string_view::npos) ? data.size() : nl;
        // Start of the current line, counted since Reset, even if it began in an earlier call.
        // After a 17-byte status line and a first piece "CSeq", m_consumed is 21 and m_line holds
        // 4, which gives 17.
        std::size_t lineStart = m_consumed - m_line.size();
        // Checked before the append, so m_line cannot grow past the limit while a peer withholds
        // the line end. A CR before the LF counts too.
        if (m_line.size() + (end - pos) > kMaxHeaderLineBytes) {
            return Fail(lineStart, "header line longer than the limit");
        }
        // Using >= leaves room for the LF: at most 65535 bytes may precede it, so a complete head
        // is at most 65536 bytes long.
        if (m_consumed + (end - pos) >= kMaxHeaderBlockBytes) {
            return Fail(kMaxHeaderBlockBytes, "header block larger than the limit");
        }
        m_line.append(data.data() + pos, end - pos);
        m_consumed += end - pos;
        pos = end;
        if (nl == std::string_view::npos) break;
        ++pos;
        ++m_consumed;
        std::string line;
        // Leaves m_line empty for the next line; the lineStart arithmetic depends on that.
        line.swap(m_line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto error = TakeLine(line, lineStart)) {
            m_failed = true;
            m_error = std::move(*error);
            return m_error;
        }
        if (m_complete) {
            m_head.headBytes = m_consumed;
            // pos counts only this call's bytes, while headBytes covers all calls since Reset. The
            // caller finds the body's first byte at data[pos].
            return pos;
        }
    }
    return Incomplete{};
}

// Returns nullopt when the line is accepted. Otherwise the error carries an offset since Reset,
// and Feed makes it permanent.
std::optional<Invalid> ResponseHeadParser::TakeLine(std::string_view line, std::size_t lineStart) {
    if (!m_sawStatus) {
        if (line.empty()) return std::nullopt;  // stray line ends before the status line
        // "HTTP/1.1 200 OK" or "RTSP/1.0 401 Unauthorized"; the reason may be empty.
        std::string_view name = m_protocol == Protocol::Http ? "HTTP/" : "RTSP/";
        // "HTTP/1.1 200" has exactly 12 characters, so this length check also keeps the fixed
        // indexes into rest below within bounds.
        if (line.size() < 12 || !StartsWithNoCase(line, name)) {
            return Invalid{lineStart, m_protocol == Protocol::Http ? "HTTP status line" : "RTSP status line"};
        }
        std::string_view rest = line.substr(5);
        if (!IsDigit(rest[0]) || rest[1] != '.' || !IsDigit(rest[2]) || rest[3] != ' ') {
            return Invalid{lineStart + 5, "protocol version in status line"};
        }
        m_head.protocol = m_protocol;
        m_head.versionMajor = rest[0] - '0';
        m_head.versionMinor = rest[2] - '0';
        rest = rest.substr(4);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        // The length is tested again because skipping extra spaces may have used up characters.
        // The fourth character must be a blank, so "2000" is not read as 200.
        if (rest.size() < 3 || !IsDigit(rest[0]) || !IsDigit(rest[1]) || !IsDigit(rest[2]) ||
            (rest.size() > 3 && rest[3] != ' ' && rest[3] != '\t')) {
            // What is left of rest gives the position: in "HTTP/1.1  2x0" 13 - 3 points at offset
            // 10, where the code starts.
            return Invalid{lineStart + (line.size() - rest.size()), "status code in status line"};
        }
        m_head.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
        m_head.reason = std::string(Trim(rest.substr(3)));
        m_sawStatus = true;
        return std::nullopt;
    }
    if (line.empty()) {
        m_complete = true;
        return std::nullopt;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // Obsolete line folding (RFC 7230 §3.2.4): still sent by some older
        // camera firmware for long WWW-Authenticate values.
        if (m_head.headers.empty()) return Invalid{lineStart, "folded line before any header"};
        std::string& value = m_head.headers.back().value;
        std::string_view more = Trim(line);
        // A line of blanks only lands here too: it adds nothing to the value and does not end the
        // head, which takes a truly empty line.
        if (!more.empty()) {
            if (!value.empty()) value += ' ';
            value.append(more.data(), more.size());
        }
        return std::nullopt;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Invalid{lineStart, "header line"};
    std::string_view name = line.substr(0, colon);
    // A space before the colon is tolerated (seen on some embedded servers), nothing else.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!IsTokenChar(name[i])) return Invalid{lineStart + i, "header name"};
    }
    if (name.empty()) return Invalid{lineStart, "header name"};
    if (m_head.headers.size() >= kMaxHeaderCount) return Invalid{lineStart, "more headers than the limit"};
    m_head.headers.push_back(Header{std::string(name), std::string(Trim(line.substr(colon + 1)))});
    return std::nullopt;
}

// Bytes after the head are not an error; headBytes in the result tells where they begin.
Result<ResponseHead> ParseResponseHead(std::string_view text, Protocol protocol) {
    ResponseHeadParser parser(protocol);
    Result<std::size_t> fed = parser.Feed(text);
    if (fed.invalid()) return fed.error();
    if (fed.incomplete()) return Incomplete{};
    return parser.TakeHead();
}

// --- requests ---

Result<std::string> BuildRequest(std::string_view method, std::string_view url, Protocol protocol,
                                 const std::vector<Header>& headers, std::string_view body) {
    if (method.empty()) return Invalid{0, "request method"};
    for (std::size_t i = 0; i < method.size(); ++i) {
        if (!IsTokenChar(method[i])) return Invalid{i, "request method"};
    }
    if (url.empty() || HasControlBreak(url) || url.find(' ') != std::string_view::npos) {
        return Invalid{0, "request URL"};
    }
    std::string text;
    text.reserve(128 + url.size());
    text.append(method.data(), method.size());
    text += ' ';
    text.append(url.data(), url.size());
    text += protocol == Protocol::Http ? " HTTP/1.1\r\n" : " RTSP/1.0\r\n";
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const Header& h = headers[i];
        // Needed on its own, since the token loop accepts an empty name. For header errors the
        // offset is the index in headers, not a byte position.
        if (h.name.empty()) return Invalid{i, "request header name"};
        for (char c : h.name) {
            if (!IsTokenChar(c)) return Invalid{i, "request header name"};
        }
        if (HasControlBreak(h.value)) return Invalid{i, "request header value"};
        text += h.name;
        text += ": ";
        text += h.value;
        text += "\r\n";
    }
    // This is the one header added here; others, such as Host or CSeq, come from the caller. No
    // existing Content-Length is looked for, so a caller passing a body leaves it out.
    if (!body.empty()) {
        text += "Content-Length: ";
        text += std::to_string(body.size());
        text += "\r\n";
    }
    text += "\r\n";
    text.append(body.data(), body.size());
    return text;
}

// --- body framing ---

Result<std::optional<std::uint64_t>> ParseContentLength(const ResponseHead& head) {
    std::optional<std::uint64_t> length;
    for (std::string_view value : head.FindAll("Content-Length")) {
        // "Content-Length: 42, 42" from a proxy that merged duplicates counts as one (RFC 7230 §3.3.2).
        for (std::string_view item : SplitOutsideQuotes(value, ',')) {
            // The bound is inclusive: 2^53 itself is accepted. An empty header value yields no
            // items and so counts as absent.
            std::optional<std::uint64_t> n = ParseDecimal(item, std::uint64_t{1} << 53);
            if (!n) return Invalid{0, "Content-Length value"};
            if (length && *length != *n) return Invalid{0, "conflicting Content-Length headers"};
            length = n;
        }
    }
    return length;
}

bool IsChunked(const ResponseHead& head) {
    std::vector<std::string_view> values = head.FindAll("Transfer-Encoding");
    if (values.empty()) return false;
    // Only the last coding of the last header decides: "gzip, chunked" is chunked, "chunked, gzip"
    // is not.
    std::vector<std::string_view> codings = SplitOutsideQuotes(values.back(), ',');
    if (codings.empty()) return false;
    std::string_view last = codings.back();
    std::size_t semi = last.find(';');
    return EqualsNoCase(Trim(last.substr(0, semi)), "chunked");
}

Result<BodyFraming> DetermineBodyFraming(const ResponseHead& head) {
    BodyFraming framing;
    // Comes before any header is read, so a 304 that carries a Content-Length still has no body.
    if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304) return framing;
    // Returning here also means that a malformed Content-Length is not reported for a chunked
    // response.
    if (head.protocol == Protocol::Http && IsChunked(head)) {
        framing.kind = BodyFraming::Chunked;
        return framing;
    }
    Result<std::optional<std::uint64_t>> length = ParseContentLength(head);
    if (length.invalid()) return length.error();
    // Tests whether a length was given, not its value: "Content-Length: 0" yields Length with 0,
    // not UntilClose.
    if (length.value()) {
        framing.kind = BodyFraming::Length;
        framing.length = *length.value();
        return framing;
    }
    framing.kind = head.protocol == Protocol::Http ? BodyFraming::UntilClose : BodyFraming::None;
    return framing;
}

// --- Content-Type ---

const std::string* ContentType::Param(std::string_view name) const {
    // With a repeated parameter the first one wins.
    for (const auto& p : params) {
        if (EqualsNoCase(p.first, name)) return &p.second;
    }
    return nullptr;
}

Result<ContentType> ParseContentType(std::string_view value) {
    std::vector<std::string_view> items = SplitOutsideQuotes(value, ';');
    if (items.empty()) return Invalid{0, "Content-Type media type"};
    std::string_view media = items[0];
    std::size_t slash = media.find('/');
    if (slash == std::string_view::npos) return Invalid{0, "Content-Type media type"};
    std::string_view type = Trim(media.substr(0, slash));
    std::string_view subtype = Trim(media.substr(slash + 1));
    if (type.empty() || subtype.empty()) return Invalid{0, "Content-Type media type"};
    for (char c : type) {
        if (!IsTokenChar(c)) return Invalid{0, "Content-Type type"};
    }
    for (char c : subtype) {
        if (!IsTokenChar(c)) return Invalid{slash + 1, "Content-Type subtype"};
    }
    ContentType result;
    result.type = ToLower(type);
    result.subtype = ToLower(subtype);
    for (std::size_t i = 1; i < items.size(); ++i) {
        auto param = ParseParameter(items[i]);
        // An item such as "=x" has no name to look up and is dropped without failing the whole
        // value.
        if (param.first.empty()) continue;
        result.params.push_back(std::move(param));
    }
    return result;
}

}  // namespace media
