#include "component/media/mjpeg/Multipart.h"

#include "component/media/video/Jpeg.h"

#include <algorithm>

namespace media {

namespace {

constexpr std::size_t kFeedSlice = 64 * 1024;       // input appended per round, so one Feed of a huge span stays bounded
constexpr std::size_t kMaxBoundaryLineBytes = 1024;  // "--boundary" plus padding up to its line end

std::uint8_t Byte(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool StartsWithSoi(const std::string& s, std::size_t at) {
    return s.size() >= at + 2 && Byte(s, at) == 0xFF && Byte(s, at + 1) == 0xD8;
}

// A line that looks like "Name: value", the sign of part headers where the
// first boundary was left out.
bool LooksLikeHeaderLine(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!IsTokenChar(line[i])) return false;
    }
    return true;
}

// RFC 2046 §5.1.1 bchars, without the space (which may not end a boundary
// and which no camera puts inside one).
bool IsBoundaryChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("'()+_,-./:=?").find(c) != std::string_view::npos;
}

// "--boundary" alone on its line (trailing spaces allowed): the delimiter
// of a body whose Content-Type named another boundary or none. Gives the
// delimiter without the padding, or an empty view.
std::string_view DelimiterShapedLine(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 3 || line.size() > 2 + kMaxBoundaryBytes || line.compare(0, 2, "--") != 0) return {};
    for (char c : line.substr(2)) {
        if (!IsBoundaryChar(c)) return {};
    }
    return line;
}

// The end of a body that a delimiter at `at` ends: the line end before the
// delimiter belongs to it (RFC 2046 §5.1.1), LF alone as well as CRLF.
std::size_t BodyEndBefore(const std::string& buffer, std::size_t at) {
    std::size_t end = at;
    if (end > 0 && buffer[end - 1] == '\n') --end;
    if (end > 0 && buffer[end - 1] == '\r') --end;
    return end;
}

}  // namespace

Result<std::string> BoundaryFromContentType(const ContentType& type) {
    if (type.type != "multipart") return std::string();
    const std::string* param = type.Param("boundary");
    if (!param) return Invalid{0, "multipart boundary parameter"};
    std::string boundary = *param;
    // Some cameras write the parameter with the delimiter's leading "--"
    // (boundary=--myboundary) and then delimit parts with "--myboundary";
    // the splitter accepts "--" + boundary and "----" + boundary alike.
    if (boundary.size() > 2 && boundary.compare(0, 2, "--") == 0) boundary.erase(0, 2);
    if (boundary.empty() || boundary.size() > kMaxBoundaryBytes) return Invalid{0, "multipart boundary parameter"};
    for (char c : boundary) {
        if (c == '\r' || c == '\n' || c == '\0') return Invalid{0, "multipart boundary parameter"};
    }
    return boundary;
}

Result<StreamFormat> StreamFormatFromContentType(const std::string* contentType) {
    StreamFormat format;
    if (!contentType) return format;
    Result<ContentType> type = ParseContentType(*contentType);
    if (!type.ok()) return Invalid{type.invalid() ? type.error().offset : 0, "Content-Type"};
    const ContentType& t = type.value();
    if (t.type == "multipart") {
        format.kind = StreamFormat::Kind::Multipart;
        Result<std::string> boundary = BoundaryFromContentType(t);
        if (boundary.ok()) format.boundary = boundary.value();
        return format;
    }
    const bool jpeg = t.type == "image" && (t.subtype == "jpeg" || t.subtype == "jpg");
    const bool octets = t.type == "application" && t.subtype == "octet-stream";
    format.kind = jpeg || octets ? StreamFormat::Kind::Jpegs : StreamFormat::Kind::Unsupported;
    return format;
}

MultipartSplitter::MultipartSplitter(std::string boundary, MultipartLimits limits)
    : MultipartSplitter(StreamFormat{boundary.empty() ? StreamFormat::Kind::Jpegs : StreamFormat::Kind::Multipart,
                                     std::move(boundary)},
                        limits) {}

MultipartSplitter::MultipartSplitter(const StreamFormat& format, MultipartLimits limits) : m_limits(limits) {
    m_multipart = format.kind == StreamFormat::Kind::Multipart;
    if (!m_multipart) {
        m_state = State::JpegSeek;
    } else if (!format.boundary.empty()) {
        m_delimiter = "--" + format.boundary;
    }
}

