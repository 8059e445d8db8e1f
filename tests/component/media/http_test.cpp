// HTTP/RTSP response heads: real-looking exchanges fed at every split point,
// the limits, and the header values read from them.
#include "component/media/http/HttpMessage.h"
#include "component/media/http/Url.h"

#include "tests/component/media/SplitFeed.h"
#include "tests/component/media/TestData.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace media {
namespace {

using test::ForEachSplit;

// What a sequence of feeds ended in; `rest` is the bytes left after the head.
struct HeadOutcome {
    // With ok and invalid both false, the pieces ran out before the head was complete. The error
    // is set only along with invalid, the head and rest only along with ok.
    bool ok = false;
    bool invalid = false;
    Invalid error;
    ResponseHead head;
    std::string rest;
};

// Plays the part of a connection reader: it feeds the pieces in order until the head is complete
// or refused, and collects what follows the head. A refusal ends the run at once, leaving later
// pieces unread.
HeadOutcome FeedHead(const std::vector<std::string_view>& pieces, Protocol protocol) {
    HeadOutcome out;
    ResponseHeadParser parser(protocol);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Once the head is complete the parser gets no more input; later pieces belong wholly to
        // the body.
        if (out.ok) {
            out.rest.append(pieces[i].data(), pieces[i].size());
            continue;
        }
        Result<std::size_t> r = parser.Feed(pieces[i]);
        // The parser says it is done exactly when Feed says so.
        EXPECT_EQ(r.ok(), parser.complete());
        if (r.invalid()) {
            out.invalid = true;
            out.error = r.error();
            return out;
        }
        if (r.ok()) {
            out.ok = true;
            out.head = parser.TakeHead();
            // The value of Feed counts bytes used from this piece, not from the start of the
            // input. If the last cut falls before the final LF of a head followed by "body", the
            // piece is "\nbody", the value is 1 and "body" is left over.
            out.rest.append(pieces[i].substr(r.value()));
        }
    }
    return out;
}

struct HeadCase {
    const char* name;
    Protocol protocol;
    std::string input;
    int status;
    std::vector<std::pair<std::string, std::string>> expectHeaders;  // lookups by another case
    // The input's bytes after the empty line, which the parser must leave alone; empty when the
    // input ends with the head.
    std::string rest;
};

// The folded case shows how continuation lines are joined: the line end and the blanks that start
// the next line, be it a tab and a space or two spaces, become a single space. So realm="r",
// followed by nonce="n" on its own line reads as one value with one space between them.
TEST(ResponseHeadParser, RealLookingHeadsAtEverySplit) {
    const std::vector<HeadCase> cases = {
        {"axis mjpeg", Protocol::Http,
         "HTTP/1.0 200 OK\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
         "Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n--myboundary\r\n",
         200, {{"content-type", "multipart/x-mixed-replace; boundary=myboundary"}, {"PRAGMA", "no-cache"}},
         "--myboundary\r\n"},
        {"lighttpd chunked", Protocol::Http,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nServer: lighttpd/1.4.69\r\n\r\n1a\r\n", 200,
         {{"transfer-encoding", "chunked"}, {"Server", "lighttpd/1.4.69"}}, "1a\r\n"},
        {"bare LF and empty reason", Protocol::Http, "HTTP/1.1 204\nX-A: 1\n\n", 204, {{"x-a", "1"}}, ""},
        {"folded header joined by one space", Protocol::Http,
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\",\r\n\t nonce=\"n\"\r\n  , qop=auth\r\n\r\n", 401,
         {{"www-authenticate", "Digest realm=\"r\", nonce=\"n\" , qop=auth"}}, ""},
        {"stray line ends before the status line", Protocol::Rtsp, "\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 200,
         {{"cseq", "1"}}, ""},
        {"space before colon, empty value", Protocol::Http, "HTTP/1.0 200 OK\r\nX-Odd : v\r\nX-Empty:\r\n\r\nbody", 200,
         {{"x-odd", "v"}, {"x-empty", ""}}, "body"},
        {"gstreamer rtsp", Protocol::Rtsp,
         "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://127.0.0.1:8554/test/\r\nContent-Length: 4\r\n\r\nv=0\n", 200,
         {{"content-base", "rtsp://127.0.0.1:8554/test/"}, {"Content-Length", "4"}}, "v=0\n"},
    };
    for (const HeadCase& c : cases) {
        ForEachSplit(c.input, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            HeadOutcome out = FeedHead(pieces, c.protocol);
            // ASSERT leaves just this lambda, so a failure at one split does not keep the other
            // splits and cases from running. It guards the checks below, which would otherwise
            // read a head that was not filled in.
            ASSERT_TRUE(out.ok) << c.name << ", " << how << ": " << out.error.what << " at " << out.error.offset;
            EXPECT_EQ(c.status, out.head.status) << c.name << ", " << how;
            for (const auto& [name, value] : c.expectHeaders) {
                const std::string* found = out.head.Find(name);
                // A missing header gives a null pointer, while a header with nothing after the
                // colon gives an empty string, as X-Empty expects. The pointer must be checked
                // before it is read below.
                ASSERT_NE(nullptr, found) << c.name << ": " << name;
                EXPECT_EQ(value, *found) << c.name << ", " << how << ": " << name;
            }
            EXPECT_EQ(c.rest, out.rest) << c.name << ", " << how;
            // headBytes covers everything up to and including the empty line, with any line ends
            // skipped before the status line. In the stray line ends case that is 4 + 17 + 9 + 2 =
            // 32 bytes.
            EXPECT_EQ(c.input.size() - c.rest.size(), out.head.headBytes) << c.name << ", " << how;
        });
    }
}

