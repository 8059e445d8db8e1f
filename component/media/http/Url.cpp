#include "component/media/http/Url.h"

#include "component/media/common/Address.h"
#include "component/media/http/HttpMessage.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace media {

namespace {

struct SchemeInfo {
    const char* name;
    UrlKind kind;
    std::uint16_t defaultPort;
    bool tls;
    const char* reason;  // why it is refused, for the unsupported ones
};

// The client's scheme table; rtsp, http and https are not streams we open.
static const SchemeInfo kSchemes[] = {
    {"axmphttp", UrlKind::MjpegHttp, 80, false, nullptr},
    {"axrtpu", UrlKind::RtspUdp, 554, false, nullptr},
    {"rtsp", UrlKind::Rtsp, 554, false, nullptr},
    {"http", UrlKind::Http, 80, false, nullptr},
    {"https", UrlKind::Http, 443, true, nullptr},
    {"axrtpm", UrlKind::RtspMulticast, 554, false, nullptr},
    {"axrtsp", UrlKind::RtspTcp, 554, false, nullptr},
    {"axrtsphttp", UrlKind::RtspHttp, 80, false, nullptr},
    {nullptr, UrlKind::Unsupported, 0, false, nullptr},
};

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Where "://" ends the scheme, or npos when `url` does not start with one.
std::size_t SchemeEnd(std::string_view url) {
    std::size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::string_view::npos;
    for (std::size_t i = 0; i < sep; ++i) {
        if (!IsSchemeChar(url[i])) return std::string_view::npos;
    }
    return sep;
}

// How the authority of a URL is read.
enum class AuthorityRules {
    Strict,             // RFC 3986 §3.2: a camera's URL (control, Location); IPv6 only in brackets
    Typed,              // the operator's IP field in an MJPEG URL: bare IPv6 is all address
    TypedAppendedPort,  // the same in an RTSP URL, where the client appends ":port"
};

bool IsTypedScheme(UrlKind kind) {
    return kind == UrlKind::MjpegHttp || kind == UrlKind::RtspUdp || kind == UrlKind::RtspTcp ||
           kind == UrlKind::RtspHttp || kind == UrlKind::RtspMulticast;
}

// Blanks an operator's copy may carry around the address: spaces, tabs,
// and the no-break space (UTF-8 C2 A0) of a list copied from a web page.
std::size_t BlankAt(std::string_view text, std::size_t pos) {
    if (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) return 1;
    if (pos + 1 < text.size() && text[pos] == '\xC2' && text[pos + 1] == '\xA0') return 2;
    return 0;
}

std::size_t SkipBlanks(std::string_view text, std::size_t pos) {
    while (std::size_t n = BlankAt(text, pos)) pos += n;
    return pos;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    std::optional<std::uint64_t> port = ParseDecimal(text, 65535);
    if (!port || *port == 0) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

// The host as stored: a name or IPv4 literal in lower case, an IPv6 literal
// in RFC 5952's form with its zone (so that two spellings of one address
// compare equal).
struct HostAndPorts {
    std::string host;
    std::optional<std::uint16_t> port;     // written in the authority
    std::optional<std::uint16_t> appended; // the client's ":port" after it (TypedAppendedPort)
};

Result<std::string> ReadIpv6Host(std::string_view text, std::size_t offset, bool bracketed) {
    std::string literal(text);
    // RFC 6874 §2: in a URL the zone's '%' is written "%25"; an operator
    // writes it as ipconfig shows it ("fe80::1%12"). Both are taken.
    const std::size_t percent = literal.find('%');
    if (bracketed && percent != std::string::npos && literal.compare(percent, 3, "%25") == 0 &&
        percent + 3 < literal.size())
        literal.erase(percent + 1, 2);
    Result<IpAddress> address = ParseIpAddress(literal);
    if (!address.ok()) return Invalid{offset + std::min(address.error().offset, text.size()), "URL host (" + address.error().what + ")"};
    if (!address.value().IsV6()) return Invalid{offset, "URL host (an IPv4 address in brackets)"};
    return address.value().Text();
}

Result<std::string> ReadNameHost(std::string_view host, std::size_t offset) {
    if (host.empty()) return Invalid{offset, "URL host"};
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (!IsHostChar(host[i])) return Invalid{offset + i, "URL host"};
    }
    return ToLower(host);
}

// `authority` without userinfo, at `offset` in the URL.
Result<HostAndPorts> ReadAuthority(std::string_view authority, std::size_t offset, AuthorityRules rules) {
    HostAndPorts out;
    std::string_view ports;  // ":p" or ":p:q" after the host
    std::size_t portsOffset = 0;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return Invalid{offset, "URL host (no ']' after '[')"};
        Result<std::string> host = ReadIpv6Host(authority.substr(1, close - 1), offset + 1, true);
        if (!host.ok()) return host.error();
        out.host = host.value();
        ports = authority.substr(close + 1);
        portsOffset = offset + close + 1;
        if (!ports.empty() && ports.front() != ':') return Invalid{portsOffset, "URL port (no ':' after ']')"};
    } else {
        const std::size_t colons = static_cast<std::size_t>(std::count(authority.begin(), authority.end(), ':'));
        if (colons >= 2 && rules != AuthorityRules::Strict) {
            // An IPv6 literal typed without brackets. In an RTSP URL the
            // client has appended the port: the address is everything
            // before the last ':' ("::1" + ":554"). In an MJPEG URL, which
            // has no port, every group is the address.
            const std::size_t last = authority.rfind(':');
            if (rules == AuthorityRules::TypedAppendedPort) {
                const std::optional<std::uint16_t> appended = ParsePort(authority.substr(last + 1));
                if (!appended) return Invalid{offset + last + 1, "URL port (after an IPv6 address without brackets)"};
                if (colons == 2) {
                    // "name:port" typed, then the client's ":port".
                    const std::size_t first = authority.find(':');
                    Result<std::string> host = ReadNameHost(authority.substr(0, first), offset);
                    if (host.ok()) {
                        out.host = host.value();
                        out.port = ParsePort(authority.substr(first + 1, last - first - 1));
                        if (!out.port) return Invalid{offset + first + 1, "URL port"};
                        out.appended = appended;
                        return out;
                    }
                }
                Result<std::string> prefix = ReadIpv6Host(authority.substr(0, last), offset, false);
                if (!prefix.ok()) return prefix.error();
                out.host = prefix.value();
                out.appended = appended;
                return out;
            }
            Result<std::string> host = ReadIpv6Host(authority, offset, false);
            if (!host.ok()) {
                // "name:port:port": no IPv6 address starts with a name.
                const std::size_t first = authority.find(':');
                const std::string_view head = authority.substr(0, first);
                if (std::any_of(head.begin(), head.end(), [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); }))
                    return Invalid{offset + authority.find(':', first + 1), "URL port (a second one after the host)"};
                return host.error();
            }
            out.host = host.value();
            return out;
        }
        const std::size_t colon = authority.find(':');
        Result<std::string> host = ReadNameHost(authority.substr(0, colon), offset);
        if (!host.ok()) return host.error();
        out.host = host.value();
        if (colon != std::string_view::npos) {
            ports = authority.substr(colon);
            portsOffset = offset + colon;
        }
    }
    if (ports.empty()) return out;
    // ports is ":p", or ":p:q" when the client appended its port to a
    // bracketed address that had one.
    const std::size_t second = ports.find(':', 1);
    out.port = ParsePort(ports.substr(1, second == std::string_view::npos ? std::string_view::npos : second - 1));
    if (!out.port) return Invalid{portsOffset + 1, "URL port"};
    if (second != std::string_view::npos) {
        if (rules != AuthorityRules::TypedAppendedPort) return Invalid{portsOffset + second, "URL port (a second one)"};
        out.appended = ParsePort(ports.substr(second + 1));
        if (!out.appended) return Invalid{portsOffset + second + 1, "URL port"};
    }
    return out;
}