MultipartPart MultipartSplitter::TakePart() {
    MultipartPart part = std::move(m_parts.front());
    m_parts.pop_front();
    return part;
}

Result<std::size_t> MultipartSplitter::Fail(std::size_t offset, std::string what) {
    m_state = State::Failed;
    m_error = Invalid{offset, std::move(what)};
    m_buffer.clear();
    return m_error;
}

void MultipartSplitter::DropFront(std::size_t n) {
    n = std::min(n, m_buffer.size());
    m_buffer.erase(0, n);
    m_bufferStart += n;
    m_scanFrom = m_scanFrom > n ? m_scanFrom - n : 0;
    m_jpegPos = m_jpegPos > n ? m_jpegPos - n : 0;
}

void MultipartSplitter::QueuePart(MultipartPart::Status status) {
    m_part.status = status;
    if (status == MultipartPart::Status::Oversized) m_part.body.clear();
    m_parts.push_back(std::move(m_part));
    m_part = MultipartPart();
    m_discarding = false;
    m_scanFrom = 0;
}

Result<std::size_t> MultipartSplitter::Feed(std::string_view data) {
    if (m_state == State::Failed) return m_error;
    if (m_state == State::Closed) return std::size_t{0};
    if (m_parts.size() >= m_limits.maxPartsQueued) return Fail(m_bufferStart, "multipart parts not taken");
    std::size_t fed = 0;
    while (fed < data.size()) {
        std::size_t n = std::min(kFeedSlice, data.size() - fed);
        m_buffer.append(data.data() + fed, n);
        fed += n;
        while (Step()) {
        }
        if (m_state == State::Failed) return m_error;
        if (m_state == State::Closed) {
            std::size_t after = std::min(m_buffer.size(), fed);
            m_buffer.clear();
            return fed - after;
        }
    }
    return Incomplete{};
}

// Where the next delimiter starts at or after `from`, widened over a "--"
// just before it (the doubled spelling of the leading-"--" quirk).
std::size_t MultipartSplitter::FindDelimiter(std::size_t from) const {
    if (m_delimiter.empty()) return std::string::npos;
    std::size_t at = m_buffer.find(m_delimiter, from);
    if (at == std::string::npos) return at;
    if (at >= 2 && m_buffer.compare(at - 2, 2, "--") == 0) at -= 2;
    return at;
}

bool MultipartSplitter::StartsWithDelimiter(std::size_t at) const {
    if (m_delimiter.empty()) return false;
    return m_buffer.compare(at, m_delimiter.size(), m_delimiter) == 0 ||
           (m_buffer.compare(at, 2, "--") == 0 && m_buffer.compare(at + 2, m_delimiter.size(), m_delimiter) == 0);
}

// Before any delimiter has been read (the first part came without one), the
// first line shaped like a delimiter is the body's own, even when it is not
// the one the Content-Type declared: cameras whose header and body disagree
// are taken the way ffmpeg's mpjpeg demuxer takes them. True when
// m_buffer now starts at a delimiter AfterBody can read; false when more
// data is needed (complete lines before it are dropped).
bool MultipartSplitter::TakeFirstDelimiterLine() {
    const std::size_t declared = FindDelimiter(0);
    std::size_t pos = 0;
    while (pos < m_buffer.size() && (declared == std::string::npos || pos < declared)) {
        std::size_t nl = m_buffer.find('\n', pos);
        if (nl == std::string::npos) break;
        std::string_view line = DelimiterShapedLine(std::string_view(m_buffer).substr(pos, nl - pos));
        if (!line.empty() && !StartsWithDelimiter(pos)) {
            m_delimiter = std::string(line);
            DropFront(pos);
            return true;
        }
        pos = nl + 1;
    }
    if (declared != std::string::npos) {
        DropFront(declared);
        return true;
    }
    // An unfinished line may be the delimiter: kept, within bounds.
    if (m_buffer.size() - pos > kMaxBoundaryLineBytes) pos = m_buffer.size();
    DropFront(pos);
    m_scanFrom = 0;
    return false;
}

bool MultipartSplitter::ParseHeaders(std::string_view block, std::size_t offset) {
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t nl = block.find('\n', pos);
        if (nl == std::string_view::npos) nl = block.size();
        std::string_view line = block.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) {
            if ((line.front() == ' ' || line.front() == '\t') && !m_part.headers.empty()) {
                m_part.headers.back().value += ' ';
                m_part.headers.back().value += std::string(Trim(line));
            } else if (LooksLikeHeaderLine(line)) {
                std::size_t colon = line.find(':');
                m_part.headers.push_back(
                    Header{std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
            } else {
                m_error = Invalid{offset + pos, "multipart part header line"};
                return false;
            }
            if (m_part.headers.size() > kMaxHeaderCount) {
                m_error = Invalid{offset + pos, "multipart part headers over the limit"};
                return false;
            }
        }
        pos = nl + 1;
    }
    return true;
}

