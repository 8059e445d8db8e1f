/*
 * Turns URL text into MediaUrl values and MediaUrl values back into the text a request carries.
 * ParseAnyUrl is the one parser: ParseMediaUrl and ParseRtspUrl run it and then narrow the result
 * by kind. The resolvers for control URLs and redirects first build an absolute URL as text and
 * then parse that, so a resolved URL passes the same host, port and path checks as a typed one.
 * Nothing is kept between calls.
 */
#include "component/media/Url.h"

#include "component/media/HttpMessage.h"

namespace media {

namespace {

// The entry with a null name ends the table and doubles as the answer for an unknown scheme: kind
// Unsupported, port 0.
struct SchemeInfo {
    const char* name;
    UrlKind kind;
    std::uint16_t defaultPort;
    const char* reason;  // why it is refused, for the unsupported ones
};

// The client's scheme table; rtsp and http are not streams we open.
static const SchemeInfo kSchemes[] = {
    {"axmphttp", UrlKind::MjpegHttp, 80, nullptr},
    {"axrtpu", UrlKind::RtspUdp, 554, nullptr},
    {"rtsp", UrlKind::Rtsp, 554, nullptr},
    {"http", UrlKind::Http, 80, nullptr},
    {"axrtpm", UrlKind::RtspMulticast, 554, nullptr},
    {"axrtsp", UrlKind::RtspTcp, 554, nullptr},
    {"axrtsphttp", UrlKind::RtspHttp, 80, nullptr},
    {nullptr, UrlKind::Unsupported, 0, nullptr},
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

// An unknown scheme is not an error here: the result is ok, with kind Unsupported and a reason,
// provided that host, port and path parse. Offsets in Invalid count from the start of `url`.
Result<MediaUrl> ParseAnyUrl(std::string_view url) {
    std::size_t sep = SchemeEnd(url);
    if (sep == std::string_view::npos) return Invalid{0, "URL scheme"};
    MediaUrl out;
    out.scheme = ToLower(url.substr(0, sep));
    const SchemeInfo* info = kSchemes;
    while (info->name && out.scheme != info->name) ++info;
    out.kind = info->kind;
    out.port = info->defaultPort;
    if (!info->name) {
        out.unsupportedReason = "URL scheme \"" + out.scheme + "\" is not supported";
    } else if (info->reason) {
        out.unsupportedReason = info->reason;
    }

    std::size_t authorityStart = sep + 3;
    std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
    std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
    std::size_t hostStart = authorityStart;
    // The last '@' ends the user info, so a password with an '@' in it goes too: "u:p@ss@cam"
    // leaves "cam". This has to come before the search for ':', which would otherwise find the one
    // between user and password.
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        // Never kept: credentials come from the component's properties only.
        out.hadUserInfo = true;
        authority.remove_prefix(at + 1);
        hostStart += at + 1;
    }
    std::size_t colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (host.empty()) return Invalid{hostStart, "URL host"};
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (!IsHostChar(host[i])) return Invalid{hostStart + i, "URL host"};
    }
    out.host = ToLower(host);
    if (colon != std::string_view::npos) {
        // The limit of 65535 is what makes the cast to 16 bits below lossless.
        std::optional<std::uint64_t> port = ParseDecimal(authority.substr(colon + 1), 65535);
        if (!port || *port == 0) return Invalid{hostStart + colon + 1, "URL port"};
        out.port = static_cast<std::uint16_t>(*port);
        out.portGiven = true;
    }

    std::string_view path = url.substr(authorityEnd);
    std::size_t hash = path.find('#');
    if (hash != std::string_view::npos) path = path.substr(0, hash);  // a fragment is never sent
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Unsigned, because a byte of 0x80 or more would be negative in a signed char and be
        // refused as if it were a control character. Spaces and line breaks must be refused, since
        // they would end the URL on a request line.
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c <= ' ' || c == 0x7F) return Invalid{authorityEnd + i, "URL path"};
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
    // `<=` lets a trailing dot be seen: in "1.2.3.4." the last round starts at pos 8, the size,
    // finds an empty group and returns false.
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

// "host:port[/path]" or "a.b.c.d[/path]": an authority written without "scheme://".
bool StartsWithSchemelessAuthority(std::string_view url) {
    if (SchemeEnd(url) != std::string_view::npos) return false;
    std::string_view authority = url.substr(0, url.find_first_of("/?#"));
    std::size_t colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (host.empty()) return false;
    for (char c : host) {
        if (!IsHostChar(c)) return false;
    }
    // Without a port only an IPv4 literal counts, because "video.sdp" could as well be a host name
    // as a relative path. With a port from 1 to 65535, a name will do: "cam:554/x".
    if (colon == std::string_view::npos) return IsIpv4Literal(host);
    std::optional<std::uint64_t> port = ParseDecimal(authority.substr(colon + 1), 65535);
    return port && *port != 0;
}

std::string WithScheme(std::string_view scheme, std::string_view url) {
    if (!StartsWithSchemelessAuthority(url)) return std::string(url);
    return std::string(scheme) + "://" + std::string(url);
}

// Leaves out the port when it is the default of the kind: an Http URL gives "cam" for port 80 and
// "cam:8080" for 8080.
std::string HostAndPort(const MediaUrl& url, bool alwaysPort) {
    std::uint16_t defaultPort = (url.kind == UrlKind::MjpegHttp || url.kind == UrlKind::Http) ? 80 : 554;
    std::string text = url.host;
    if (alwaysPort || url.port != defaultPort) {
        text += ':';
        text += std::to_string(url.port);
    }
    return text;
}

}  // namespace

