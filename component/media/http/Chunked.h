// Chunked transfer coding (RFC 7230 §4.1), decoded as bytes arrive.
//
//   ChunkedDecoder  feeds raw body bytes, appends the decoded data
//
// Chunk extensions are ignored, trailers are read and dropped. The decoder
// never holds more than one chunk-size or trailer line; the decoded data is
// appended to the caller's string as it goes, so it is never larger than
// what was fed.
#pragma once

#include "component/media/common/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace media {

constexpr std::size_t kMaxChunkLineBytes = 4 * 1024;      // chunk-size line with extensions
constexpr std::uint64_t kMaxChunkBytes = 64 * 1024 * 1024;  // one chunk's declared size
constexpr std::size_t kMaxTrailerBytes = 16 * 1024;       // all trailer lines together

class ChunkedDecoder {
public:
    // Feed contract of HttpMessage.h: ok(n) once the last chunk and the
    // trailers are read (n bytes of `data` taken); Incomplete when all bytes
    // were taken; Invalid with the offset from the first byte ever fed.
    // Decoded bytes are appended to `out` in every case but Invalid.
    // Lines may end in CRLF or a bare LF.
    Result<std::size_t> Feed(std::string_view data, std::string& out);

    bool done() const { return m_state == State::Done; }
    void Reset();

private:
    enum class State { SizeLine, Data, DataEnd, Trailer, Done, Failed };
    Result<std::size_t> Fail(std::size_t offset, const char* what);

    State m_state = State::SizeLine;
    std::string m_line;
    std::uint64_t m_remaining = 0;  // bytes left in the current chunk
    std::size_t m_trailerBytes = 0;
    std::size_t m_consumed = 0;     // bytes fed since Reset
    bool m_sawCr = false;           // DataEnd: CR seen, LF expected
    Invalid m_error;
};

}  // namespace media