TEST(ResponseHeadParser, MalformedHeadsAreInvalidAtTheirByte) {
    struct Case {
        const char* name;
        Protocol protocol;
        std::string input;
        // Counted from the start of the input, not of the piece that revealed the fault. The
        // status line "HTTP/1.1 200 OK" with its CRLF takes 17 bytes, so a fault at the start of
        // the first header is at 17, and the space in "Bad Name" is at 17 + 3 = 20. A status line
        // that is too short is reported at its own start, 0.
        std::size_t offset;
    };
    const std::vector<Case> cases = {
        {"wrong protocol", Protocol::Rtsp, "HTTP/1.0 200 OK\r\n\r\n", 0},
        {"no status code", Protocol::Http, "HTTP/1.1 OK fine\r\n\r\n", 9},
        {"short status line", Protocol::Http, "HTTP/1.1 OK\r\n\r\n", 0},
        {"four-digit status", Protocol::Http, "HTTP/1.1 2000 OK\r\n\r\n", 9},
        {"bad version", Protocol::Http, "HTTP/x.1 200 OK\r\n\r\n", 5},
        {"header without colon", Protocol::Http, "HTTP/1.1 200 OK\r\nJunk line\r\n\r\n", 17},
        {"space in header name", Protocol::Http, "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", 20},
        {"fold before any header", Protocol::Http, "HTTP/1.1 200 OK\r\n folded\r\n\r\n", 17},
        {"binary where a head should be", Protocol::Http, std::string("\xFF\xD8\xFF\xE0\n", 5), 0},
    };
    for (const Case& c : cases) {
        ForEachSplit(c.input, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            HeadOutcome out = FeedHead(pieces, c.protocol);
            ASSERT_TRUE(out.invalid) << c.name << ", " << how;
            // The same offset is expected at each split, so the parser has to add up the bytes of
            // earlier feeds when it places an error.
            EXPECT_EQ(c.offset, out.error.offset) << c.name << ", " << how << ": " << out.error.what;
        });
    }
}

