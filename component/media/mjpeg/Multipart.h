// MJPEG over HTTP: splitting a multipart/x-mixed-replace body into pictures.
//
//   BoundaryFromContentType  the boundary parameter, quoted or not, "--" stripped
//   StreamFormat / StreamFormatFromContentType  how a 200 answer's body is split
//   MultipartPart            headers and body of one part, and how it ended
//   MultipartSplitter        incremental splitter over the (de-chunked) body
//   PictureInPart            the JPEG a part carries, SOI to EOI
//   FrameHeaderHolds         whether a SOF segment is one (T.81 B.2.2)
//   ScanHeaderHolds          whether a SOS segment is one (T.81 B.2.3)
//
// Camera behaviours handled here, each in one place in Multipart.cpp:
//  - boundary parameter given with its leading "--" (boundary=--myboundary)
//    while the parts are delimited by "--myboundary": both spellings match;
//  - no first boundary: the body starts with part headers or with JPEG data;
//  - parts with Content-Length (taken as the body length) and without
//    (the body runs to the next delimiter, its line end removed);
//  - CRLF or bare LF everywhere, and a delimiter not preceded by a line end;
//  - a delimiter in the body other than the Content-Type's boundary, or a
//    multipart type with no boundary parameter at all: the body's first
//    delimiter line ("--" and boundary characters on a line of its own)
//    is the delimiter; until one is seen, JPEG markers end a part;
//  - a Content-Length shorter than the picture: the part runs on to the
//    next delimiter (PictureInPart then finds the picture in it);
//  - no multipart at all (Content-Type image/jpeg, image/jpg,
//    application/octet-stream, or none): a stream of concatenated JPEGs,
//    split at SOI..EOI by walking the JPEG segments by their lengths, so a
//    thumbnail's EOI inside APP1 does not end the picture;
//  - a picture of such a stream cut inside its frame or scan header, the
//    next one right behind it: the header's length would take the next
//    picture's SOI as its own bytes, so a header that does not hold (its
//    length, its components' sampling factors and tables, the scan's
//    spectral selection) ends the cut picture there.
#pragma once

#include "component/media/http/HttpMessage.h"
#include "component/media/common/Result.h"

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

// The limits above as a splitter's settings (tests and fuzzers use small ones).
struct MultipartLimits {
    std::size_t maxPartHeaderBytes = kMaxPartHeaderBytes;
    std::size_t maxPartBytes = kMaxPartBytes;
    std::size_t maxPartsQueued = kMaxPartsQueued;
};

// Invalid when a multipart type has no usable boundary (missing, empty,
// longer than kMaxBoundaryBytes). For a type that is not multipart/* the
// result is an empty string: the stream is taken as concatenated JPEGs.
Result<std::string> BoundaryFromContentType(const ContentType& type);

struct StreamFormat {
    enum class Kind {
        Multipart,    // boundary as declared; empty: learnt from the body
        Jpegs,        // concatenated JPEGs
        Unsupported,  // not a picture stream (text/html, video/mp4, ...)
    };
    Kind kind = Kind::Jpegs;
    std::string boundary;
};

// From the Content-Type of the 200 answer (nullptr when it had none, which
// is taken as concatenated JPEGs). multipart/* gives Multipart with its
// boundary, or an empty one when the parameter is missing or unusable;
// image/jpeg, image/jpg (not registered, but sent) and
// application/octet-stream give Jpegs. Invalid when the value does not parse.
Result<StreamFormat> StreamFormatFromContentType(const std::string* contentType);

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
    explicit MultipartSplitter(std::string boundary, MultipartLimits limits = {});
    explicit MultipartSplitter(const StreamFormat& format, MultipartLimits limits = {});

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
    // The steps of Step, one per state (JpegSeek and Jpeg share StepJpeg).
    bool StepStart();
    bool StepAfterBody();
    bool StepHeaders();
    std::size_t FindBodyStart() const;  // npos when the header block is not all here
    void TakeContentLength();
    bool StepBodyLength();
    bool StepBodyScan();
    bool StepJpeg();
    std::size_t FindDelimiter(std::size_t from) const;  // npos when none
    bool StartsWithDelimiter(std::size_t at) const;
    bool TakeFirstDelimiterLine();  // AfterBody before any delimiter was seen
    void DropFront(std::size_t n);

    MultipartLimits m_limits;
    bool m_multipart = true;     // false: concatenated JPEGs
    std::string m_delimiter;     // "--" + boundary; empty until learnt when none was declared
    bool m_delimiterSeen = false;  // a delimiter line has been read: it is the body's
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

// The picture of a part: its bytes from SOI to EOI, with anything a camera
// put around it left out. Incomplete or Invalid: the part is damaged (no
// EOI, no SOI, broken segments, or an oversized part with no body).
Result<std::string_view> PictureInPart(const MultipartPart& part);

// A SOFn segment at `segment` (its FF, then the marker, Lf, P, Y, X, Nf and
// Nf component specifications) of `size` bytes from there: Incomplete until
// Nf is there, then Invalid unless Lf = 8 + 3 Nf, Nf >= 1, P is 2..16 (8 or
// 12 but for lossless) and, once the whole segment is there, each component's H and
// V are 1..4 and Tq 0..3 (T.81 B.2.2).
Result<std::size_t> FrameHeaderHolds(const std::uint8_t* segment, std::size_t size);

// A SOS segment likewise: Incomplete until Ns is there, then Invalid unless
// Ls = 6 + 2 Ns and Ns is 1..4, and, once whole, each component's Td and Ta
// are 0..3, Ss and Se 0..63, Ah 0..13 (T.81 B.2.3).
Result<std::size_t> ScanHeaderHolds(const std::uint8_t* segment, std::size_t size);

}  // namespace media