// The operator's address as the client put it into a media URL: the IP
// field's text between "scheme://" and the client's own part, which is
// "/path" for MJPEG and ":port/path" for RTSP. The field may hold blanks
// around the address, a URL pasted from a browser ("http://host/",
// "https://host:8443/"), and IPv6 with or without brackets.
struct TypedAddress {
    HostAndPorts parts;
    bool pastedHttps = false;
    bool hadUserInfo = false;
    std::size_t pathStart = 0;  // where the client's path begins in the URL
};

Result<TypedAddress> ReadTypedAddress(std::string_view url, std::size_t start, AuthorityRules rules) {
    TypedAddress out;
    std::size_t pos = SkipBlanks(url, start);
    const std::string_view rest = url.substr(pos);
    bool pasted = false;
    if (StartsWithNoCase(rest, "https://")) {
        out.pastedHttps = pasted = true;
        pos += 8;
    } else if (StartsWithNoCase(rest, "http://")) {
        pasted = true;
        pos += 7;
    } else if (std::size_t end = SchemeEnd(rest); end != std::string_view::npos) {
        return Invalid{pos, "URL host (the address holds a " + ToLower(rest.substr(0, end)) +
                                ":// URL; only http:// and https:// name a camera there)"};
    }
    std::size_t authorityEnd = pos;
    while (authorityEnd < url.size() && !BlankAt(url, authorityEnd) && url[authorityEnd] != '/' &&
           url[authorityEnd] != '?' && url[authorityEnd] != '#')
        ++authorityEnd;
    std::string_view authority = url.substr(pos, authorityEnd - pos);
    std::size_t hostStart = pos;
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        out.hadUserInfo = true;  // never kept: credentials come from the component's properties only
        authority.remove_prefix(at + 1);
        hostStart += at + 1;
    }
    // What follows the address: blanks, a pasted URL's trailing slash, then
    // the client's ":port" for RTSP, then the client's path.
    std::size_t next = SkipBlanks(url, authorityEnd);
    std::size_t slashes = next;
    while (slashes < url.size() && url[slashes] == '/') ++slashes;
    if (slashes > next) {
        const std::size_t after = SkipBlanks(url, slashes);
        if (after > slashes || (after < url.size() && url[after] == ':')) next = after;
    }
    if (next < url.size() && url[next] != '/' && url[next] != ':' && url[next] != '?' && url[next] != '#')
        return Invalid{authorityEnd, "URL host (a blank inside the address)"};
    std::optional<std::uint16_t> separated;
    if (next < url.size() && url[next] == ':') {
        if (rules != AuthorityRules::TypedAppendedPort) return Invalid{next, "URL port (apart from the address)"};
        std::size_t end = next + 1;
        while (end < url.size() && url[end] >= '0' && url[end] <= '9') ++end;
        separated = ParsePort(url.substr(next + 1, end - next - 1));
        if (!separated || (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#'))
            return Invalid{next + 1, "URL port"};
        next = end;
    }
    Result<HostAndPorts> parts =
        ReadAuthority(authority, hostStart, separated ? AuthorityRules::Typed : rules);
    if (!parts.ok()) return parts.error();
    // A page of the camera's web interface pasted whole
    // ("http://camera/view/index.html"): its path is no part of the address,
    // and in an RTSP URL it would hide the client's port.
    if (pasted && rules == AuthorityRules::TypedAppendedPort && !separated && !parts.value().appended &&
        next < url.size())
        return Invalid{next, "URL host (a pasted URL with a path: only its scheme, host and port name the camera)"};
    out.parts = parts.value();
    if (separated) out.parts.appended = separated;
    out.pathStart = next;
    return out;
}

Result<MediaUrl> ParseAnyUrl(std::string_view url) {
    std::size_t sep = SchemeEnd(url);
    if (sep == std::string_view::npos) return Invalid{0, "URL scheme"};
    MediaUrl out;
    out.scheme = ToLower(url.substr(0, sep));
    const SchemeInfo* info = kSchemes;
    while (info->name && out.scheme != info->name) ++info;
    out.kind = info->kind;
    out.port = info->defaultPort;
    out.tls = info->tls;
    if (!info->name) {
        out.unsupportedReason = "URL scheme \"" + out.scheme + "\" is not supported";
    } else if (info->reason) {
        out.unsupportedReason = info->reason;
    }

    const std::size_t authorityStart = sep + 3;
    std::size_t pathStart = 0;
    if (IsTypedScheme(out.kind)) {
        const bool rtsp = out.kind != UrlKind::MjpegHttp;
        Result<TypedAddress> typed =
            ReadTypedAddress(url, authorityStart, rtsp ? AuthorityRules::TypedAppendedPort : AuthorityRules::Typed);
        if (!typed.ok()) return typed.error();
        const TypedAddress& address = typed.value();
        out.host = address.parts.host;
        out.hadUserInfo = address.hadUserInfo;
        // https:// pasted means the camera's web server speaks TLS: the
        // MJPEG stream and the RTSP tunnel come from that server. RTSP
        // itself keeps its own port and plain TCP.
        if (address.pastedHttps && (out.kind == UrlKind::MjpegHttp || out.kind == UrlKind::RtspHttp)) {
            out.tls = true;
            out.port = 443;
        }
        // The client's port (the dialog's port field) wins over one in the
        // address: the address field is shared with MJPEG, where ":port" is
        // the camera's web port, and the port field is the one the dialog
        // asks for the RTSP port.
        if (address.parts.appended) {
            out.port = *address.parts.appended;
            out.portGiven = true;
        } else if (address.parts.port) {
            out.port = *address.parts.port;
            out.portGiven = true;
        }
        pathStart = address.pathStart;
    } else {
        std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
        if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
        std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
        std::size_t hostStart = authorityStart;
        std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            // Never kept: credentials come from the component's properties only.
            out.hadUserInfo = true;
            authority.remove_prefix(at + 1);
            hostStart += at + 1;
        }
        Result<HostAndPorts> parts = ReadAuthority(authority, hostStart, AuthorityRules::Strict);
        if (!parts.ok()) return parts.error();
        out.host = parts.value().host;
        if (parts.value().port) {
            out.port = *parts.value().port;
            out.portGiven = true;
        }
        pathStart = authorityEnd;
    }

    std::string_view path = url.substr(pathStart);
    std::size_t hash = path.find('#');
    if (hash != std::string_view::npos) path = path.substr(0, hash);  // a fragment is never sent
    for (std::size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c <= ' ' || c == 0x7F) return Invalid{pathStart + i, "URL path"};
    }
    // "host/" typed or pasted makes "//path" of the client's "/path".
    if (IsTypedScheme(out.kind)) {
        while (path.size() >= 2 && path[0] == '/' && path[1] == '/') path.remove_prefix(1);
    }
    if (path.empty() || path.front() != '/') {
        out.path = "/";
        out.path.append(path.data(), path.size());
    } else {
        out.path = std::string(path);
    }
    return out;
}