TEST(ResponseHeadParser, LimitsStopAnEndlessOrHugeHead) {
    {  // one line that never ends: refused once it passes the line limit, not held
        ResponseHeadParser parser(Protocol::Http);
        std::string chunk(1000, 'a');
        Result<std::size_t> r = parser.Feed("HTTP/1.1 200 OK\r\nX: ");
        // Sends at most 20000 more bytes of the same header line and stops at the first refusal,
        // so the line limit has to be reached within that.
        for (int i = 0; i < 20 && r.incomplete(); ++i) r = parser.Feed(chunk);
        ASSERT_TRUE(r.invalid());
        // The error points to where the overlong line starts, right after the 17 bytes of the
        // status line, and not to the byte that passed the limit.
        EXPECT_EQ(17u, r.error().offset);
        EXPECT_TRUE(parser.Feed("\r\n\r\n").invalid()) << "stays failed";
    }
    {  // many short lines: refused at the block limit
        ResponseHeadParser parser(Protocol::Http);
        Result<std::size_t> r = parser.Feed("HTTP/1.1 200 OK\r\n");
        std::string line = "X-Filler: " + std::string(8000, 'x') + "\r\n";
        // A line is 10 + 8000 + 2 = 8012 bytes, so the loop could send about 16 MB. The test
        // relies on the refusal coming well before the loop runs out.
        for (int i = 0; i < 2000 && r.incomplete(); ++i) r = parser.Feed(line);
        ASSERT_TRUE(r.invalid());
        EXPECT_LE(r.error().offset, kMaxHeaderBlockBytes);
    }
    {  // many tiny headers: refused at the count limit
        std::string head = "HTTP/1.1 200 OK\r\n";
        // The loop includes kMaxHeaderCount itself, which makes one header more than allowed.
        for (std::size_t i = 0; i <= kMaxHeaderCount; ++i) head += "A: b\r\n";
        head += "\r\n";
        Result<ResponseHead> r = ParseResponseHead(head, Protocol::Http);
        ASSERT_TRUE(r.invalid());
        // Each "A: b" line with its CRLF is 6 bytes, so the first header over the limit starts
        // after the status line and kMaxHeaderCount such lines. This also shows that the permitted
        // number was accepted.
        EXPECT_EQ(17 + 6 * kMaxHeaderCount, r.error().offset);
    }
    {  // exactly at the line limit is still fine
        // "X: " takes 3 bytes, the value kMaxHeaderLineBytes - 4 and the CR one more, so the line
        // reaches exactly kMaxHeaderLineBytes just before its LF.
        std::string head = "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxHeaderLineBytes - 4, 'v') + "\r\n\r\n";
        EXPECT_TRUE(ParseResponseHead(head, Protocol::Http).ok());
    }
}

// Redirects as camera web servers send them: the head parsed at every
// split, the Location resolved against the URL that was asked for, and
// whether the credentials may follow (same host and port only).
TEST(Redirect, CapturedRedirectsGiveTheNextUrlAtEverySplit) {
    const MediaUrl asked = ParseMediaUrl("axmphttp://127.0.0.1/mjpg/1/video.mjpg").value();
    struct Case {
        const char* file;
        int status;
        const char* next;  // as a request URL
        // Expected answer of SameHost. Moving from the default HTTP port of the asked URL to 8080
        // makes it false, even though the address stays 127.0.0.1.
        bool sameCamera;
    };
    const Case cases[] = {
        {"http/redirect-302-relative.txt", 302, "http://127.0.0.1/cgi-bin/mjpg/video.cgi?channel=0&subtype=1", true},
        {"http/redirect-301-other-port.txt", 301, "http://127.0.0.1:8080/video.mjpg", false},
    };
    for (const Case& c : cases) {
        const std::string data = testdata::ReadText(c.file);
        // An empty text would have no head to parse. This ASSERT stands in the test body, not in
        // the lambda, so it ends the whole test, including the files still to come.
        ASSERT_FALSE(data.empty()) << c.file;
        ForEachSplit(data, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            HeadOutcome out = FeedHead(pieces, Protocol::Http);
            ASSERT_TRUE(out.ok) << c.file << ", " << how;
            EXPECT_EQ(c.status, out.head.status) << c.file;
            EXPECT_TRUE(IsRedirectStatus(out.head.status)) << c.file;
            const std::string* location = out.head.Find("Location");
            ASSERT_NE(nullptr, location) << c.file;
            Result<MediaUrl> next = ResolveRedirect(asked, *location);
            ASSERT_TRUE(next.ok()) << c.file;
            EXPECT_EQ(c.next, RequestUrl(next.value())) << c.file << ", " << how;
            // The asked URL was given with the axmphttp scheme, and the target has to come out as
            // the same kind of stream, although its request URL is written with http.
            EXPECT_EQ(UrlKind::MjpegHttp, next.value().kind) << c.file;
            EXPECT_EQ(c.sameCamera, SameHost(asked, next.value())) << c.file;
        });
    }
}