// A well-formed rtsp or http URL comes back ok but with kind Unsupported, so callers must look at
// the kind as well as at ok().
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

// Lets http through as well as rtsp; a caller that needs rtsp alone checks the kind afterwards, as
// ResolveControlUrl does.
Result<MediaUrl> ParseRtspUrl(std::string_view url) {
    Result<MediaUrl> parsed = ParseAnyUrl(url);
    if (!parsed.ok()) return parsed;
    if (parsed.value().kind != UrlKind::Rtsp && parsed.value().kind != UrlKind::Http) {
        return Invalid{0, "RTSP URL scheme"};
    }
    return parsed;
}

// Built from the parsed parts, so user info and fragment cannot appear in it, and the ax schemes
// become plain http or rtsp. Unsupported gives an empty string.
std::string RequestUrl(const MediaUrl& url) {
    switch (url.kind) {
    case UrlKind::MjpegHttp:
    case UrlKind::Http:
        return "http://" + HostAndPort(url, false) + url.path;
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

// A header of blanks alone counts as absent. The result is a view into the chosen argument, whose
// text must outlive it.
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
    // The views point into the two completed strings, which therefore have to be named locals.
    std::string_view base = completedBase;
    std::string_view control = completedControl;
    std::string resolved;
    if (control.empty() || control == "*") {
        resolved = std::string(base);
    } else if (SchemeEnd(control) != std::string_view::npos) {
        if (!StartsWithNoCase(control, "rtsp://")) return Invalid{0, "control URL scheme"};
        resolved = std::string(control);
    } else {
        // The parse only checks the base; the joins below work on its text, so that its spelling
        // survives.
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
    // Checks the outcome of all three branches. An empty base with control "*" fails here, and so
    // does an http base, which ParseRtspUrl alone would accept.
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

// Takes http locations only. The result keeps the kind and scheme of `from`, so a redirected
// axmphttp URL is still an MJPEG one, while host, port and path come from the new URL.
Result<MediaUrl> ResolveRedirect(const MediaUrl& from, std::string_view location) {
    location = Trim(location);
    if (location.empty()) return Invalid{0, "redirect Location (empty)"};
    std::string absolute;
    if (SchemeEnd(location) != std::string_view::npos) {
        if (!StartsWithNoCase(location, "http://")) return Invalid{0, "redirect Location scheme (not http)"};
        absolute = std::string(location);
    } else if (location.size() >= 2 && location.compare(0, 2, "//") == 0) {
        absolute = "http:" + std::string(location);
    } else {
        absolute = "http://" + HostAndPort(from, from.portGiven);
        if (location.front() == '/' || location.front() == '?') {
            // A location that is only a query keeps the current path: "/a/b?x=1" with "?y=2" gives
            // "/a/b?y=2". One starting with '/' replaces the path, so nothing is added.
            absolute += location.front() == '?' ? from.path.substr(0, from.path.find('?')) : std::string();
        } else {
            // Relative to the current path's directory (RFC 3986 §5.2.3).
            std::string directory = from.path.substr(0, from.path.find('?'));
            // "/a/b?x=1" with "c" gives "/a/c". The query is cut off first, since a '/' inside it
            // would be taken for the end of the directory.
            absolute += directory.substr(0, directory.rfind('/') + 1);
        }
        absolute.append(location.data(), location.size());
    }
    Result<MediaUrl> parsed = ParseAnyUrl(absolute);
    // The offset counts in `absolute`, which for a relative location has text put in front of it.
    if (!parsed.ok()) return Invalid{parsed.invalid() ? parsed.error().offset : 0, "redirect Location"};
    MediaUrl next = parsed.value();
    next.kind = from.kind;
    next.scheme = from.scheme;
    next.unsupportedReason = from.unsupportedReason;
    next.hadUserInfo = false;
    return next;
}

// Compares the host as text, which the parser has lower-cased; a name and its own address count as
// different hosts.
bool SameHost(const MediaUrl& a, const MediaUrl& b) { return a.host == b.host && a.port == b.port; }

}  // namespace media
