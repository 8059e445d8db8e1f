// MJPEG over HTTP: multipart/x-mixed-replace splitting, the camera quirks
// it tolerates, concatenated JPEGs, and captured streams end to end (head,
// chunked coding, parts), each fed at every split point.
#include "component/media/http/Chunked.h"
#include "component/media/http/HttpMessage.h"
#include "component/media/mjpeg/Multipart.h"

#include "tests/component/media/SplitFeed.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include "tests/component/media/TestData.h"

namespace media {
namespace {

using test::ForEachSplit;
using Status = MultipartPart::Status;

// Builds one JPEG marker segment: 0xFF, the marker, a two-byte big-endian length, the payload. The
// length counts its own two bytes but not the marker, so the 14-byte JFIF payload is announced as
// 16, written 00 10. A payload over 65533 bytes would not fit the field, and nothing here checks
// that.
std::string Segment(std::uint8_t marker, const std::string& payload) {
    std::string s = {'\xFF', static_cast<char>(marker)};
    std::size_t length = payload.size() + 2;
    s += static_cast<char>(length >> 8);
    s += static_cast<char>(length & 0xFF);
    return s + payload;
}

// A small baseline JPEG: segments with lengths, entropy data with stuffed
// 0xFF and a restart marker, optionally an EXIF APP1 holding a whole
// thumbnail JPEG (whose EOI must not end the outer picture).
std::string MakeJpeg(int seed, bool thumbnail = false, int scanBytes = 150) {
    std::string j = "\xFF\xD8";
    // The explicit length of 14 is needed because the literal holds NUL bytes; without it the
    // string would stop right after "JFIF". The other binary payloads in these tests pass their
    // size for the same reason.
    j += Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    // Recurses one level only, since the inner call passes false. The shifted seed gives the
    // thumbnail scan data of its own, and 20 scan bytes keep it far below what one segment can
    // hold.
    if (thumbnail) j += Segment(0xE1, std::string("Exif\0\0MM\0*", 10) + MakeJpeg(seed + 100, false, 20));
    j += Segment(0xDB, std::string(65, '\x01'));
    // A frame header for 8 bits, 480 lines of 640 samples and three components: length 8 + 3 * 3 =
    // 17, which is the 15 payload bytes plus 2. FrameHeaderHolds judges this same relation, so
    // changing the component count means changing the payload size too.
    j += Segment(0xC0, std::string("\x08\x01\xE0\x02\x80\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 15));
    j += Segment(0xDA, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10));
    // A linear congruential generator, so one seed gives the same picture on each run and
    // different seeds give pictures that differ in content. That lets the byte comparisons notice
    // swapped or merged parts. Being unsigned, the multiplication wraps without undefined
    // behaviour.
    unsigned x = static_cast<unsigned>(seed);
    for (int i = 0; i < scanBytes; ++i) {
        x = x * 1103515245u + 12345u;
        char b = static_cast<char>((x >> 16) & 0xFF);
        j += b;
        // In scan data a 0xFF that is not a marker must be followed by 00. Without the stuffing, a
        // random 0xFF 0xD9 could look like an EOI and end the picture early.
        if (b == '\xFF') j += '\0';
        // One restart marker halfway, after byte index 75 of 150: a marker inside the scan that
        // must not be taken for the picture's end.
        if (i == scanBytes / 2) j += "\xFF\xD1";
    }
    return j + "\xFF\xD9";
}

// What one run of a splitter gave. The flag closed means Feed returned ok, which is its answer to
// a close delimiter; error has a meaning only while invalid is set.
struct SplitOutcome {
    std::vector<MultipartPart> parts;
    bool closed = false;
    bool invalid = false;
    Invalid error;
};

// Runs a fresh splitter over the pieces, stopping at the first ok or invalid result. The pieces
// are views, so their strings must live until the call returns; temporaries written in the
// argument list do. With finish false the stream is left open, which proves that the parts came
// out without waiting for its end.
SplitOutcome Split(const std::string& boundary, const std::vector<std::string_view>& pieces, bool finish) {
    SplitOutcome out;
    MultipartSplitter splitter(boundary);
    for (std::string_view piece : pieces) {
        // The queue is emptied after each Feed and before the result is looked at: parts found
        // ahead of an error are kept, and a long stream does not run into kMaxPartsQueued.
        Result<std::size_t> r = splitter.Feed(piece);
        while (splitter.HasPart()) out.parts.push_back(splitter.TakePart());
        if (r.invalid()) {
            out.invalid = true;
            out.error = r.error();
            return out;
        }
        if (r.ok()) {
            out.closed = true;
            break;
        }
    }
    if (finish) {
        splitter.Finish();
        while (splitter.HasPart()) out.parts.push_back(splitter.TakePart());
    }
    return out;
}

// Sizes and header counts only, since the bodies are binary. A status that is neither Complete nor
// Truncated prints as oversized, so a new status value would need a branch of its own.
std::string Describe(const std::vector<MultipartPart>& parts) {
    std::ostringstream s;
    for (const MultipartPart& p : parts) {
        s << "[" << (p.status == Status::Complete ? "complete" : p.status == Status::Truncated ? "truncated" : "oversized")
          << " " << p.body.size() << " bytes, " << p.headers.size() << " headers]";
    }
    return s.str();
}

// Headers are compared by number, not by name or value: a part with Content-Type and
// Content-Length expects 2, a picture without a header block 0.
struct ExpectedPart {
    std::string body;
    Status status;
    std::size_t headers;
};

// Compares a run with the expected parts in order. The ASSERTs return from this helper only, not
// from the calling test, so a caller carries on with its next checks after a failure here.
void ExpectParts(const std::vector<ExpectedPart>& expected, const SplitOutcome& out, const std::string& context) {
    ASSERT_FALSE(out.invalid) << context << ": " << out.error.what << " at " << out.error.offset;
    // Must stay an ASSERT: the loop below indexes out.parts by the expected count and would read
    // past the end if fewer parts had come.
    ASSERT_EQ(expected.size(), out.parts.size()) << context << ": " << Describe(out.parts);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].status, out.parts[i].status) << context << ", part " << i;
        EXPECT_EQ(expected[i].headers, out.parts[i].headers.size()) << context << ", part " << i;
        // Compared with == inside EXPECT_TRUE so that a failure prints the two sizes and not the
        // raw picture bytes.
        EXPECT_TRUE(expected[i].body == out.parts[i].body)
            << context << ", part " << i << ": " << expected[i].body.size() << " bytes expected, "
            << out.parts[i].body.size() << " got";
    }
}