bool MultipartSplitter::Step() {
    switch (m_state) {
    case State::Failed:
    case State::Closed: return false;
    case State::Start: return StepStart();
    case State::AfterBody: return StepAfterBody();
    case State::Headers: return StepHeaders();
    case State::BodyLength: return StepBodyLength();
    case State::BodyScan: return StepBodyScan();
    case State::JpegSeek:
    case State::Jpeg: return StepJpeg();
    }
    return false;
}

// Before the first delimiter: preamble lines (RFC 2046 §5.1.1), or,
// from cameras that leave the first boundary out, part headers or
// the JPEG itself.
bool MultipartSplitter::StepStart() {
    std::size_t skip = 0;
    while (skip < m_buffer.size() && (m_buffer[skip] == '\r' || m_buffer[skip] == '\n')) ++skip;
    DropFront(skip);
    if (m_buffer.size() < 2) return false;
    if (StartsWithSoi(m_buffer, 0)) {
        // A picture with no delimiter in front of it: walk it by its JPEG
        // segments, so its end is found whether or not a delimiter ever
        // follows (cameras that send multipart/x-mixed-replace but only
        // concatenated JPEGs), then look again for what comes next.
        m_state = State::Jpeg;
        m_jpegPos = 2;
        m_jpegInScan = false;
        return true;
    }
    std::size_t nl = m_buffer.find('\n', m_scanFrom);
    if (nl == std::string::npos) {
        if (m_buffer.size() > m_limits.maxPartHeaderBytes) {
            Fail(m_bufferStart, "multipart preamble line over the limit");
        }
        m_scanFrom = m_buffer.size();  // a trickled line is searched once, not again per byte
        return false;
    }
    m_scanFrom = 0;
    if (StartsWithDelimiter(0)) {
        m_state = State::AfterBody;  // reads the delimiter line
        m_scanFrom = 0;
        return true;
    }
    std::string_view line(m_buffer.data(), nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!m_delimiterSeen) {
        // The body's first delimiter wins over the Content-Type's boundary.
        std::string_view delimiter = DelimiterShapedLine(line);
        if (!delimiter.empty()) {
            m_delimiter = std::string(delimiter);
            m_state = State::AfterBody;
            return true;
        }
    }
    if (LooksLikeHeaderLine(line)) {
        m_state = State::Headers;
        return true;
    }
    DropFront(nl + 1);
    return true;
}

// Between a body and the next delimiter (normally just a line end):
// whatever is there is dropped, then the delimiter line is read.
bool MultipartSplitter::StepAfterBody() {
    if (!m_delimiterSeen && !TakeFirstDelimiterLine()) return false;
    std::size_t at = FindDelimiter(m_scanFrom);
    if (at == std::string::npos) {
        std::size_t keep = m_delimiter.size() + 2;
        if (m_buffer.size() > keep) DropFront(m_buffer.size() - keep);
        m_scanFrom = 0;
        return false;
    }
    std::size_t end = m_buffer.find(m_delimiter, at) + m_delimiter.size();
    if (m_buffer.size() < end + 2) return false;
    m_delimiterSeen = true;
    if (m_buffer.compare(end, 2, "--") == 0) {
        DropFront(end + 2);
        m_state = State::Closed;
        return false;
    }
    std::size_t nl = m_buffer.find('\n', end);
    if (nl == std::string::npos) {
        if (m_buffer.size() - end > kMaxBoundaryLineBytes) {
            Fail(m_bufferStart + end, "multipart boundary line");
        }
        return false;
    }
    if (nl - end > kMaxBoundaryLineBytes) {
        Fail(m_bufferStart + end, "multipart boundary line");
        return false;
    }
    DropFront(nl + 1);
    m_state = State::Headers;
    m_scanFrom = 0;
    return true;
}

