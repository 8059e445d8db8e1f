// Media URLs given to the component, and RTSP control URLs.
//
//   MediaUrl           scheme, host, port, path of one URL (never credentials)
//   ParseMediaUrl      "axmphttp://host[:port]/path", "axrtpu://host:port/path";
//                      other schemes parse but come back unsupported with a reason
//   ParseRtspUrl       plain "rtsp://host[:port]/path" (port 554 by default)
//   RequestUrl         the URL to put on the request line: http:// or rtsp://
//   HostHeader         the Host header value (port only when not the default)
//   ChooseRtspBase     Content-Base, else Content-Location, else the request URL
//   ResolveControlUrl  a=control against that base (RFC 2326 §C.1.1)
//   CompleteSchemelessUrl  "host:port/path" without its scheme, completed
//   IsRedirectStatus / ResolveRedirect  where an HTTP redirect's Location points
#pragma once

#include "component/media/common/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace media {

enum class UrlKind {
    MjpegHttp,    // axmphttp: MJPEG over HTTP
    RtspUdp,      // axrtpu: RTSP over TCP to that port, RTP over UDP (over TCP when UDP does not get through)
    RtspTcp,      // axrtsp: RTP interleaved on the RTSP connection
    RtspHttp,     // axrtsphttp: RTSP tunnelled over HTTP, RTP interleaved inside
    RtspMulticast,  // axrtpm: RTP multicast, set up over RTSP
    Rtsp,         // rtsp: a control URL
    Http,         // http: (a Content-Location may be one)
    Unsupported,  // parsed, but not a stream we can open: see unsupportedReason
};

struct MediaUrl {
    UrlKind kind = UrlKind::Unsupported;
    std::string scheme;      // lower case, as written
    std::string host;        // name or IPv4 literal in lower case; IPv6 in RFC 5952 form, "%zone" kept, no brackets
    std::uint16_t port = 0;  // the default of the scheme when none was written
    bool portGiven = false;
    std::string path;        // from the first '/', query included; "/" when empty
    bool tls = false;        // https: TLS from the first byte (a pasted https://, or a redirect there)
    bool hadUserInfo = false;  // "user:pass@" was present and has been dropped unread
    std::string unsupportedReason;  // for UrlKind::Unsupported, e.g. "RTP over multicast (axrtpm) is not supported"

    bool supported() const { return kind != UrlKind::Unsupported; }
};

// Invalid for a malformed URL (no "://", empty host, bad port, a host with
// characters no name or IP literal has). The host part of the ax schemes is
// the operator's IP field as typed, and is read as docs/component.md's
// table says: blanks around it dropped, a pasted "http://" or "https://"
// (and its trailing slash) naming the camera's web server, IPv6 with or
// without brackets, a zone as "%N" (or RFC 6874's "%25N" in brackets), and,
// for the RTSP schemes, the client's ":port" after it winning over a port
// in the field. rtsp:, http: and https: (a camera's own URLs) follow RFC 3986
// strictly: IPv6 only in brackets. An unknown but well-formed
// scheme is ok() with kind Unsupported, and so are rtsp:// and http://,
// which are not media URLs. Default ports: axmphttp 80, axrtpu 554, axrtsp 554,
// axrtsphttp 80, axrtpm 554. Userinfo is skipped and never stored: credentials come
// only from the component's properties.
Result<MediaUrl> ParseMediaUrl(std::string_view url);

// rtsp:// (and http:// for Content-Location) only; anything else Invalid.
Result<MediaUrl> ParseRtspUrl(std::string_view url);

// The media URL as the component understood it, in a form that parses back
// to the same: "scheme://", "https://" when TLS came from a pasted https,
// the host (IPv6 in brackets, a zone as RFC 6874's "%25N"), ":port" when one
// was given, the path. Never credentials, never the blanks or the pasted
// trailing slash of the field.
std::string MediaUrlText(const MediaUrl& url);

// "http[s]://host[:port]/path" for MjpegHttp and Http, "rtsp://host:port/path"
// for RtspUdp and Rtsp (port always written for axrtpu, since the camera's
// RTSP port is what the user gave). Empty for Unsupported.
std::string RequestUrl(const MediaUrl& url);

// "host" or "host:port" when the port is not the scheme's default; an IPv6
// host in brackets, without its zone (RFC 6874 §4: it means nothing to the
// camera). RequestUrl writes the host the same way.
std::string HostHeader(const MediaUrl& url);

// The base for relative control URLs (RFC 2326 §C.1.1): the first non-empty
// of Content-Base, Content-Location, the request URL. The result views one
// of the arguments: pass views of strings that outlive it (not of a
// temporary made by `p ? *p : ""`).
std::string_view ChooseRtspBase(std::string_view contentBase, std::string_view contentLocation,
                                std::string_view requestUrl);

// Absolute control ("rtsp://...") is returned as is; "*" or empty means the
// base itself; a relative one is joined to the base with exactly one '/'
// between them whether or not the base ends in '/' (cameras differ: Axis
// sends "trackID=1" against a base ending in '/', GStreamer "stream=0"
// against a base ending in '/', some send a base without the slash).
// Invalid when the control is absolute with a scheme other than rtsp, or
// the result would not parse as an rtsp URL. Userinfo in the result is
// dropped (the URL is then rebuilt as RequestUrl would).
Result<std::string> ResolveControlUrl(std::string_view base, std::string_view control);

// Some cameras write Content-Base or a=control without the scheme
// ("127.0.0.1:554/live/trackID=1"). A URL of that shape (an authority
// with a port, or an IPv4 literal, then a path) gets the scheme of the
// operator's URL as requests to it use it (rtsp for axrtpu and rtsp, http
// for axmphttp and http); anything else (a URL with a scheme, a relative
// control such as "trackID=1" or "video/track1") is returned unchanged.
// ResolveControlUrl completes its base and control this way itself.
std::string CompleteSchemelessUrl(std::string_view url, const MediaUrl& operatorUrl);

// 301, 302, 303, 307 and 308 (RFC 7231 §6.4, RFC 7538): the request is
// made again at the Location (a GET stays a GET).
bool IsRedirectStatus(int status);

// The URL a redirect's Location names, against the URL that was asked for
// (RFC 7231 §7.1.2, RFC 3986 §5.2): an absolute http:// URL, a
// network-path reference "//host[:port]/path", an absolute path, or a path
// relative to the current one (a fragment dropped). The result keeps the
// kind and scheme of `from`, so that a stream URL stays one; https makes it
// TLS. Invalid for another scheme, for http after https (never back to
// plain text once on TLS), or a Location that does not parse; userinfo in it
// is dropped unread, like in every URL we take.
Result<MediaUrl> ResolveRedirect(const MediaUrl& from, std::string_view location);

// Whether both name the same camera: the same host (a zone missing on one
// side does not count, as a camera's URL cannot write ours) and the same
// port, or the same host reached over TLS on another port (a camera moving
// its web server to https). Credentials are only ever sent to the camera of
// the URL the user gave, so a control URL pointing elsewhere must not get them.
bool SameHost(const MediaUrl& a, const MediaUrl& b);

}  // namespace media