TEST(BoundaryFromContentType, QuotedUnquotedAndWithLeadingDashes) {
    struct Case {
        const char* contentType;
        const char* boundary;  // nullptr: Invalid
    };
    // Two leading dashes are taken off the parameter, with or without quotes, unless nothing would
    // be left: "--" stays "--". A type that is not multipart gives an empty boundary and no error,
    // while a multipart type with a missing or empty parameter is Invalid.
    const Case cases[] = {
        {"multipart/x-mixed-replace; boundary=myboundary", "myboundary"},
        {"multipart/x-mixed-replace;boundary=\"myboundary\"", "myboundary"},
        {"multipart/x-mixed-replace; boundary=--myboundary", "myboundary"},
        {"multipart/x-mixed-replace; boundary=\"--ThisRandomString\"", "ThisRandomString"},
        {"multipart/x-mixed-replace; boundary=--", "--"},
        {"image/jpeg", ""},
        {"multipart/x-mixed-replace", nullptr},
        {"multipart/x-mixed-replace; boundary=\"\"", nullptr},
    };
    for (const Case& c : cases) {
        Result<ContentType> type = ParseContentType(c.contentType);
        ASSERT_TRUE(type.ok()) << c.contentType;
        Result<std::string> b = BoundaryFromContentType(type.value());
        if (!c.boundary) {
            EXPECT_TRUE(b.invalid()) << c.contentType;
            continue;
        }
        ASSERT_TRUE(b.ok()) << c.contentType;
        EXPECT_EQ(c.boundary, b.value()) << c.contentType;
    }
    // 71 characters is one more than the 70 that RFC 2046 allows for a boundary.
    ContentType longOne = ParseContentType("multipart/x-mixed-replace; boundary=" + std::string(71, 'b')).value();
    EXPECT_TRUE(BoundaryFromContentType(longOne).invalid());
}