bool MultipartSplitter::StepHeaders() {
    if (m_buffer.empty()) return false;
    if (StartsWithSoi(m_buffer, 0)) {  // a boundary followed straight by the picture
        m_state = State::BodyScan;
        m_scanFrom = 0;
        return true;
    }
    if (m_buffer.size() < 2) return false;
    const std::size_t bodyStart = FindBodyStart();
    if (bodyStart == std::string::npos) {
        if (m_buffer.size() > m_limits.maxPartHeaderBytes) {
            Fail(m_bufferStart, "multipart part headers over the limit");
        }
        m_scanFrom = m_buffer.size() - 2;
        return false;
    }
    if (bodyStart > m_limits.maxPartHeaderBytes) {
        Fail(m_bufferStart, "multipart part headers over the limit");
        return false;
    }
    if (!ParseHeaders(std::string_view(m_buffer.data(), bodyStart), m_bufferStart)) {
        Fail(m_error.offset, m_error.what);
        return false;
    }
    DropFront(bodyStart);
    m_scanFrom = 0;
    m_state = State::BodyScan;
    TakeContentLength();
    return true;
}

// Where the part's body starts: after the empty line that ends the header
// block (at once when the block is empty), or npos while that line is not
// all here. Resumes where the last search stopped: a terminator that began
// earlier would have been found then.
std::size_t MultipartSplitter::FindBodyStart() const {
    if (m_buffer[0] == '\n') return 1;
    if (m_buffer[0] == '\r' && m_buffer[1] == '\n') return 2;
    for (std::size_t nl = m_buffer.find('\n', m_scanFrom); nl != std::string::npos; nl = m_buffer.find('\n', nl + 1)) {
        if (nl + 1 < m_buffer.size() && m_buffer[nl + 1] == '\n') return nl + 2;
        if (nl + 2 < m_buffer.size() && m_buffer[nl + 1] == '\r' && m_buffer[nl + 2] == '\n') return nl + 3;
        if (nl + 2 >= m_buffer.size()) break;
    }
    return std::string::npos;
}

// The part's first Content-Length that parses: a body to read by its length,
// or, over the part limit, one to drop on the way to the delimiter.
void MultipartSplitter::TakeContentLength() {
    for (const Header& h : m_part.headers) {
        if (!EqualsNoCase(h.name, "Content-Length")) continue;
        // A Content-Length that does not parse is ignored: the delimiter still ends the part.
        std::optional<std::uint64_t> length = ParseDecimal(Trim(h.value), std::uint64_t{1} << 53);
        if (!length) continue;
        if (*length > m_limits.maxPartBytes) {
            m_discarding = true;  // scanned for the delimiter, never held
        } else {
            m_bodyLength = *length;
            m_state = State::BodyLength;
        }
        return;
    }
}

// The declared length is trusted unless a whole delimiter turns up
// inside it: then the camera sent less than it announced. Only the
// declared bytes are looked at, so the outcome never depends on how
// the stream was cut, and the picture is out as soon as it is in.
bool MultipartSplitter::StepBodyLength() {
    std::size_t at = FindDelimiter(m_scanFrom);
    if (at != std::string::npos && at + m_delimiter.size() <= m_bodyLength) {
        m_part.body.assign(m_buffer, 0, BodyEndBefore(m_buffer, at));
        DropFront(at);
        QueuePart(MultipartPart::Status::Truncated);
        m_state = State::AfterBody;
        return true;
    }
    if (m_buffer.size() < m_bodyLength) {
        m_scanFrom = m_buffer.size() > m_delimiter.size() + 2 ? m_buffer.size() - m_delimiter.size() - 2 : 0;
        return false;
    }
    // A JPEG still running at the declared end: the markers win over a
    // Content-Length too small for the picture, and the part runs on to
    // the next delimiter (or, before one was seen, to its EOI).
    const auto* declared = reinterpret_cast<const std::uint8_t*>(m_buffer.data());
    if (FindJpegPicture(declared, static_cast<std::size_t>(m_bodyLength)).incomplete()) {
        const std::size_t margin = m_delimiter.size() + 4;
        m_scanFrom = m_bodyLength > margin ? static_cast<std::size_t>(m_bodyLength) - margin : 0;
        m_state = State::BodyScan;
        return true;
    }
    m_part.body.assign(m_buffer, 0, static_cast<std::size_t>(m_bodyLength));
    DropFront(static_cast<std::size_t>(m_bodyLength));
    QueuePart(MultipartPart::Status::Complete);
    m_state = State::AfterBody;
    return true;
}

