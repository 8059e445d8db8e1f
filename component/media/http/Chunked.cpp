/*
 * Decodes a chunked HTTP body with a state machine that can pause after any byte and go on in the
 * next call. Feed loops over the states: SizeLine sets m_remaining, Data copies that many bytes,
 * DataEnd takes the line end and returns to SizeLine, and a zero size leads through Trailer to
 * Done. A size or trailer line cut by the end of the input waits in m_line. An error is kept and
 * returned again until Reset.
 */
#include "component/media/http/Chunked.h"

namespace media {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void ChunkedDecoder::Reset() { *this = ChunkedDecoder(); }

Result<std::size_t> ChunkedDecoder::Fail(std::size_t offset, const char* what) {
    m_state = State::Failed;
    m_error = Invalid{offset, what};
    return m_error;
}

Result<std::size_t> ChunkedDecoder::Feed(std::string_view data, std::string& out) {
    std::size_t pos = 0;
    const ConsumedOnReturn account(m_consumed, pos);

    while (true) {
        switch (m_state) {
        case State::Failed:
            return m_error;
        case State::Done:
            // Bytes past the trailers are left to the caller; a further call in this state takes
            // none and returns 0.
            return pos;
        case State::SizeLine:
        case State::Trailer: {
            if (pos == data.size()) return Incomplete{};
            std::size_t nl = data.find('\n', pos);
            std::size_t end = nl == std::string_view::npos ? data.size() : nl;
            // m_line may hold the line's beginning from earlier calls, so its size is taken off:
            // with 3 bytes consumed and held, and pos 0, the line starts at offset 0.
            std::size_t lineStart = m_consumed + pos - m_line.size();
            std::size_t limit = m_state == State::SizeLine ? kMaxChunkLineBytes : kMaxTrailerBytes - m_trailerBytes;
            if (m_line.size() + (end - pos) > limit) {
                return Fail(lineStart, m_state == State::SizeLine ? "chunk size line" : "chunked trailer");
            }
            m_line.append(data.data() + pos, end - pos);
            pos = end;
            if (nl == std::string_view::npos) return Incomplete{};
            ++pos;
            // Stripped only once the LF is found, so a CRLF split between two calls works too.
            if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
            if (m_state == State::Trailer) {
                m_trailerBytes += m_line.size() + 1;
                bool last = m_line.empty();
                m_line.clear();
                if (last) m_state = State::Done;  // trailer fields are dropped unread
                continue;
            }
            // chunk-size [ ; ext-name [ = ext-value ] ]... ; extensions ignored.
            std::uint64_t size = 0;
            std::size_t digits = 0;
            for (char c : m_line) {
                int v = HexValue(c);
                if (v < 0) break;
                // Tested before the multiplication, so size cannot overflow. "4000001" passes here
                // with 0x400000 and becomes 0x4000001, which the check after the loop refuses.
                if (size > (kMaxChunkBytes >> 4)) return Fail(lineStart, "chunk size over the limit");
                size = size * 16 + static_cast<std::uint64_t>(v);
                ++digits;
            }
            if (digits == 0) return Fail(lineStart, "chunk size");
            if (size > kMaxChunkBytes) return Fail(lineStart, "chunk size over the limit");
            // "1a;x=y" gives 26 with two digits and stops at the ';', while "5x" fails at the
            // offset of the 'x'.
            if (digits < m_line.size()) {
                char next = m_line[digits];
                if (next != ';' && next != ' ' && next != '\t') return Fail(lineStart + digits, "chunk size");
            }
            m_line.clear();
            m_remaining = size;
            m_state = size == 0 ? State::Trailer : State::Data;
            continue;
        }
        case State::Data: {
            if (pos == data.size()) return Incomplete{};
            std::size_t n = data.size() - pos;
            if (n > m_remaining) n = static_cast<std::size_t>(m_remaining);
            out.append(data.data() + pos, n);
            pos += n;
            m_remaining -= n;
            if (m_remaining == 0) {
                m_state = State::DataEnd;
                m_sawCr = false;
            }
            continue;
        }
        case State::DataEnd: {
            if (pos == data.size()) return Incomplete{};
            char c = data[pos];
            // m_sawCr outlives the call, so CR and LF may come apart; a second CR is an error.
            if (c == '\r' && !m_sawCr) {
                m_sawCr = true;
                ++pos;
                continue;
            }
            if (c == '\n') {
                ++pos;
                m_state = State::SizeLine;
                continue;
            }
            return Fail(m_consumed + pos, "line end after chunk data");
        }
        }
    }
}

}  // namespace media