TEST(MultipartSplitter, CameraStreamsAtEverySplit) {
    const std::string a = MakeJpeg(1), b = MakeJpeg(2, true), c = MakeJpeg(3);
    auto len = [](const std::string& s) { return std::to_string(s.size()); };
    struct Case {
        const char* name;
        std::string boundary;
        std::string stream;
        std::vector<ExpectedPart> parts;
        // True exactly for the streams that carry the boundary followed by two more dashes; the
        // others simply stop, as a live camera stream would.
        bool closed;
    };
    // Expected bodies exclude the line break before a delimiter. In the case whose Content-Length
    // is 100 too large, the boundary is met before the count is used up, so the part ends there as
    // Truncated with a as its body, and the next part still comes whole.
    const std::vector<Case> cases = {
        {"Content-Length parts", "myboundary",
         "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + len(a) + "\r\n\r\n" + a +
             "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + len(b) + "\r\n\r\n" + b + "\r\n",
         {{a, Status::Complete, 2}, {b, Status::Complete, 2}}, false},
        {"scanned parts, close delimiter", "frame",
         "preamble text\r\n--frame\r\nContent-Type: image/jpeg\r\n\r\n" + a + "\r\n--frame\r\n\r\n" + c + "\r\n--frame--\r\n",
         {{a, Status::Complete, 1}, {c, Status::Complete, 0}}, true},
        {"delimiter written ----boundary for boundary=--boundary", "myboundary",
         "----myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + a + "\r\n----myboundary\r\nContent-Type: image/jpeg\r\n\r\n" +
             b + "\r\n----myboundary--",
         {{a, Status::Complete, 1}, {b, Status::Complete, 1}}, true},
        {"no first boundary, headers first, bare LF", "ipcamera",
         "Content-Type: image/jpeg\nContent-Length: " + len(a) + "\n\n" + a + "\n--ipcamera\nContent-Type: image/jpeg\n\n" + b +
             "\n--ipcamera\n",
         {{a, Status::Complete, 2}, {b, Status::Complete, 1}}, false},
        {"no first boundary, picture first", "frame", a + "\r\n--frame\r\n" + c + "--frame--",
         {{a, Status::Complete, 0}, {c, Status::Complete, 0}}, true},
        // A multipart Content-Type whose body never carries a delimiter.
        {"multipart type, only concatenated JPEGs", "myboundary", a + b + "\r\n" + c,
         {{a, Status::Complete, 0}, {b, Status::Complete, 0}, {c, Status::Complete, 0}}, false},
        {"delimiter right after EOI, padding after boundary", "b",
         "--b  \r\nContent-Type: image/jpeg\r\n\r\n" + a + "--b\t\r\n\r\n" + c + "\r\n--b--",
         {{a, Status::Complete, 1}, {c, Status::Complete, 0}}, true},
        {"junk between Content-Length body and boundary is dropped", "b",
         "--b\r\nContent-Length: " + len(a) + "\r\n\r\n" + a + "\r\n\r\nJUNK\r\n--b\r\nContent-Length: " + len(c) +
             "\r\n\r\n" + c + "\r\n--b--",
         {{a, Status::Complete, 1}, {c, Status::Complete, 1}}, true},
        {"Content-Length larger than what came before the boundary", "b",
         "--b\r\nContent-Length: " + std::to_string(a.size() + 100) + "\r\n\r\n" + a + "\r\n--b\r\n\r\n" + c + "\r\n--b--",
         {{a, Status::Truncated, 1}, {c, Status::Complete, 0}}, true},
        {"unparsable Content-Length ignored", "b", "--b\r\nContent-Length: lots\r\n\r\n" + a + "\r\n--b--",
         {{a, Status::Complete, 1}}, true},
    };
    for (const Case& k : cases) {
        ForEachSplit(k.stream, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            // Finish is not called, so each expected part must be complete from the bytes
            // themselves: by its Content-Length, by a following delimiter or by the picture's own
            // EOI.
            SplitOutcome out = Split(k.boundary, pieces, false);
            ExpectParts(k.parts, out, std::string(k.name) + ", " + how);
            EXPECT_EQ(k.closed, out.closed) << k.name << ", " << how;
        });
    }
}

// The empty boundary string stands for a stream of bare pictures with no delimiters. Each picture
// has to be followed through its segment lengths, since a plain search for the EOI bytes would
// stop at the thumbnail's EOI inside b.
TEST(MultipartSplitter, ConcatenatedJpegsSplitAtTheirOwnEoi) {
    const std::string a = MakeJpeg(1), b = MakeJpeg(2, true), c = MakeJpeg(3);
    // Junk between pictures is skipped; the thumbnail inside b does not split it.
    const std::string stream = "\r\n" + a + b + std::string("\r\n\0garbage", 10) + c;
    ForEachSplit(stream, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
        SplitOutcome out = Split("", pieces, true);
        ExpectParts({{a, Status::Complete, 0}, {b, Status::Complete, 0}, {c, Status::Complete, 0}}, out, how);
    });
    // A picture cut short by the next SOI, and one cut by the end of the stream.
    std::string cut = a.substr(0, a.size() - 40);
    // The first cut takes the EOI and the last 38 bytes before it, so the scan runs straight into
    // b's SOI. The second leaves 100 bytes of c, which end inside the frame header that starts at
    // byte 89; only Finish can hand that rest out.
    SplitOutcome out = Split("", {cut, b, c.substr(0, 100)}, true);
    ExpectParts({{cut, Status::Truncated, 0}, {b, Status::Complete, 0}, {c.substr(0, 100), Status::Truncated, 0}}, out,
                "cut pictures");
}