bool MultipartSplitter::StepBodyScan() {
    if (!m_delimiterSeen && !m_discarding) {
        // No delimiter known to end the part: the picture's own markers do.
        m_state = State::JpegSeek;
        m_scanFrom = 0;
        return true;
    }
    std::size_t at = FindDelimiter(m_scanFrom);
    if (at == std::string::npos) {
        std::size_t keep = m_delimiter.size() + 4;  // a delimiter may straddle the next feed
        if (!m_discarding && m_buffer.size() > m_limits.maxPartBytes + keep) m_discarding = true;
        if (m_discarding && m_buffer.size() > keep) DropFront(m_buffer.size() - keep);
        m_scanFrom = m_buffer.size() > keep ? m_buffer.size() - keep : 0;
        return false;
    }
    const std::size_t bodyEnd = BodyEndBefore(m_buffer, at);
    if (!m_discarding && bodyEnd > m_limits.maxPartBytes) m_discarding = true;
    if (!m_discarding) m_part.body.assign(m_buffer, 0, bodyEnd);
    DropFront(at);
    QueuePart(m_discarding ? MultipartPart::Status::Oversized : MultipartPart::Status::Complete);
    m_state = State::AfterBody;
    return true;
}

// Concatenated JPEGs: a picture runs from SOI to its own EOI, found by
// walking the segments by their lengths (ITU T.81 §B.1) and the
// entropy-coded data by its markers, so an EXIF thumbnail's SOI/EOI inside
// APP1 is skipped over.
Result<std::size_t> FrameHeaderHolds(const std::uint8_t* segment, std::size_t size) {
    if (size < 10) return Incomplete{};
    const std::size_t length = (static_cast<std::size_t>(segment[2]) << 8) | segment[3];
    const std::uint8_t precision = segment[4];
    const std::size_t components = segment[9];
    if (components == 0 || length != 8 + 3 * components) return Invalid{2, "JPEG frame header length"};
    if (precision < 2 || precision > 16) return Invalid{4, "JPEG sample precision"};
    if (size < 2 + length) return Incomplete{};
    for (std::size_t i = 0; i < components; ++i) {
        const std::uint8_t sampling = segment[11 + 3 * i];
        const std::uint8_t table = segment[12 + 3 * i];
        const int h = sampling >> 4, v = sampling & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4) return Invalid{11 + 3 * i, "JPEG sampling factors"};
        if (table > 3) return Invalid{12 + 3 * i, "JPEG quantization table"};
    }
    return 2 + length;
}

Result<std::size_t> ScanHeaderHolds(const std::uint8_t* segment, std::size_t size) {
    if (size < 5) return Incomplete{};
    const std::size_t length = (static_cast<std::size_t>(segment[2]) << 8) | segment[3];
    const std::size_t components = segment[4];
    if (components < 1 || components > 4 || length != 6 + 2 * components) return Invalid{2, "JPEG scan header length"};
    if (size < 2 + length) return Incomplete{};
    for (std::size_t i = 0; i < components; ++i) {
        const std::uint8_t tables = segment[6 + 2 * i];
        if ((tables >> 4) > 3 || (tables & 15) > 3) return Invalid{6 + 2 * i, "JPEG scan's Huffman tables"};
    }
    const std::size_t at = 5 + 2 * components;
    if (segment[at] > 63 || segment[at + 1] > 63 || (segment[at + 2] >> 4) > 13)
        return Invalid{at, "JPEG scan's spectral selection"};
    return 2 + length;
}