bool IsIpv4Literal(std::string_view host) {
    int groups = 0;
    std::size_t pos = 0;
    while (pos <= host.size()) {
        std::size_t dot = host.find('.', pos);
        std::string_view group = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        if (group.empty() || group.size() > 3 || !ParseDecimal(group, 255)) return false;
        ++groups;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return groups == 4;
}

// "host:port[/path]", "a.b.c.d[/path]" or "[v6][:port][/path]": an
// authority written without "scheme://".
bool StartsWithSchemelessAuthority(std::string_view url) {
    if (SchemeEnd(url) != std::string_view::npos) return false;
    std::string_view authority = url.substr(0, url.find_first_of("/?#"));
    if (!authority.empty() && authority.front() == '[') return ReadAuthority(authority, 0, AuthorityRules::Strict).ok();
    std::size_t colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (host.empty()) return false;
    for (char c : host) {
        if (!IsHostChar(c)) return false;
    }
    if (colon == std::string_view::npos) return IsIpv4Literal(host);
    std::optional<std::uint64_t> port = ParseDecimal(authority.substr(colon + 1), 65535);
    return port && *port != 0;
}

std::string WithScheme(std::string_view scheme, std::string_view url) {
    if (!StartsWithSchemelessAuthority(url)) return std::string(url);
    return std::string(scheme) + "://" + std::string(url);
}

bool IsHttpKind(UrlKind kind) { return kind == UrlKind::MjpegHttp || kind == UrlKind::Http; }

std::uint16_t DefaultPort(const MediaUrl& url) {
    if (!IsHttpKind(url.kind)) return 554;
    return url.tls ? 443 : 80;
}

// RFC 6874 §4: a zone means something only on this machine; the camera is
// never told it (Host header, request URLs).
std::string HostWithoutZone(const std::string& host) { return host.substr(0, host.find('%')); }

std::string HostAndPort(const MediaUrl& url, bool alwaysPort) {
    const std::uint16_t defaultPort = DefaultPort(url);
    std::string text = HostWithoutZone(url.host);
    if (text.find(':') != std::string::npos) text = "[" + text + "]";
    if (alwaysPort || url.port != defaultPort) {
        text += ':';
        text += std::to_string(url.port);
    }
    return text;
}

}  // namespace

