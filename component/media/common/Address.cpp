/*
 * Reads IPv4 and IPv6 text into bytes in network order, classifies addresses and writes them out
 * as text. ParseIpAddress picks the family by the presence of a ':', cuts off the zone and leaves
 * the rest to ParseIpv6. ReadDottedQuad serves both families, as a whole IPv4 address and as the
 * tail of an IPv6 one; it stops after the fourth byte, so its callers must compare `end` with the
 * size of the text.
 */
#include "component/media/common/Address.h"

#include <cstring>

namespace media {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four decimal bytes at the start of `text`, each 0-255 in at most three
// digits. Sets `end` to the byte after the last digit read.
bool ReadDottedQuad(std::string_view text, std::uint8_t out[4], std::size_t& end) {
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                end = pos;
                return false;
            }
            ++pos;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        // Reads up to a fourth digit so that "1234" is refused for its length; the value cannot
        // pass 9999, so it cannot overflow.
        while (pos < text.size() && IsDigit(text[pos]) && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        // Leading zeros are read as decimal: "010" is 10. On failure `out` may already hold the
        // earlier parts.
        if (digits == 0 || digits > 3 || value > 255) {
            end = pos;
            return false;
        }
        out[part] = static_cast<std::uint8_t>(value);
    }
    end = pos;
    return true;
}

Invalid Bad(std::size_t offset, const char* what) { return Invalid{offset, what}; }

// RFC 4291 §2.2: up to eight groups of 1-4 hex digits, at most one "::"
// standing for one or more zero groups, and the last two groups optionally
// written as a dotted quad.
Result<IpAddress> ParseIpv6(std::string_view text, std::uint32_t zone) {
    std::uint8_t bytes[16] = {};
    int groups = 0;       // 16-bit groups written so far
    int gap = -1;         // group index where "::" stands
    std::size_t pos = 0;
    // Handled before the loop, which expects each ':' to follow a group. For "::" alone the loop
    // does not run and all sixteen bytes stay zero.
    if (text.substr(0, 2) == "::") {
        gap = 0;
        pos = 2;
    } else if (!text.empty() && text[0] == ':') {
        return Bad(0, "IPv6 address (a lone ':' at the start)");
    }
    while (pos < text.size()) {
        // Checked before anything is written, which keeps the index 2 * groups within the 16
        // bytes.
        if (groups == 8) return Bad(pos, "IPv6 address (more than eight groups)");
        // An IPv4 tail: digits up to a '.' before the next ':'.
        std::size_t scan = pos;
        while (scan < text.size() && HexValue(text[scan]) >= 0) ++scan;
        // Decimal digits are hex digits too, so "192" could be a group; only the '.' behind it
        // shows that an IPv4 tail starts here.
        if (scan < text.size() && text[scan] == '.') {
            // The tail takes the place of two groups: after six of them it fills bytes 12 to 15.
            if (groups > 6) return Bad(pos, "IPv6 address (no room for an IPv4 tail)");
            std::uint8_t quad[4];
            std::size_t end = 0;
            // The tail must also end the text. `end` counts from `pos`, hence the sum.
            if (!ReadDottedQuad(text.substr(pos), quad, end) || pos + end != text.size())
                return Bad(pos + end, "IPv6 address (IPv4 tail)");
            std::memcpy(bytes + 2 * groups, quad, 4);
            groups += 2;
            pos = text.size();
            break;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        while (pos < text.size() && HexValue(text[pos]) >= 0) {
            if (++digits > 4) return Bad(pos, "IPv6 address (a group of more than four hex digits)");
            value = value * 16 + static_cast<unsigned>(HexValue(text[pos]));
            ++pos;
        }
        if (digits == 0) return Bad(pos, "IPv6 address (an empty group)");
        bytes[2 * groups] = static_cast<std::uint8_t>(value >> 8);
        bytes[2 * groups + 1] = static_cast<std::uint8_t>(value);
        ++groups;
        if (pos == text.size()) break;
        if (text[pos] != ':') return Bad(pos, "IPv6 address (a character that is not a hex digit, ':' or '.')");
        ++pos;
        // One ':' has been taken. A second one marks the gap, and the text may end right after it,
        // as in "1::"; an end after a single ':' is an error.
        if (pos < text.size() && text[pos] == ':') {
            if (gap >= 0) return Bad(pos, "IPv6 address (a second '::')");
            gap = groups;
            ++pos;
        } else if (pos == text.size()) {
            return Bad(pos, "IPv6 address (ends in a lone ':')");
        }
    }
    if (gap < 0) {
        if (groups != 8) return Bad(text.size(), "IPv6 address (fewer than eight groups and no '::')");
    } else {
        // RFC 5952 §4.2.2 says not to write "::" for one group, but RFC 4291
        // allows it and some devices print it: accepted.
        if (groups == 8) return Bad(text.size(), "IPv6 address ('::' with eight groups besides)");
        // Moves the groups after the gap to the end. "fe80::1:2" has 3 groups and gap 1, so tail
        // is 2 and bytes 2 to 5 go to 12 to 15. The ranges can overlap, as with gap 1 and 7
        // groups, hence memmove.
        const int tail = groups - gap;
        std::memmove(bytes + 16 - 2 * tail, bytes + 2 * gap, static_cast<std::size_t>(2 * tail));
        // Only after the move, because this clears the places the tail came from: 10 bytes from
        // byte 2 in the same example.
        std::memset(bytes + 2 * gap, 0, static_cast<std::size_t>(16 - 2 * groups));
    }
    return IpAddress::V6(bytes, zone);
}

}  // namespace