// A picture of a JPEG-only stream cut inside its frame or scan header, the
// next one right behind it: the header's length would swallow the next SOI;
// the cut picture ends there instead, and the next ones come whole, exactly.
TEST(MultipartSplitter, APictureCutInItsFrameOrScanHeaderDoesNotSwallowTheNext) {
    const std::string a = MakeJpeg(1), b = MakeJpeg(2, true), c = MakeJpeg(3);
    // In this picture the frame header starts at byte 89: SOI 2, APP0 18, quantization table 69. A
    // picture without a thumbnail is used so that the search finds the outer header.
    const std::size_t sof = a.find("\xFF\xC0");
    ASSERT_NE(std::string::npos, sof);
    // Two marker bytes plus the 12 that the scan header's length field announces for three
    // components: 108 + 14 = 122. The loop therefore cuts at bytes 90 to 121, from a lone 0xFF up
    // to a scan header lacking its last byte.
    const std::size_t sosEnd = a.find("\xFF\xDA") + 2 + 12;
    for (std::size_t cut = sof + 1; cut < sosEnd; ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        SplitOutcome out = Split("", {a.substr(0, cut) + b + c}, true);
        // Only the complete parts are compared, and they must be exactly b and c. How many parts
        // the cut picture is reported as is left open, as long as they are marked Truncated.
        std::vector<std::string> whole;
        for (const MultipartPart& part : out.parts) {
            if (part.status == Status::Complete) whole.push_back(part.body);
            else EXPECT_EQ(Status::Truncated, part.status);
        }
        EXPECT_EQ((std::vector<std::string>{b, c}), whole);
    }
}

// The rows start at the 0xFF of the marker. Most break one rule while the length field still
// agrees with the component count: "five components" announces 16 = 6 + 2 * 5, so it can fail only
// on the count. In the length row two components need 10 but 8 is announced.
TEST(ScanHeaderHolds, LengthsTablesAndSpectralSelection) {
    const auto sos = [](std::string payload) { return Segment(0xDA, payload); };
    const struct {
        const char* name;
        std::string segment;
        bool holds;
    } rows[] = {
        {"three components", sos(std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10)), true},
        {"one component", sos(std::string("\x01\x01\x00\x00\x3F\x00", 6)), true},
        {"length not 6 + 2 Ns", sos(std::string("\x02\x01\x00\x00\x3F\x00", 6)), false},
        {"five components", sos(std::string(14, '\x05')), false},
        {"table 4", sos(std::string("\x01\x01\x40\x00\x3F\x00", 6)), false},
        {"Ss past 63", sos(std::string("\x01\x01\x00\xFF\x3F\x00", 6)), false},
        {"Ah past 13", sos(std::string("\x01\x01\x00\x00\x3F\xF0", 6)), false},
    };
    for (const auto& row : rows) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(row.segment.data());
        const media::Result<std::size_t> holds = media::ScanHeaderHolds(bytes, row.segment.size());
        EXPECT_EQ(row.holds, holds.ok()) << row.name;
        // Four bytes are just the marker and the length, before the component count. The answer
        // must then be incomplete, for the bad rows too, or a header split between two reads would
        // be rejected too soon.
        EXPECT_TRUE(media::ScanHeaderHolds(bytes, 4).incomplete()) << row.name;
    }
}