Result<MediaUrl> ParseMediaUrl(std::string_view url) {
    Result<MediaUrl> parsed = ParseAnyUrl(url);
    if (!parsed.ok()) return parsed;
    MediaUrl& out = parsed.value();
    if (out.kind == UrlKind::Rtsp || out.kind == UrlKind::Http) {
        out.unsupportedReason = "URL scheme \"" + out.scheme + "\" is not a media URL (axmphttp or axrtpu expected)";
        out.kind = UrlKind::Unsupported;
    }
    return parsed;
}

Result<MediaUrl> ParseRtspUrl(std::string_view url) {
    Result<MediaUrl> parsed = ParseAnyUrl(url);
    if (!parsed.ok()) return parsed;
    if (parsed.value().kind != UrlKind::Rtsp && parsed.value().kind != UrlKind::Http) {
        return Invalid{0, "RTSP URL scheme"};
    }
    return parsed;
}

std::string RequestUrl(const MediaUrl& url) {
    switch (url.kind) {
    case UrlKind::MjpegHttp:
    case UrlKind::Http:
        return (url.tls ? "https://" : "http://") + HostAndPort(url, false) + url.path;
    case UrlKind::RtspUdp:
    case UrlKind::RtspTcp:
    case UrlKind::RtspHttp:
    case UrlKind::RtspMulticast:
        return "rtsp://" + HostAndPort(url, true) + url.path;
    case UrlKind::Rtsp:
        return "rtsp://" + HostAndPort(url, url.portGiven) + url.path;
    case UrlKind::Unsupported:
        break;
    }
    return std::string();
}

