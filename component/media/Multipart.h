// MJPEG over HTTP: splitting a multipart/x-mixed-replace body into pictures.
//
//   BoundaryFromContentType  the boundary parameter, quoted or not, "--" stripped
//   MultipartPart            headers and body of one part, and how it ended
//   MultipartSplitter        incremental splitter over the (de-chunked) body
//
// Camera behaviours handled here, each in one place in Multipart.cpp:
//  - boundary parameter given with its leading "--" (boundary=--myboundary)
//    while the parts are delimited by "--myboundary": both spellings match;
//  - no first boundary: the body starts with part headers or with JPEG data;
//  - parts with Content-Length (taken as the body length) and without
//    (the body runs to the next delimiter, its line end removed);
//  - CRLF or bare LF everywhere, and a delimiter not preceded by a line end;
//  - no boundary at all (Content-Type image/jpeg or no boundary parameter):
//    a stream of concatenated JPEGs, split at SOI..EOI by walking the JPEG
//    segments by their lengths, so a thumbnail's EOI inside APP1 does not
//    end the picture.
#pragma once

#include "component/media/HttpMessage.h"
#include "component/media/Result.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace media {

constexpr std::size_t kMaxBoundaryBytes = 70;                 // RFC 2046 §5.1.1
constexpr std::size_t kMaxPartHeaderBytes = 16 * 1024;        // one part's header block
constexpr std::size_t kMaxPartBytes = 16 * 1024 * 1024;       // one part's body (a picture)
constexpr std::size_t kMaxPartsQueued = 64;                   // parts waiting for TakePart

// Invalid when a multipart type has no usable boundary (missing, empty,
// longer than kMaxBoundaryBytes). For a type that is not multipart/* the
// result is an empty string: the stream is taken as concatenated JPEGs.
Result<std::string> BoundaryFromContentType(const ContentType& type);

struct MultipartPart {
    enum class Status {
        Complete,   // delimited by a boundary, by its Content-Length or by JPEG EOI
        Truncated,  // the stream ended (Finish) or a delimiter came before Content-Length bytes
        Oversized,  // over kMaxPartBytes: body dropped (empty), splitter resynchronised
    };
    std::vector<Header> headers;  // empty when the part had none
    std::string body;
    Status status = Status::Complete;
};

class MultipartSplitter {
public:
    // `boundary` as returned by BoundaryFromContentType (without "--");
    // empty selects the concatenated-JPEG mode.
    explicit MultipartSplitter(std::string boundary);

    // Feed contract of HttpMessage.h: Incomplete in normal streaming (parts
    // found are queued); ok(n) once the close delimiter "--boundary--" was
    // read (n bytes taken; later data is not parsed); Invalid when part
    // headers are malformed or exceed kMaxPartHeaderBytes, or when more than
    // kMaxPartsQueued parts wait untaken.
    Result<std::size_t> Feed(std::string_view data);

    bool HasPart() const { return !m_parts.empty(); }
    MultipartPart TakePart();

    // End of stream: a part in progress with any body bytes is queued as
    // Truncated. Returns whether one was.
    bool Finish();

    // Bytes currently held (for tests and diagnostics): never much more than
    // kMaxPartBytes + kMaxPartHeaderBytes.
    std::size_t bufferedBytes() const { return m_buffer.size(); }

private:
    enum class State { Start, Headers, BodyLength, BodyScan, AfterBody, JpegSeek, Jpeg, Closed, Failed };
    bool Step();  // one unit of progress on m_buffer; false when more data is needed
    Result<std::size_t> Fail(std::size_t offset, std::string what);
    void QueuePart(MultipartPart::Status status);
    bool ParseHeaders(std::string_view block, std::size_t offset);
    bool StepJpeg();
    std::size_t FindDelimiter(std::size_t from) const;  // npos when none
    void DropFront(std::size_t n);

    std::string m_delimiter;     // "--" + boundary
    std::string m_buffer;        // unparsed bytes
    std::size_t m_bufferStart = 0;  // stream offset of m_buffer[0]
    std::size_t m_scanFrom = 0;     // BodyScan/JpegSeek: where the next search starts
    State m_state = State::Start;
    MultipartPart m_part;        // part being assembled
    std::uint64_t m_bodyLength = 0;
    bool m_discarding = false;   // oversized: body dropped until the next delimiter
    std::size_t m_jpegPos = 0;   // Jpeg: parse position within m_buffer
    bool m_jpegInScan = false;   // Jpeg: inside entropy-coded data
    std::deque<MultipartPart> m_parts;
    Invalid m_error;
};

}  // namespace media