TEST(Redirect, LocationsAgainstTheUrlAskedFor) {
    // The port, the directory and the query each matter to the cases below. A path such as
    // "video2.mjpg" keeps port 8080 and the directory /mjpg/1/ but drops fps=5; "?fps=10" keeps
    // the whole path and replaces the query; a location starting with two slashes takes over just
    // the scheme.
    const MediaUrl asked = ParseMediaUrl("axmphttp://127.0.0.1:8080/mjpg/1/video.mjpg?fps=5").value();
    struct Case {
        const char* location;
        const char* next;  // nullptr: Invalid
    };
    const Case cases[] = {
        {"http://127.77.0.2/stream", "http://127.77.0.2/stream"},
        {"HTTP://127.77.0.2:81/stream#top", "http://127.77.0.2:81/stream"},
        {"//127.77.0.3:8081/a/b", "http://127.77.0.3:8081/a/b"},
        {"/axis-cgi/mjpg/video.cgi", "http://127.0.0.1:8080/axis-cgi/mjpg/video.cgi"},
        {"video2.mjpg", "http://127.0.0.1:8080/mjpg/1/video2.mjpg"},
        {"?fps=10", "http://127.0.0.1:8080/mjpg/1/video.mjpg?fps=10"},
        {"  /padded  ", "http://127.0.0.1:8080/padded"},
        {"http://user:pw@127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
        {"https://127.0.0.1/secure", "https://127.0.0.1/secure"},
        {"rtsp://127.0.0.1/media", nullptr},
        {"", nullptr},
        {"http:///nohost", nullptr},
        {"/with space", nullptr},
    };
    for (const Case& c : cases) {
        Result<MediaUrl> next = ResolveRedirect(asked, c.location);
        // A refused location has no URL to look at, so the checks on the value are skipped. The
        // empty location is among these: it is an error here, not another name for the asked URL.
        if (!c.next) {
            EXPECT_TRUE(next.invalid()) << c.location;
            continue;
        }
        ASSERT_TRUE(next.ok()) << c.location;
        EXPECT_EQ(c.next, RequestUrl(next.value())) << c.location;
        // Holds for the location with "user:pw@" too: the name and password are gone from the
        // request URL, and the result does not claim to have had them. A redirect therefore cannot
        // supply credentials.
        EXPECT_FALSE(next.value().hadUserInfo) << c.location;
    }
    // Four of these are 3xx codes, so a plain range check from 300 to 399 would fail here.
    for (int status : {300, 304, 305, 306, 200, 401}) EXPECT_FALSE(IsRedirectStatus(status)) << status;
}

TEST(ResponseHead, FindAllKeepsRepeatedHeadersInOrder) {
    Result<ResponseHead> r = ParseResponseHead(
        "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a\"\r\nCSeq: 1\r\n"
        "www-authenticate: Digest realm=\"a\", nonce=\"n\"\r\n\r\n",
        Protocol::Rtsp);
    ASSERT_TRUE(r.ok());
    // The second header is spelled in lower case in the input, so the lookup must ignore case. A
    // server may offer several schemes in separate headers, and each must be found. The views own
    // no text; r stays in scope while they are read.
    std::vector<std::string_view> all = r.value().FindAll("WWW-Authenticate");
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ("Basic realm=\"a\"", all[0]);
    EXPECT_EQ("Digest realm=\"a\", nonce=\"n\"", all[1]);
    EXPECT_EQ(nullptr, r.value().Find("Content-Length"));
    // Both lines are whole, but the empty line that closes the head has not come. That is
    // incomplete, which tells the caller to read on, and neither an error nor a finished head.
    EXPECT_TRUE(ParseResponseHead("HTTP/1.1 200 OK\r\nA: b\r\n", Protocol::Http).incomplete());
}

// Makes a head without running the parser, so a framing case can state just the status and headers
// it is about. Fields not set here, such as headBytes, keep their defaults.
ResponseHead HeadWith(Protocol protocol, int status, std::vector<Header> headers) {
    ResponseHead head;
    head.protocol = protocol;
    head.status = status;
    head.headers = std::move(headers);
    return head;
}

// The cases fix which rule wins. A 304 has no body even with a length of 10. Chunked as the last
// coding beats a Content-Length, in whatever case it is written, but chunked followed by gzip
// leaves the body running until the close. Without a length, HTTP reads until the close while RTSP
// has no body. Repeated lengths pass if they agree, as in "42, 42", and are refused if they
// differ, as 42 and 43 do.
TEST(BodyFraming, FromStatusAndHeaders) {
    struct Case {
        const char* name;
        ResponseHead head;
        bool invalid;
        BodyFraming::Kind kind;
        // Zero for the kinds that carry no length, and checked for those as well.
        std::uint64_t length;
    };
    const std::vector<Case> cases = {
        {"length", HeadWith(Protocol::Http, 200, {{"Content-Length", "42"}}), false, BodyFraming::Length, 42},
        {"merged duplicate", HeadWith(Protocol::Http, 200, {{"Content-Length", "42, 42"}}), false, BodyFraming::Length, 42},
        {"conflict", HeadWith(Protocol::Http, 200, {{"Content-Length", "42"}, {"content-length", "43"}}), true,
         BodyFraming::None, 0},
        {"negative", HeadWith(Protocol::Http, 200, {{"Content-Length", "-1"}}), true, BodyFraming::None, 0},
        {"overflowing", HeadWith(Protocol::Http, 200, {{"Content-Length", "99999999999999999999999"}}), true,
         BodyFraming::None, 0},
        {"chunked wins over length", HeadWith(Protocol::Http, 200, {{"Content-Length", "5"}, {"Transfer-Encoding", "gzip, Chunked"}}),
         false, BodyFraming::Chunked, 0},
        {"chunked not last", HeadWith(Protocol::Http, 200, {{"Transfer-Encoding", "chunked, gzip"}}), false,
         BodyFraming::UntilClose, 0},
        {"http until close", HeadWith(Protocol::Http, 200, {}), false, BodyFraming::UntilClose, 0},
        {"rtsp without length", HeadWith(Protocol::Rtsp, 200, {}), false, BodyFraming::None, 0},
        {"304", HeadWith(Protocol::Http, 304, {{"Content-Length", "10"}}), false, BodyFraming::None, 0},
    };
    for (const Case& c : cases) {
        Result<BodyFraming> r = DetermineBodyFraming(c.head);
        ASSERT_EQ(c.invalid, r.invalid()) << c.name;
        // In refused cases the kind and length of the row merely fill the table; the result has no
        // value to compare them with.
        if (c.invalid) continue;
        EXPECT_EQ(c.kind, r.value().kind) << c.name;
        EXPECT_EQ(c.length, r.value().length) << c.name;
    }
}

TEST(ContentType, TypeAndParameters) {
    struct Case {
        std::string value;
        std::string mediaType;
        std::string boundary;  // "-" when absent
    };
    const std::vector<Case> cases = {
        {"multipart/x-mixed-replace; boundary=myboundary", "multipart/x-mixed-replace", "myboundary"},
        {"Multipart/X-Mixed-Replace;Boundary=\"--my boundary\"", "multipart/x-mixed-replace", "--my boundary"},
        {"multipart/x-mixed-replace;boundary=\"a;b=c\"; charset=x", "multipart/x-mixed-replace", "a;b=c"},
        {"multipart/x-mixed-replace; boundary=\"q\\\"uote\"", "multipart/x-mixed-replace", "q\"uote"},
        {"image/jpeg", "image/jpeg", "-"},
        {" application/sdp ", "application/sdp", "-"},
    };
    for (const Case& c : cases) {
        // The media type comes back in lower case and parameter names match in any case, while
        // parameter values keep theirs. Quotes around a value are removed and its escapes
        // resolved, and a semicolon inside them does not end the parameter: boundary="a;b=c" gives
        // a;b=c.
        Result<ContentType> r = ParseContentType(c.value);
        ASSERT_TRUE(r.ok()) << c.value;
        EXPECT_EQ(c.mediaType, r.value().MediaType()) << c.value;
        const std::string* boundary = r.value().Param("boundary");
        // Param returns null for a missing parameter, which is turned into the table's "-" so that
        // it stays distinct from an empty boundary.
        EXPECT_EQ(c.boundary, boundary ? *boundary : "-") << c.value;
    }
    // Both sides of the slash must be present and be plain tokens, so a missing slash, an empty
    // side, and a space or quote inside are each refused.
    for (const char* bad : {"", "text", "/plain", "text/", "te xt/plain", "text/pl\"ain"}) {
        EXPECT_TRUE(ParseContentType(bad).invalid()) << bad;
    }
}

TEST(BuildRequest, WritesHeadersInOrderAndRefusesInjection) {
    Result<std::string> r = BuildRequest("GET", "/mjpg/1/video.mjpg", Protocol::Http,
                                         {{"Host", "127.0.0.1"}, {"User-Agent", "LiveViewPlayer"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ("GET /mjpg/1/video.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: LiveViewPlayer\r\n\r\n", r.value());

    // The caller passes the body alone and BuildRequest adds its length: "a: b" plus CRLF is 6
    // bytes. The first request has no body and gets no Content-Length line.
    Result<std::string> withBody = BuildRequest("SET_PARAMETER", "rtsp://h/", Protocol::Rtsp, {}, "a: b\r\n");
    ASSERT_TRUE(withBody.ok());
    EXPECT_EQ("SET_PARAMETER rtsp://h/ RTSP/1.0\r\nContent-Length: 6\r\n\r\na: b\r\n", withBody.value());

    // A line end in the target would start a header line of its own, and a space in the target or
    // method would give the request line an extra field. BuildRequest refuses such input and does
    // not escape it.
    EXPECT_TRUE(BuildRequest("GET", "/a\r\nX: y", Protocol::Http, {}).invalid());
    EXPECT_TRUE(BuildRequest("GET", "/a b", Protocol::Http, {}).invalid());
    EXPECT_TRUE(BuildRequest("G ET", "/", Protocol::Http, {}).invalid());
    // The same holds for header values, where a line end would add a second header, and for names,
    // where a colon would move the border between name and value.
    EXPECT_TRUE(BuildRequest("GET", "/", Protocol::Http, {{"Authorization", "Basic x\r\nEvil: 1"}}).invalid());
    EXPECT_TRUE(BuildRequest("GET", "/", Protocol::Http, {{"Bad:Name", "v"}}).invalid());
    // The explicit size of 3 keeps the zero byte in the string. Built from the literal alone it
    // would end at "a", which has nothing in it to refuse.
    EXPECT_TRUE(BuildRequest("GET", "/", Protocol::Http, {{"X", std::string("a\0b", 3)}}).invalid());
}

TEST(TextHelpers, QuotingRoundTripsAndSplitsRespectQuotes) {
    // Quote puts a backslash before each quote and backslash and wraps the result in quotes, so
    // these 5 characters become 9. Unquote has to undo both steps.
    EXPECT_EQ("\"a\\\"b\\\\c\"", Quote("a\"b\\c"));
    EXPECT_EQ("a\"b\\c", Unquote(Quote("a\"b\\c")));
    // Cutting at each of the five commas would give six parts. Two of the commas are inside
    // quotes, one of them after an escaped quote that must not close the string, and the empty
    // item between ",," is dropped. That leaves three items, with the blanks around them trimmed.
    std::vector<std::string_view> items = SplitOutsideQuotes(" a=\"x,y\" ,, b=\"q\\\",\" ,c ", ',');
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ("a=\"x,y\"", items[0]);
    EXPECT_EQ("b=\"q\\\",\"", items[1]);
    EXPECT_EQ("c", items[2]);
    // One more than UINT64_MAX, which would wrap to 0 if the overflow went unnoticed. The next
    // line shows that the limit itself is still accepted.
    EXPECT_FALSE(ParseDecimal("18446744073709551616", UINT64_MAX).has_value());
    EXPECT_EQ(18446744073709551615u, ParseDecimal("18446744073709551615", UINT64_MAX).value());
    EXPECT_FALSE(ParseDecimal("+1", 10).has_value());
    EXPECT_FALSE(ParseDecimal("11", 10).has_value());
}

}  // namespace
}  // namespace media
