// HTTP/1.x and RTSP/1.0 message heads: one parser for both, since RTSP
// borrows HTTP's head syntax (RFC 2326 §4, RFC 7230 §3).
//
//   ResponseHead        status line and headers of one response
//   ResponseHeadParser  incremental: fed bytes as they arrive, bounded
//   ParseResponseHead   one-shot convenience over a whole buffer
//   BuildRequest        request text for HTTP or RTSP, refusing CR/LF in fields
//   ParseContentLength, IsChunked, DetermineBodyFraming, ParseContentType
//   text helpers shared by the other text parsers (EqualsNoCase, Trim, ...)
//
// Feed contract, shared by every incremental parser of this folder:
//   ok(n)       the unit is complete; n bytes of this call's input were taken,
//               the rest belongs to what follows (a body, the next message)
//   Incomplete  every byte was taken; feed more
//   Invalid     offset counts from the first byte fed since the last Reset
#pragma once

#include "component/media/common/Result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace media {

// Limits on what a peer can make us hold.
constexpr std::size_t kMaxHeaderLineBytes = 8 * 1024;    // one line, folded continuations included
constexpr std::size_t kMaxHeaderBlockBytes = 64 * 1024;  // status line + all headers + blank line
constexpr std::size_t kMaxHeaderCount = 128;
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;       // a body we keep whole (SDP, error pages)

enum class Protocol { Http, Rtsp };

struct Header {
    std::string name;   // as sent; compare with EqualsNoCase
    std::string value;  // trimmed, folded lines joined by one space
};

struct ResponseHead {
    Protocol protocol = Protocol::Http;
    int versionMajor = 1;
    int versionMinor = 0;
    int status = 0;
    std::string reason;
    std::vector<Header> headers;
    std::size_t headBytes = 0;  // bytes of the head including the blank line (and any empty lines before it)

    // First header of that name (case-insensitive), or nullptr.
    const std::string* Find(std::string_view name) const;
    // Every header of that name, in order (WWW-Authenticate, Public may repeat).
    std::vector<std::string_view> FindAll(std::string_view name) const;
};

// Incremental head parser. Lines end in CRLF or a bare LF; folded lines
// (leading space or tab) are joined to the previous header; empty lines
// before the status line are skipped (RFC 7230 §3.5, some servers send
// a stray CRLF after a body). A line over kMaxHeaderLineBytes, a head over
// kMaxHeaderBlockBytes or more than kMaxHeaderCount headers is Invalid.
class ResponseHeadParser {
public:
    explicit ResponseHeadParser(Protocol protocol);

    // See the feed contract above. After ok, head() holds the head; feeding
    // again needs Reset().
    Result<std::size_t> Feed(std::string_view data);
    const ResponseHead& head() const { return m_head; }
    ResponseHead TakeHead();
    bool complete() const { return m_complete; }
    void Reset();

private:
    Result<std::size_t> Fail(std::size_t offset, std::string what);
    std::optional<Invalid> TakeLine(std::string_view line, std::size_t lineStart);

    Protocol m_protocol;
    ResponseHead m_head;
    std::string m_line;          // the line being collected (without its end)
    std::size_t m_consumed = 0;  // bytes fed since Reset
    bool m_sawStatus = false;
    bool m_complete = false;
    bool m_failed = false;
    Invalid m_error;
};

// One-shot: Incomplete when `text` holds no whole head yet.
Result<ResponseHead> ParseResponseHead(std::string_view text, Protocol protocol);

// "METHOD url HTTP/1.1\r\n" (or RTSP/1.0), the headers in order, a blank line,
// the body. Invalid when a method, URL, header name or value holds CR, LF or
// NUL (a user name or a path must never inject a header) or a name is not a
// token. Content-Length is added when the body is not empty.
Result<std::string> BuildRequest(std::string_view method, std::string_view url, Protocol protocol,
                                 const std::vector<Header>& headers, std::string_view body = {});

// Content-Length: nullopt when absent; Invalid when not a decimal number,
// when several headers disagree, or over 2^53 (no real body is near that).
Result<std::optional<std::uint64_t>> ParseContentLength(const ResponseHead& head);

// Transfer-Encoding names "chunked" as its last coding (RFC 7230 §3.3.1).
bool IsChunked(const ResponseHead& head);

// How the body of a response is delimited (RFC 7230 §3.3.3).
struct BodyFraming {
    enum Kind { None, Length, Chunked, UntilClose } kind = None;
    std::uint64_t length = 0;  // for Length
};
// 1xx, 204, 304 have no body; chunked wins over Content-Length; with neither,
// HTTP reads until close and RTSP has no body (RFC 2326 §4.3).
Result<BodyFraming> DetermineBodyFraming(const ResponseHead& head);

// Content-Type: type/subtype; param=value; param="quoted \"value\"".
struct ContentType {
    std::string type;     // lower case
    std::string subtype;  // lower case
    std::vector<std::pair<std::string, std::string>> params;  // names lower case, values unquoted

    const std::string* Param(std::string_view name) const;
    std::string MediaType() const { return type + "/" + subtype; }
};
Result<ContentType> ParseContentType(std::string_view value);

// --- text helpers shared by the text parsers ---
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string ToLower(std::string_view text);
std::string_view Trim(std::string_view text);  // spaces and tabs
bool IsTokenChar(char c);                      // RFC 7230 §3.2.6 tchar
// Splits on `separator` outside double quotes; items trimmed, empty items dropped.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view text, char separator);
// "name=value" or "name=\"quoted\"" or "name": name lower case, value unquoted.
std::pair<std::string, std::string> ParseParameter(std::string_view item);
// Undoes a quoted-string (RFC 7230 §3.2.6) when `text` is one; else returns it as is.
std::string Unquote(std::string_view text);
// Quotes for a quoted-string, escaping '"' and '\'.
std::string Quote(std::string_view text);
// Decimal digits only, no sign, no overflow past `max`.
std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max);

}  // namespace media