// As for the scan header, the rows isolate one rule each. "No component" announces 8 = 8 + 3 * 0,
// so only the count is wrong; in the length row two components need 14 but 11 is announced. A
// sampling byte holds two factors: 0x10 has a vertical 0, 0x51 a horizontal 5.
TEST(FrameHeaderHolds, LengthsSamplingFactorsAndTables) {
    const auto sof = [](std::string payload) { return Segment(0xC0, payload); };
    const struct {
        const char* name;
        std::string segment;
        bool holds;
    } rows[] = {
        {"three components", sof(std::string("\x08\x01\xE0\x02\x80\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 15)), true},
        {"grey, 12 bits", sof(std::string("\x0C\x00\x10\x00\x20\x01\x01\x11\x00", 9)), true},
        {"length not 8 + 3 Nf", sof(std::string("\x08\x00\x10\x00\x20\x02\x01\x11\x00", 9)), false},
        {"no component", sof(std::string("\x08\x00\x10\x00\x20\x00", 6)), false},
        {"precision 1", sof(std::string("\x01\x00\x10\x00\x20\x01\x01\x11\x00", 9)), false},
        {"sampling factor 0", sof(std::string("\x08\x00\x10\x00\x20\x01\x01\x10\x00", 9)), false},
        {"sampling factor 5", sof(std::string("\x08\x00\x10\x00\x20\x01\x01\x51\x00", 9)), false},
        {"table 4", sof(std::string("\x08\x00\x10\x00\x20\x01\x01\x11\x04", 9)), false},
    };
    for (const auto& row : rows) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(row.segment.data());
        const media::Result<std::size_t> holds = media::FrameHeaderHolds(bytes, row.segment.size());
        EXPECT_EQ(row.holds, holds.ok()) << row.name;
        // An accepted header reports its size with the marker included: 19 bytes for three
        // components, being 2 for the marker and 17 for the announced length.
        if (holds.ok()) EXPECT_EQ(row.segment.size(), holds.value()) << row.name;
        // Until Nf has come nothing can be said; then the length is judged at once.
        EXPECT_TRUE(media::FrameHeaderHolds(bytes, 9).incomplete()) << row.name;
    }
}

TEST(MultipartSplitter, EndOfStreamMidPartIsTruncated) {
    const std::string a = MakeJpeg(1);
    // 50 bytes of a longer declared body: Finish gives out what has come, marked Truncated. A part
    // without a length, below, is treated the same way.
    SplitOutcome out = Split("b", {"--b\r\nContent-Length: " + std::to_string(a.size()) + "\r\n\r\n" + a.substr(0, 50)}, true);
    ExpectParts({{a.substr(0, 50), Status::Truncated, 1}}, out, "content-length part");
    out = Split("b", {"--b\r\n\r\n" + a.substr(0, 60)}, true);
    ExpectParts({{a.substr(0, 60), Status::Truncated, 0}}, out, "scanned part");
    // The header block never ended, so there is no part to report, not even an empty one.
    out = Split("b", {"--b\r\nContent-Type: ima"}, true);
    ExpectParts({}, out, "inside the headers");
}

// Past kMaxPartBytes a part loses its body but not its place: it is still queued, empty and marked
// Oversized, and the splitter goes on looking for the delimiter so that the following part comes
// out whole.
TEST(MultipartSplitter, OversizedPartIsDroppedAndTheStreamResynchronises) {
    const std::string a = MakeJpeg(1);
    MultipartSplitter splitter("b");
    ASSERT_TRUE(splitter.Feed("--b\r\nContent-Type: image/jpeg\r\n\r\n").incomplete());
    std::string block(1024 * 1024, '\x55');
    // The <= sends one block more than fit in the limit, so the total passes kMaxPartBytes even
    // when that is an exact multiple of 1 MiB.
    for (std::size_t i = 0; i <= kMaxPartBytes / block.size(); ++i) {
        ASSERT_TRUE(splitter.Feed(block).incomplete());
        // Checked after each block because memory must stay bounded while the part grows, not just
        // at its end: the limit, one block just fed, and a little room for header or delimiter
        // bytes.
        EXPECT_LE(splitter.bufferedBytes(), kMaxPartBytes + block.size() + 64);
    }
    ASSERT_TRUE(splitter.Feed("\r\n--b\r\n\r\n" + a + "\r\n--b--").ok());
    ASSERT_TRUE(splitter.HasPart());
    MultipartPart big = splitter.TakePart();
    EXPECT_EQ(Status::Oversized, big.status);
    EXPECT_TRUE(big.body.empty());
    ASSERT_TRUE(splitter.HasPart());
    EXPECT_TRUE(a == splitter.TakePart().body);

    // A declared length over the limit is not waited for: the delimiter ends it.
    SplitOutcome out = Split("b", {"--b\r\nContent-Length: 999999999999\r\n\r\n" + a + "\r\n--b\r\n\r\n" + a + "\r\n--b--"}, false);
    // The declared length alone marks the part Oversized, although the bytes before the delimiter
    // are few; its body is dropped and its one header kept.
    ExpectParts({{"", Status::Oversized, 1}, {a, Status::Complete, 0}}, out, "declared oversize");

    // The same for concatenated JPEGs: a picture that never ends is dropped at the limit.
    MultipartSplitter jpegs("");
    // The picture lacks only its EOI, so the blocks of 0x55 that follow count as more scan data.
    // They hold no 0xFF and hence no marker that could end it; the SOI of the next a does.
    ASSERT_TRUE(jpegs.Feed(a.substr(0, a.size() - 2)).incomplete());
    for (std::size_t i = 0; i <= kMaxPartBytes / block.size(); ++i) jpegs.Feed(block);
    EXPECT_LE(jpegs.bufferedBytes(), kMaxPartBytes + block.size());
    jpegs.Feed(a);
    ASSERT_TRUE(jpegs.HasPart());
    EXPECT_EQ(Status::Oversized, jpegs.TakePart().status);
    ASSERT_TRUE(jpegs.HasPart());
    EXPECT_TRUE(a == jpegs.TakePart().body);
}

TEST(MultipartSplitter, BadHeadersAndUntakenPartsAreInvalid) {
    SplitOutcome out = Split("b", {"--b\r\nthis is not a header\r\n\r\nxx"}, false);
    ASSERT_TRUE(out.invalid);
    // The offset points at the start of the bad header line, right after the 5 bytes of "--b" and
    // its CRLF.
    EXPECT_EQ(5u, out.error.offset);

    MultipartSplitter endless("b");
    Result<std::size_t> r = endless.Feed("--b\r\nX-Long: ");
    std::string filler(1000, 'h');
    // A header line that never ends must be refused within 40,000 bytes rather than buffered
    // without limit. The loop stops at the first result that is not incomplete, so r keeps that
    // answer.
    for (int i = 0; i < 40 && r.incomplete(); ++i) r = endless.Feed(filler);
    EXPECT_TRUE(r.invalid());

    MultipartSplitter hoarder("b");
    std::string many;
    // Each round is one part with body x, ended by the next round's delimiter; the extra "--b"
    // line ends the last one. That leaves exactly kMaxPartsQueued parts waiting, which is still
    // accepted.
    for (std::size_t i = 0; i < kMaxPartsQueued; ++i) many += "--b\r\n\r\nx\r\n";
    many += "--b\r\n";
    EXPECT_TRUE(hoarder.Feed(many).incomplete());
    // The blank line ends the headers of one part more and the delimiter ends its body y. Nobody
    // has called TakePart, so the queue would pass its limit.
    EXPECT_TRUE(hoarder.Feed("\r\ny\r\n--b").invalid()) << "parts left untaken must not pile up";
}

TEST(MultipartSplitter, AfterTheCloseDelimiterNothingMoreIsTaken) {
    MultipartSplitter splitter("b");
    Result<std::size_t> r = splitter.Feed("--b\r\n\r\nx\r\n--b--\r\nHTTP/1.1 200 OK");
    ASSERT_TRUE(r.ok());
    // 5 bytes for the first delimiter line, 2 for the empty header block, 1 for x, 2 for the line
    // break and 5 for "--b--". The value tells the caller where the multipart body stopped; the
    // rest is not the splitter's.
    EXPECT_EQ(15u, r.value());
    r = splitter.Feed("more");
    ASSERT_TRUE(r.ok());
    // Feeding a closed splitter is allowed: it answers ok again and consumes nothing.
    // RunMjpegStream relies on this, since it does not stop feeding at the close delimiter.
    EXPECT_EQ(0u, r.value());
}

// --- captured streams: head, then chunked coding when announced, then parts ---

std::string ReadData(const std::string& name) {
    return testdata::ReadText(name);
}

// A stream that ends before its head is complete leaves status at 0 with no parts and an empty
// failure, so a caller has to look at the status or the number of parts as well.
struct StreamOutcome {
    int status = 0;
    std::vector<MultipartPart> parts;
    std::string failure;  // empty when all went well
};

// What the component's HTTP session does with what it reads, short of sockets.
StreamOutcome RunMjpegStream(const std::vector<std::string_view>& pieces) {
    StreamOutcome out;
    ResponseHeadParser headParser(Protocol::Http);
    std::optional<ChunkedDecoder> chunked;
    // Also serves as the state of the loop: while it is empty, pieces go to the head parser; once
    // it is set, they are body.
    std::optional<MultipartSplitter> splitter;
    // Shared by the plain and the chunked path. It drains the queue after each Feed, and it
    // records an error in failure, which ends the loop before the next piece.
    auto toSplitter = [&](std::string_view bytes) {
        Result<std::size_t> r = splitter->Feed(bytes);
        while (splitter->HasPart()) out.parts.push_back(splitter->TakePart());
        if (r.invalid()) out.failure = "multipart: " + r.error().what;
    };
    for (std::string_view piece : pieces) {
        if (!out.failure.empty()) break;
        if (!splitter) {
            Result<std::size_t> r = headParser.Feed(piece);
            if (r.invalid()) {
                out.failure = "head: " + r.error().what;
                break;
            }
            if (r.incomplete()) continue;
            ResponseHead head = headParser.TakeHead();
            out.status = head.status;
            Result<BodyFraming> framing = DetermineBodyFraming(head);
            Result<StreamFormat> format = StreamFormatFromContentType(head.Find("Content-Type"));
            if (!framing.ok() || !format.ok() || format.value().kind == StreamFormat::Kind::Unsupported) {
                out.failure = "framing or type";
                break;
            }
            splitter.emplace(format.value());
            if (framing.value().kind == BodyFraming::Chunked) chunked.emplace();
            // The piece that completes the head may already hold the start of the body. The
            // parser's value is the number of its bytes used up, and the rest falls through to the
            // body code below; dropping it would lose the first delimiter.
            piece = piece.substr(r.value());
        }
        if (chunked) {
            // Fresh for each piece, so that no decoded bytes are fed to the splitter twice.
            std::string decoded;
            Result<std::size_t> r = chunked->Feed(piece, decoded);
            if (r.invalid()) {
                out.failure = "chunked: " + r.error().what;
                break;
            }
            toSplitter(decoded);
        } else {
            toSplitter(piece);
        }
    }
    // Stands for the connection closing: a last part with no delimiter behind it comes out here.
    // The splitter is unset when the head never completed or was refused.
    if (splitter) {
        splitter->Finish();
        while (splitter->HasPart()) out.parts.push_back(splitter->TakePart());
    }
    return out;
}

bool IsWholeJpeg(const std::string& body) {
    // Looks at both ends only. More than 4 bytes are required so that an SOI directly followed by
    // an EOI does not count as a picture, and so that size() - 2 cannot wrap around.
    return body.size() > 4 && body.compare(0, 2, "\xFF\xD8") == 0 && body.compare(body.size() - 2, 2, "\xFF\xD9") == 0;
}

TEST(MjpegRegression, CapturedStreamsGiveWholePicturesAtEverySplit) {
    struct Case {
        const char* file;
        std::vector<std::size_t> pictureSizes;
    };
    // Picture sizes of the captures: 327, 488 (with an EXIF thumbnail), 427 bytes.
    const std::vector<Case> cases = {
        {"http/axis-mjpeg-content-length.bin", {327, 488}},
        {"http/boundary-with-leading-dashes.bin", {327, 488, 427}},
        {"http/no-first-boundary-bare-lf.bin", {327, 427}},
        {"http/no-first-boundary-jpeg-first.bin", {488, 327}},
        {"http/lighttpd-chunked-mjpeg.bin", {327, 427}},
        {"http/concatenated-jpeg.bin", {327, 488, 427}},
    };
    for (const Case& c : cases) {
        std::string data = ReadData(c.file);
        ASSERT_FALSE(data.empty()) << c.file;
        ForEachSplit(data, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            StreamOutcome out = RunMjpegStream(pieces);
            // An ASSERT inside the lambda leaves only this split; the other splits and files still
            // run.
            ASSERT_TRUE(out.failure.empty()) << c.file << ", " << how << ": " << out.failure;
            EXPECT_EQ(200, out.status) << c.file;
            ASSERT_EQ(c.pictureSizes.size(), out.parts.size()) << c.file << ", " << how << ": " << Describe(out.parts);
            for (std::size_t i = 0; i < out.parts.size(); ++i) {
                EXPECT_EQ(Status::Complete, out.parts[i].status) << c.file << ", " << how << ", part " << i;
                EXPECT_EQ(c.pictureSizes[i], out.parts[i].body.size()) << c.file << ", " << how << ", part " << i;
                EXPECT_TRUE(IsWholeJpeg(out.parts[i].body)) << c.file << ", " << how << ", part " << i;
            }
        });
    }
}

// What cameras put around and between their pictures (tests/data/http/
// make-habits.py): each saved picture is exactly SOI..EOI, a part whose EOI
// never came stays damaged, however the stream was cut.
TEST(MjpegRegression, CameraHabitsGiveThePicturesExactly) {
    // Zero can serve as the mark because no whole picture has that size.
    constexpr std::size_t kDamaged = 0;
    struct Case {
        const char* file;
        std::vector<std::size_t> pictures;  // size of each whole picture; kDamaged for a damaged part
    };
    const std::vector<Case> cases = {
        {"http/habit-crlf-before-soi.bin", {327, 488}},
        {"http/habit-fill-after-eoi.bin", {327, 427}},
        {"http/habit-content-length-short.bin", {488, 427}},
        {"http/habit-content-length-long.bin", {327, 427}},
        {"http/habit-part-without-eoi.bin", {kDamaged, 427}},
        {"http/habit-boundary-differs.bin", {327, 488}},
        {"http/habit-no-boundary-parameter.bin", {427, 327}},
        {"http/habit-image-jpg.bin", {327, 488, 427}},
        {"http/habit-octet-stream.bin", {427, 327}},
    };
    for (const Case& c : cases) {
        const std::string data = ReadData(c.file);
        ASSERT_FALSE(data.empty()) << c.file;
        ForEachSplit(data, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            StreamOutcome out = RunMjpegStream(pieces);
            ASSERT_TRUE(out.failure.empty()) << c.file << ", " << how << ": " << out.failure;
            ASSERT_EQ(c.pictures.size(), out.parts.size()) << c.file << ", " << how << ": " << Describe(out.parts);
            for (std::size_t i = 0; i < out.parts.size(); ++i) {
                // The pictures are judged by what PictureInPart finds, and the part's status is
                // not checked. A part may have bytes around its picture, so the size is that of
                // the returned view and not of the body.
                Result<std::string_view> picture = PictureInPart(out.parts[i]);
                if (c.pictures[i] == kDamaged) {
                    EXPECT_FALSE(picture.ok()) << c.file << ", " << how << ", part " << i << " should be damaged";
                    continue;
                }
                // A result that is not ok may be invalid or incomplete, and error() is read only
                // in the first case.
                ASSERT_TRUE(picture.ok()) << c.file << ", " << how << ", part " << i << ": "
                                          << (picture.invalid() ? picture.error().what : "no EOI");
                EXPECT_EQ(c.pictures[i], picture.value().size()) << c.file << ", " << how << ", part " << i;
                EXPECT_TRUE(IsWholeJpeg(std::string(picture.value()))) << c.file << ", " << how << ", part " << i;
            }
        });
    }
}