std::string HostHeader(const MediaUrl& url) { return HostAndPort(url, false); }

std::string MediaUrlText(const MediaUrl& url) {
    std::string host = url.host;
    if (host.find(':') != std::string::npos) {
        const std::size_t percent = host.find('%');
        if (percent != std::string::npos) host.replace(percent, 1, "%25");
        host = "[" + host + "]";
    }
    const bool pastedTls = url.tls && (url.kind == UrlKind::MjpegHttp || url.kind == UrlKind::RtspHttp);
    std::string text = url.scheme + "://" + (pastedTls ? "https://" : "") + host;
    if (url.portGiven) text += ":" + std::to_string(url.port);
    return text + url.path;
}

std::string_view ChooseRtspBase(std::string_view contentBase, std::string_view contentLocation,
                                std::string_view requestUrl) {
    contentBase = Trim(contentBase);
    if (!contentBase.empty()) return contentBase;
    contentLocation = Trim(contentLocation);
    if (!contentLocation.empty()) return contentLocation;
    return requestUrl;
}

Result<std::string> ResolveControlUrl(std::string_view baseAsSent, std::string_view controlAsSent) {
    // A control URL is an rtsp one, whatever the base was written as.
    const std::string completedBase = WithScheme("rtsp", Trim(baseAsSent));
    const std::string completedControl = WithScheme("rtsp", Trim(controlAsSent));
    std::string_view base = completedBase;
    std::string_view control = completedControl;
    std::string resolved;
    if (control.empty() || control == "*") {
        resolved = std::string(base);
    } else if (SchemeEnd(control) != std::string_view::npos) {
        if (!StartsWithNoCase(control, "rtsp://")) return Invalid{0, "control URL scheme"};
        resolved = std::string(control);
    } else {
        Result<MediaUrl> baseUrl = ParseRtspUrl(base);
        if (!baseUrl.ok()) return Invalid{0, "base URL for control"};
        if (control.front() == '/') {
            // An absolute path replaces the base's path (RFC 3986 §5.2.2).
            std::size_t authorityEnd = base.find('/', SchemeEnd(base) + 3);
            resolved = std::string(base.substr(0, authorityEnd));
        } else {
            resolved = std::string(base);
            if (resolved.empty() || resolved.back() != '/') resolved += '/';
        }
        resolved.append(control.data(), control.size());
    }
    Result<MediaUrl> check = ParseRtspUrl(resolved);
    if (!check.ok() || check.value().kind != UrlKind::Rtsp) return Invalid{0, "resolved control URL"};
    // Otherwise the camera's own spelling is kept: some compare it verbatim.
    if (check.value().hadUserInfo) return RequestUrl(check.value());
    return resolved;
}