IpAddress IpAddress::V4(const std::uint8_t bytes[4]) {
    IpAddress a;
    a.m_family = IpFamily::V4;
    // The other twelve bytes stay zero. operator== compares all sixteen, so equal IPv4 addresses
    // depend on this.
    std::memcpy(a.m_bytes.data(), bytes, 4);
    return a;
}

IpAddress IpAddress::V4Network(std::uint32_t network) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &network, 4);  // network order is memory order
    return V4(bytes);
}

IpAddress IpAddress::V6(const std::uint8_t bytes[16], std::uint32_t zone) {
    IpAddress a;
    a.m_family = IpFamily::V6;
    std::memcpy(a.m_bytes.data(), bytes, 16);
    a.m_zone = zone;
    return a;
}

IpAddress IpAddress::V4Loopback() {
    const std::uint8_t bytes[4] = {127, 0, 0, 1};
    return V4(bytes);
}

IpAddress IpAddress::V6Loopback() {
    std::uint8_t bytes[16] = {};
    bytes[15] = 1;
    return V6(bytes);
}

IpAddress IpAddress::V6Any() {
    const std::uint8_t bytes[16] = {};
    return V6(bytes);
}

std::uint32_t IpAddress::V4NetworkOrder() const {
    if (!IsV4()) return 0;
    std::uint32_t network = 0;
    std::memcpy(&network, m_bytes.data(), 4);
    return network;
}

bool IpAddress::IsLoopback() const {
    if (IsV4()) return m_bytes[0] == 127;
    const IpAddress plain = Unmapped();
    if (plain.IsV4()) return plain.IsLoopback();
    for (int i = 0; i < 15; ++i)
        if (m_bytes[i] != 0) return false;
    return m_bytes[15] == 1;
}

bool IpAddress::IsUnspecified() const {
    for (std::size_t i = 0; i < Size(); ++i)
        if (m_bytes[i] != 0) return false;
    return true;
}

bool IpAddress::IsMulticast() const {
    if (IsV4()) return (m_bytes[0] & 0xF0) == 0xE0;
    return m_bytes[0] == 0xFF;
}

// The /10 leaves two bits of the second byte to test, so fe80 to febf match.
bool IpAddress::IsLinkLocal() const { return IsV6() && m_bytes[0] == 0xFE && (m_bytes[1] & 0xC0) == 0x80; }

// The IPv4 result has no zone; an address that is not mapped comes back unchanged, zone included.
IpAddress IpAddress::Unmapped() const {
    if (IsV4()) return *this;
    for (int i = 0; i < 10; ++i)
        if (m_bytes[i] != 0) return *this;
    if (m_bytes[10] != 0xFF || m_bytes[11] != 0xFF) return *this;
    return V4(m_bytes.data() + 12);
}