TEST(StreamFormatFromContentType, PicturesUnderEveryNameCamerasUse) {
    using Kind = StreamFormat::Kind;
    struct Case {
        const char* contentType;  // nullptr: no Content-Type header
        Kind kind;
        const char* boundary;
    };
    // Unlike BoundaryFromContentType, a multipart type without a usable boundary is accepted here
    // with an empty one, and the splitter then learns the delimiter from the body. A missing
    // header counts as pictures.
    const Case cases[] = {
        {"multipart/x-mixed-replace; boundary=myboundary", Kind::Multipart, "myboundary"},
        {"multipart/x-mixed-replace", Kind::Multipart, ""},
        {"multipart/x-mixed-replace; boundary=\"\"", Kind::Multipart, ""},
        {"multipart/mixed;boundary=--frame", Kind::Multipart, "frame"},
        {"image/jpeg", Kind::Jpegs, ""},
        {"IMAGE/JPG", Kind::Jpegs, ""},
        {"application/octet-stream", Kind::Jpegs, ""},
        {nullptr, Kind::Jpegs, ""},
        {"text/html; charset=utf-8", Kind::Unsupported, ""},
        {"video/mp4", Kind::Unsupported, ""},
    };
    for (const Case& c : cases) {
        const std::string text = c.contentType ? c.contentType : "";
        // The null pointer means that there is no header at all, which differs from a header that
        // cannot be parsed: "/" below is Invalid.
        Result<StreamFormat> format = StreamFormatFromContentType(c.contentType ? &text : nullptr);
        ASSERT_TRUE(format.ok()) << text;
        EXPECT_EQ(c.kind, format.value().kind) << text;
        EXPECT_EQ(c.boundary, format.value().boundary) << text;
    }
    const std::string malformed = "/";
    EXPECT_TRUE(StreamFormatFromContentType(&malformed).invalid());
}

