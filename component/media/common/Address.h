// Address.h: IP addresses as the component meets them: typed by the operator,
// in a URL's host, in SDP's c= line, in a Transport header's source=, and on
// a socket.
//   IpAddress        an IPv4 or an IPv6 address; an IPv6 one may carry a zone
//   ParseIpv4        "a.b.c.d" only, to a network-order uint32 (Winsock's form)
//   ParseIpAddress   "a.b.c.d", or IPv6 text (RFC 4291 §2.2) with an optional "%zone"
//   SocketAddress    an address and a port: "a.b.c.d:port", "[v6]:port"
//
// A zone (RFC 4007 §11) says which interface a link-local address (fe80::/10)
// is on: the same fe80:: address may be two different cameras on two
// interfaces. Windows numbers interfaces ("fe80::1%12", as ipconfig shows
// them), so the zone is kept as that number; a zone by name ("%eth0") is a
// Unix form the Windows socket layer cannot take and is refused.
#pragma once

#include "component/media/common/Result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace media {

enum class IpFamily { V4, V6 };

class IpAddress {
public:
    IpAddress() = default;  // 0.0.0.0
    static IpAddress V4(const std::uint8_t bytes[4]);
    // From a network-order uint32 (sockaddr_in's s_addr, ParseIpv4's result).
    static IpAddress V4Network(std::uint32_t network);
    static IpAddress V6(const std::uint8_t bytes[16], std::uint32_t zone = 0);
    static IpAddress V4Loopback();
    static IpAddress V6Loopback();
    static IpAddress V6Any();  // ::

    IpFamily family() const { return m_family; }
    bool IsV4() const { return m_family == IpFamily::V4; }
    bool IsV6() const { return m_family == IpFamily::V6; }
    // 4 or 16 bytes in network order.
    const std::uint8_t* Bytes() const { return m_bytes.data(); }
    std::size_t Size() const { return IsV4() ? 4 : 16; }
    std::uint32_t Zone() const { return m_zone; }
    // The IPv4 address in network order; 0 for an IPv6 one.
    std::uint32_t V4NetworkOrder() const;

    bool IsLoopback() const;
    bool IsUnspecified() const;
    bool IsMulticast() const;
    bool IsLinkLocal() const;  // fe80::/10 (169.254/16 needs no zone and is not counted)
    // ::ffff:a.b.c.d as a.b.c.d: a dual-stack socket reports IPv4 peers so.
    IpAddress Unmapped() const;
    IpAddress WithoutZone() const;

    // Dotted quad, or RFC 5952's canonical form (lower case, the longest run
    // of zero groups as "::") with "%zone" when there is one. No brackets.
    std::string Text() const;

    friend bool operator==(const IpAddress& a, const IpAddress& b) {
        return a.m_family == b.m_family && a.m_bytes == b.m_bytes && a.m_zone == b.m_zone;
    }
    friend bool operator!=(const IpAddress& a, const IpAddress& b) { return !(a == b); }

private:
    IpFamily m_family = IpFamily::V4;
    std::array<std::uint8_t, 16> m_bytes{};
    std::uint32_t m_zone = 0;
};

// "a.b.c.d" to an address in network byte order; nothing for a name, a
// range or anything that is not four decimal bytes.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

// A literal address as the whole of `text`: four decimal bytes, or IPv6 text
// (hex groups, one "::", an IPv4 tail) with an optional "%zone" where the
// zone is an interface number. No brackets, no spaces, no port. Invalid
// (with the offset of the first byte that does not fit) for anything else,
// names included: callers that also take names try this first.
Result<IpAddress> ParseIpAddress(std::string_view text);

// The same, for a text that may also be a name or empty (source= in a
// Transport header, SDP's connection address): nothing unless it is a literal.
std::optional<IpAddress> LiteralAddress(std::string_view text);

struct SocketAddress {
    IpAddress ip;
    std::uint16_t port = 0;

    // "a.b.c.d:port" or "[v6%zone]:port" (RFC 3986 §3.2.2's brackets, so
    // the port is never read as a last group).
    std::string Text() const;

    friend bool operator==(const SocketAddress& a, const SocketAddress& b) { return a.ip == b.ip && a.port == b.port; }
    friend bool operator!=(const SocketAddress& a, const SocketAddress& b) { return !(a == b); }
};

}  // namespace media