// For comparing addresses when only one side carries a zone, since operator== counts it.
IpAddress IpAddress::WithoutZone() const {
    IpAddress a = *this;
    a.m_zone = 0;
    return a;
}

std::string IpAddress::Text() const {
    if (IsV4()) {
        std::string out;
        for (int i = 0; i < 4; ++i) {
            if (i > 0) out += '.';
            out += std::to_string(m_bytes[i]);
        }
        return out;
    }
    std::uint16_t groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(m_bytes[2 * i] << 8 | m_bytes[2 * i + 1]);
    // RFC 5952 §4.2: the longest run of two or more zero groups, the first
    // of equal runs, becomes "::".
    int bestStart = -1, bestLength = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // The strict '>' keeps the first of equal runs, and a single zero group fails the second
        // test and is written as "0".
        if (j - i > bestLength && j - i >= 2) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // RFC 5952 §5: an IPv4-mapped address keeps its dotted tail.
    const bool mapped = Unmapped().IsV4();
    const int hexGroups = mapped ? 6 : 8;
    for (int i = 0; i < hexGroups; ++i) {
        if (i == bestStart) {
            out += "::";
            // The loop's own ++i adds the last step, so the next round is at the first group after
            // the run.
            i += bestLength - 1;
            continue;
        }
        // No separator at the start or right after "::", which already ends in ':'.
        if (!out.empty() && out.back() != ':') out += ':';
        const std::uint16_t g = groups[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (g >> shift) & 0xF;
            // Drops leading zeros, so 0x0db8 gives "db8". The last digit is written in any case,
            // so that a zero group gives "0".
            if (digit == 0 && !started && shift > 0) continue;
            started = true;
            out += kHex[digit];
        }
    }
    if (mapped) {
        if (out.back() != ':') out += ':';
        out += Unmapped().Text();
    }
    if (m_zone != 0) out += "%" + std::to_string(m_zone);
    return out;
}

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    std::uint8_t bytes[4];
    std::size_t end = 0;
    if (!ReadDottedQuad(text, bytes, end) || end != text.size()) return std::nullopt;
    return IpAddress::V4(bytes).V4NetworkOrder();
}

Result<IpAddress> ParseIpAddress(std::string_view text) {
    if (text.empty()) return Bad(0, "IP address (empty)");
    if (text.find(':') == std::string_view::npos) {
        std::uint8_t bytes[4];
        std::size_t end = 0;
        if (!ReadDottedQuad(text, bytes, end)) return Bad(end, "IPv4 address");
        if (end != text.size()) return Bad(end, "IPv4 address (something after the fourth byte)");
        return IpAddress::V4(bytes);
    }
    std::uint32_t zone = 0;
    const std::size_t percent = text.find('%');
    if (percent != std::string_view::npos) {
        const std::string_view zoneText = text.substr(percent + 1);
        if (zoneText.empty()) return Bad(percent + 1, "IPv6 zone (empty after '%')");
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < zoneText.size(); ++i) {
            if (!IsDigit(zoneText[i]))
                return Bad(percent + 1 + i, "IPv6 zone (not an interface number as Windows numbers them)");
            value = value * 10 + static_cast<unsigned>(zoneText[i] - '0');
            // Tested after each digit, so `value` is at most 0xFFFFFFFF before the next
            // multiplication and the 64-bit sum cannot overflow. 4294967295 passes and 4294967296
            // does not.
            if (value > 0xFFFFFFFFu) return Bad(percent + 1 + i, "IPv6 zone (too large)");
        }
        zone = static_cast<std::uint32_t>(value);
        // Cutting at the end leaves the start in place, so the offsets ParseIpv6 reports still fit
        // the caller's text.
        text = text.substr(0, percent);
    }
    return ParseIpv6(text, zone);
}

// Drops the error and its offset: an empty text, a name and a malformed address all give nothing.
std::optional<IpAddress> LiteralAddress(std::string_view text) {
    Result<IpAddress> parsed = ParseIpAddress(text);
    if (!parsed.ok()) return std::nullopt;
    return parsed.value();
}

std::string SocketAddress::Text() const {
    if (ip.IsV4()) return ip.Text() + ":" + std::to_string(port);
    return "[" + ip.Text() + "]:" + std::to_string(port);
}

}  // namespace media