TEST(MultipartSplitter, BodyDelimiterWinsOverTheDeclaredOne) {
    const std::string a = MakeJpeg(1), b = MakeJpeg(2, true), c = MakeJpeg(3);
    auto len = [](const std::string& s) { return std::to_string(s.size()); };
    struct Case {
        const char* name;
        StreamFormat format;
        std::string stream;
        std::vector<ExpectedPart> parts;
    };
    const StreamFormat declared{StreamFormat::Kind::Multipart, "myboundary"};
    // Still multipart although the boundary is empty, which a bare string could not say. This is
    // why the loop below builds the splitter from a StreamFormat and does not go through Split.
    const StreamFormat none{StreamFormat::Kind::Multipart, ""};
    const std::vector<Case> cases = {
        {"other delimiter from the start", declared,
         "--frame\r\n\r\n" + a + "\r\n--frame\r\n\r\n" + b + "\r\n--frame\r\n",
         {{a, Status::Complete, 0}, {b, Status::Complete, 0}}},
        {"other delimiter after a first part without one", declared,
         "Content-Length: " + len(a) + "\r\n\r\n" + a + "\r\n--frame\r\n\r\n" + c + "\r\n--frame--",
         {{a, Status::Complete, 1}, {c, Status::Complete, 0}}},
        {"no boundary declared, first part without delimiter or length", none,
         "Content-Type: image/jpeg\r\n\r\n" + a + "\r\n--frame\r\n\r\n" + c + "\r\n--frame--",
         {{a, Status::Complete, 1}, {c, Status::Complete, 0}}},
        // Once the body's delimiter is known a line like another one is picture data.
        {"a second delimiter-shaped line later is no delimiter", none,
         "--frame\r\n\r\n" + a + "\r\n--other\r\n" + c + "\r\n--frame--",
         {{a + "\r\n--other\r\n" + c, Status::Complete, 0}}},
    };
    for (const Case& k : cases) {
        ForEachSplit(k.stream, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            SplitOutcome out;
            MultipartSplitter splitter(k.format);
            for (std::string_view piece : pieces) {
                Result<std::size_t> r = splitter.Feed(piece);
                while (splitter.HasPart()) out.parts.push_back(splitter.TakePart());
                // out.invalid is never set in this test, so the check in ExpectParts would not see
                // an error; it has to be caught here.
                ASSERT_FALSE(r.invalid()) << k.name << ", " << how << ": " << r.error().what;
                if (r.ok()) break;
            }
            ExpectParts(k.parts, out, std::string(k.name) + ", " + how);
        });
    }
}

}  // namespace
}  // namespace media
