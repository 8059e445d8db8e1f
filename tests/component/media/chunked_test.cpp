// Chunked transfer coding: decoded the same at every split point, with
// extensions, trailers and bare LF; malformed and oversized chunks refused.
#include "component/media/http/Chunked.h"

#include "tests/component/media/SplitFeed.h"

#include <gtest/gtest.h>

namespace media {
namespace {

using test::ForEachSplit;

// What one pass over a split input produced. The error means something only when invalid is set;
// done and invalid both false means the input ran out before the body ended.
struct ChunkOutcome {
    bool done = false;
    bool invalid = false;
    Invalid error;
    std::string data;
    std::string rest;  // bytes after the chunked body
};

// Feeds the pieces in order to a single decoder, so its state has to survive each boundary. Feed
// appends to out.data, which therefore gathers the whole body across calls.
ChunkOutcome Decode(const std::vector<std::string_view>& pieces) {
    ChunkOutcome out;
    ChunkedDecoder decoder;
    for (std::string_view piece : pieces) {
        // Once the body has ended, later pieces belong to whatever follows it and are kept without
        // reaching the decoder.
        if (out.done) {
            out.rest.append(piece.data(), piece.size());
            continue;
        }
        Result<std::size_t> r = decoder.Feed(piece, out.data);
        if (r.invalid()) {
            out.invalid = true;
            out.error = r.error();
            return out;
        }
        // An incomplete result matches neither branch and simply moves on to the next piece. On
        // success the value is the number of bytes used from this piece alone, so the remainder
        // starts there.
        if (r.ok()) {
            out.done = true;
            EXPECT_TRUE(decoder.done());
            out.rest.append(piece.substr(r.value()));
        }
    }
    return out;
}

TEST(ChunkedDecoder, DecodesAtEverySplit) {
    struct Case {
        const char* name;
        std::string input;
        std::string data;
        bool done;
        std::string rest;
    };
    // The binary case gives explicit lengths because its literals contain a NUL, which would
    // otherwise end the string early.
    const std::vector<Case> cases = {
        {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", true, ""},
        {"extension and upper-case hex", "A;name=\"v;x\"\r\n0123456789\r\n0;last\r\n\r\n", "0123456789", true, ""},
        {"trailers dropped", "3\r\nabc\r\n0\r\nExpires: never\r\nX-Sum: 1\r\n\r\nNEXT", "abc", true, "NEXT"},
        {"bare LF", "3\nabc\n0\n\n", "abc", true, ""},
        {"leading zeros and space before extension", "0003 ;x\r\nabc\r\n00\r\n\r\n", "abc", true, ""},
        {"binary data with CRLF inside", std::string("4\r\n\r\n\xFF\0\r\n0\r\n\r\n", 14), std::string("\r\n\xFF\0", 4),
         true, ""},
        {"stream still running", "4\r\nabcd\r\n2\r\nef", "abcdef", false, ""},
    };
    for (const Case& c : cases) {
        ForEachSplit(c.input, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            ChunkOutcome out = Decode(pieces);
            // ASSERT leaves only the lambda, so the remaining splits and cases still run.
            ASSERT_FALSE(out.invalid) << c.name << ", " << how << ": " << out.error.what << " at " << out.error.offset;
            EXPECT_EQ(c.data, out.data) << c.name << ", " << how;
            EXPECT_EQ(c.done, out.done) << c.name << ", " << how;
            EXPECT_EQ(c.rest, out.rest) << c.name << ", " << how;
        });
    }
}

TEST(ChunkedDecoder, MalformedChunksAreInvalidAtTheirByte) {
    struct Case {
        const char* name;
        std::string input;
        // Counted from the start of the stream, not of the piece: in "3\r\nabcd\r\n" the data
        // begins at 3 and the surplus d is byte 6, wherever the input was cut.
        std::size_t offset;
    };
    const std::vector<Case> cases = {
        {"no size", "\r\nabc", 0},
        {"not hex", "zz\r\n", 0},
        {"junk after size", "3x\r\nabc\r\n", 1},
        {"data longer than its size", "3\r\nabcd\r\n", 6},
        {"size over the limit", "FFFFFFFF\r\n", 0},
        {"size that would overflow", "FFFFFFFFFFFFFFFFFFFF\r\n", 0},
        {"second chunk bad", "1\r\na\r\n-1\r\n", 6},
    };
    for (const Case& c : cases) {
        ForEachSplit(c.input, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            ChunkOutcome out = Decode(pieces);
            ASSERT_TRUE(out.invalid) << c.name << ", " << how;
            EXPECT_EQ(c.offset, out.error.offset) << c.name << ", " << how << ": " << out.error.what;
        });
    }
}

TEST(ChunkedDecoder, EndlessSizeLineOrTrailerIsRefused) {
    ChunkedDecoder decoder;
    std::string out;
    Result<std::size_t> r = decoder.Feed("1", out);
    std::string extension = ";" + std::string(999, 'e');
    // At most 10,001 bytes of one unfinished size line go in before the refusal must have come.
    for (int i = 0; i < 10 && r.incomplete(); ++i) r = decoder.Feed(extension, out);
    ASSERT_TRUE(r.invalid());
    EXPECT_EQ(0u, r.error().offset);

    ChunkedDecoder trailers;
    r = trailers.Feed("0\r\n", out);
    std::string field = "X-T: " + std::string(1000, 't') + "\r\n";
    // Each field is a complete line of 1,007 bytes, so up to 40,280 bytes of trailers are offered.
    for (int i = 0; i < 40 && r.incomplete(); ++i) r = trailers.Feed(field, out);
    ASSERT_TRUE(r.invalid());
    EXPECT_TRUE(out.empty());
}

TEST(ChunkedDecoder, LargeChunkIsStreamedNotHeld) {
    // A chunk near the limit arrives in pieces; every piece comes out as it arrives.
    ChunkedDecoder decoder;
    std::string out;
    ASSERT_TRUE(decoder.Feed("100000\r\n", out).incomplete());
    std::string piece(64 * 1024, 'x');
    // Hex 100000 is 1,048,576 bytes, exactly 16 pieces of 65,536. Even the last leaves the decoder
    // incomplete, since the chunk's CRLF and the zero chunk are still due.
    for (int i = 0; i < 16; ++i) {
        // Without this the size check would see the sum of all pieces so far.
        out.clear();
        ASSERT_TRUE(decoder.Feed(piece, out).incomplete());
        EXPECT_EQ(piece.size(), out.size());
    }
    out.clear();
    Result<std::size_t> r = decoder.Feed("\r\n0\r\n\r\n", out);
    ASSERT_TRUE(r.ok());
    // All seven bytes of this last piece: the CRLF closing the data, then the zero chunk and the
    // empty line.
    EXPECT_EQ(7u, r.value());
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace media