std::string CompleteSchemelessUrl(std::string_view url, const MediaUrl& operatorUrl) {
    const bool http = operatorUrl.kind == UrlKind::MjpegHttp || operatorUrl.kind == UrlKind::Http;
    return WithScheme(http ? "http" : "rtsp", url);
}

bool IsRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<MediaUrl> ResolveRedirect(const MediaUrl& from, std::string_view location) {
    location = Trim(location);
    if (location.empty()) return Invalid{0, "redirect Location (empty)"};
    const char* const ownScheme = from.tls ? "https:" : "http:";
    std::string absolute;
    if (SchemeEnd(location) != std::string_view::npos) {
        if (StartsWithNoCase(location, "http://")) {
            // Once on TLS, the request (and the credentials with it) never
            // goes back to plain text, where anyone on the path reads it.
            if (from.tls) return Invalid{0, "redirect Location (from https back to plain http)"};
        } else if (!StartsWithNoCase(location, "https://")) {
            return Invalid{0, "redirect Location scheme (not http or https)"};
        }
        absolute = std::string(location);
    } else if (location.size() >= 2 && location.compare(0, 2, "//") == 0) {
        absolute = ownScheme + std::string(location);
    } else {
        absolute = ownScheme + std::string("//") + HostAndPort(from, from.portGiven);
        if (location.front() == '/' || location.front() == '?') {
            absolute += location.front() == '?' ? from.path.substr(0, from.path.find('?')) : std::string();
        } else {
            // Relative to the current path's directory (RFC 3986 §5.2.3).
            std::string directory = from.path.substr(0, from.path.find('?'));
            absolute += directory.substr(0, directory.rfind('/') + 1);
        }
        absolute.append(location.data(), location.size());
    }
    Result<MediaUrl> parsed = ParseAnyUrl(absolute);
    if (!parsed.ok()) return Invalid{parsed.invalid() ? parsed.error().offset : 0, "redirect Location"};
    MediaUrl next = parsed.value();
    // A Location cannot name a zone (it is the camera's text): the same
    // link-local address is still on the interface we reached it by.
    if (next.host == HostWithoutZone(from.host)) next.host = from.host;
    next.kind = from.kind;
    next.scheme = from.scheme;
    next.unsupportedReason = from.unsupportedReason;
    next.hadUserInfo = false;
    return next;
}

bool SameHost(const MediaUrl& a, const MediaUrl& b) {
    // A camera's control URL cannot carry the zone ours has; two zones
    // that differ are two interfaces, and so two cameras.
    const bool aZone = a.host.find('%') != std::string::npos;
    const bool bZone = b.host.find('%') != std::string::npos;
    const bool sameAddress = aZone == bZone ? a.host == b.host : HostWithoutZone(a.host) == HostWithoutZone(b.host);
    if (!sameAddress) return false;
    // A camera that moves its web server to TLS (http://camera/ answered
    // with a redirect to https://camera/, port 80 to 443) is still the
    // camera named; the other way is never followed (ResolveRedirect).
    return a.port == b.port || a.tls != b.tls;
}

}  // namespace media