bool MultipartSplitter::StepJpeg() {
    if (m_state == State::JpegSeek) {
        std::size_t at = std::string::npos;
        for (std::size_t i = 0; i + 1 < m_buffer.size(); ++i) {
            if (Byte(m_buffer, i) == 0xFF && Byte(m_buffer, i + 1) == 0xD8) {
                at = i;
                break;
            }
        }
        if (at == std::string::npos) {
            bool keepLast = !m_buffer.empty() && Byte(m_buffer, m_buffer.size() - 1) == 0xFF;
            DropFront(m_buffer.size() - (keepLast ? 1 : 0));
            return false;
        }
        DropFront(at);
        m_state = State::Jpeg;
        m_jpegPos = 2;
        m_jpegInScan = false;
        return true;
    }

    // With a boundary, a picture found without a delimiter may be followed by
    // a delimiter, part headers or another bare picture: Start tells which.
    const State afterPicture = m_multipart ? State::Start : State::JpegSeek;
    auto endPicture = [this, afterPicture](std::size_t end, MultipartPart::Status status) {
        m_part.body.assign(m_buffer, 0, end);
        DropFront(end);
        QueuePart(status);
        m_state = afterPicture;
        m_jpegPos = 0;
        m_jpegInScan = false;
    };

    if (m_buffer.size() > m_limits.maxPartBytes) {
        m_part.body.clear();
        DropFront(m_buffer.size());
        QueuePart(MultipartPart::Status::Oversized);
        m_state = afterPicture;
        m_jpegPos = 0;
        m_jpegInScan = false;
        return true;
    }

    while (true) {
        if (m_jpegInScan) {
            // Entropy-coded data: 0xFF is followed by 0x00 (stuffing), RSTn or fill 0xFF; anything else is a marker.
            while (true) {
                std::size_t ff = m_buffer.find('\xFF', m_jpegPos);
                if (ff == std::string::npos) {
                    m_jpegPos = m_buffer.size();
                    return false;
                }
                if (ff + 1 >= m_buffer.size()) {
                    m_jpegPos = ff;
                    return false;
                }
                std::uint8_t next = Byte(m_buffer, ff + 1);
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    m_jpegPos = ff + 2;
                } else if (next == 0xFF) {
                    m_jpegPos = ff + 1;
                } else {
                    m_jpegPos = ff;
                    m_jpegInScan = false;
                    break;
                }
            }
        }
        if (m_jpegPos + 2 > m_buffer.size()) return false;
        if (Byte(m_buffer, m_jpegPos) != 0xFF) {
            // Not a marker where one must be: the picture is damaged; look for the next SOI.
            endPicture(m_jpegPos, MultipartPart::Status::Truncated);
            return true;
        }
        std::uint8_t marker = Byte(m_buffer, m_jpegPos + 1);
        if (marker == 0xFF) {  // fill byte before a marker
            ++m_jpegPos;
            continue;
        }
        if (marker == 0xD9) {
            endPicture(m_jpegPos + 2, MultipartPart::Status::Complete);
            return true;
        }
        if (marker == 0xD8) {  // a new picture began before this one ended
            endPicture(m_jpegPos, MultipartPart::Status::Truncated);
            return true;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length field
            m_jpegPos += 2;
            continue;
        }
        if (m_jpegPos + 4 > m_buffer.size()) return false;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame || marker == 0xDA) {
            // A header that does not hold is a picture cut inside it: what
            // follows is the next picture, not this header's bytes.
            const auto* segment = reinterpret_cast<const std::uint8_t*>(m_buffer.data()) + m_jpegPos;
            const std::size_t left = m_buffer.size() - m_jpegPos;
            const Result<std::size_t> holds = frame ? FrameHeaderHolds(segment, left) : ScanHeaderHolds(segment, left);
            if (holds.invalid()) {
                endPicture(m_jpegPos, MultipartPart::Status::Truncated);
                return true;
            }
            if (!holds.ok()) return false;
        }
        std::size_t length = (static_cast<std::size_t>(Byte(m_buffer, m_jpegPos + 2)) << 8) | Byte(m_buffer, m_jpegPos + 3);
        if (length < 2) {
            endPicture(m_jpegPos, MultipartPart::Status::Truncated);
            return true;
        }
        std::size_t next = m_jpegPos + 2 + length;
        if (next > m_buffer.size()) return false;  // the segment is not all here yet
        m_jpegPos = next;
        if (marker == 0xDA) m_jpegInScan = true;
    }
}

Result<std::string_view> PictureInPart(const MultipartPart& part) {
    if (part.status == MultipartPart::Status::Oversized) return Invalid{0, "multipart part over the limit"};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(part.body.data());
    Result<JpegPicture> picture = FindJpegPicture(bytes, part.body.size());
    if (picture.invalid()) return picture.error();
    if (!picture.ok()) return Incomplete{};
    return std::string_view(part.body).substr(picture.value().offset, picture.value().length);
}

bool MultipartSplitter::Finish() {
    bool queued = false;
    switch (m_state) {
    case State::BodyScan:
    case State::BodyLength:
        if (m_discarding) {
            QueuePart(MultipartPart::Status::Oversized);
        } else {
            m_part.body = m_buffer;
            QueuePart(MultipartPart::Status::Truncated);
        }
        queued = true;
        break;
    case State::Jpeg:
        m_part.body = m_buffer;
        QueuePart(MultipartPart::Status::Truncated);
        queued = true;
        break;
    default:
        break;
    }
    m_buffer.clear();
    m_state = State::Closed;
    return queued;
}

}  // namespace media
