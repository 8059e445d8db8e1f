/*
 * Produces copies of URLs and message heads with userinfo and credential values taken out, for
 * text that will be logged. RedactHead goes through the head line by line and lets the header name
 * choose the treatment: masking, parameter-by-parameter filtering, or RedactUrl for the rest. It
 * remembers the last header's kind, so that folded lines are treated like the header they
 * continue. RedactUrl also works alone on free text with several URLs in it. Nothing is kept
 * between calls.
 */
#include "component/media/http/Redaction.h"

#include "component/media/http/HttpMessage.h"

#include <vector>

namespace media {

namespace {

bool IsUrlEnd(char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '"' || c == '>' || c == ',' ||
           c == ';' || c == '\r' || c == '\n';
}

// Headers whose whole value is a credential (RFC 7235 §4.2, §4.4; cookies,
// RFC 6265, and the RTSP-over-HTTP tunnel's x-sessioncookie, which binds our
// POST to the camera's GET).
bool IsCredentialHeader(std::string_view name) {
    for (std::string_view secret : {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie", "Set-Cookie2",
                                    "x-sessioncookie"}) {
        if (EqualsNoCase(name, secret)) return true;
    }
    return false;
}

bool IsChallengeHeader(std::string_view name) {
    return EqualsNoCase(name, "WWW-Authenticate") || EqualsNoCase(name, "Proxy-Authenticate");
}

// Authentication-Info (RFC 7616 §3.5) carries nextnonce, rspauth and cnonce.
bool IsAuthInfoHeader(std::string_view name) {
    return EqualsNoCase(name, "Authentication-Info") || EqualsNoCase(name, "Proxy-Authentication-Info");
}

// Values of these names are printed unchanged, so adding a name here exposes its value.
// RedactAuthParam asks this list before IsKnownAuthParam.
bool IsHarmlessAuthParam(std::string_view name) {
    for (std::string_view kept : {"realm", "qop", "algorithm", "stale", "domain", "charset", "userhash"}) {
        if (EqualsNoCase(name, kept)) return true;
    }
    return false;
}

// Splits at commas outside quoted strings (RFC 7230 §3.2.6).
std::vector<std::string_view> SplitList(std::string_view value) {
    // Unlike SplitOutsideQuotes, this keeps empty items and does not trim, and the text after the
    // last comma is always returned, even inside an unclosed quote.
    std::vector<std::string_view> items;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            items.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    items.push_back(value.substr(start));
    return items;
}

// Digest's other parameters (RFC 7616 §3.3-3.5): named, so that the log
// shows what was there, but never with their values.
bool IsKnownAuthParam(std::string_view name) {
    for (std::string_view known : {"nonce", "opaque", "nextnonce", "rspauth", "cnonce", "nc", "response", "username",
                                   "username*", "uri"}) {
        if (EqualsNoCase(name, known)) return true;
    }
    return false;
}

// One auth-param "name=value" with its value replaced unless harmless; what
// is not a parameter we know (a token68, RFC 7235 §2.1) goes whole.
std::string RedactAuthParam(std::string_view item) {
    const std::size_t eq = item.find('=');
    // Without '=' there is no name to judge by, and the item may be a secret itself.
    if (eq == std::string_view::npos) return std::string(kRedacted);
    const std::string_view name = Trim(item.substr(0, eq));
    if (IsHarmlessAuthParam(name)) return std::string(Trim(item));
    if (IsKnownAuthParam(name)) return std::string(name) + "=" + std::string(kRedacted);
    return std::string(kRedacted);
}

// Challenges (RFC 7235 §4.1): "scheme param, param, scheme2 param, ..."; a
// list item that starts with a token and a space starts a new challenge.
std::string RedactChallenges(std::string_view value, bool withSchemes) {
    std::string out;
    for (std::string_view item : SplitList(value)) {
        item = Trim(item);
        if (!out.empty()) out += ", ";
        const std::size_t space = item.find_first_of(" \t");
        const std::size_t eq = item.find('=');
        // A blank before any '=' marks a scheme: Digest realm="x" has its blank at 6 and '=' at
        // 12. In realm="my cam" the blank comes after the '=', so it is a plain parameter. For
        // Digest realm="a, b", nonce="c" the scheme and realm stay and only the nonce value is
        // masked.
        if (withSchemes && space != std::string_view::npos && (eq == std::string_view::npos || space < eq)) {
            out += std::string(item.substr(0, space));
            const std::string_view rest = Trim(item.substr(space));
            if (!rest.empty()) out += " " + RedactAuthParam(rest);
        } else if (withSchemes && eq == std::string_view::npos && item.find_first_of("\"") == std::string_view::npos) {
            out += std::string(item);  // a scheme alone: "Basic"
        } else {
            // Also takes every item when withSchemes is false, so a bare word is then masked and
            // not kept as a scheme.
            out += RedactAuthParam(item);
        }
    }
    return out;
}

std::string RedactCredential(std::string_view value) {
    // The scheme tells which answer we gave; all after it is the secret.
    value = Trim(value);
    const std::size_t space = value.find_first_of(" \t");
    // With no blank there is no telling a scheme from a bare secret, so the whole value is masked.
    if (space == std::string_view::npos) return std::string(kRedacted);
    return std::string(value.substr(0, space)) + " " + std::string(kRedacted);
}

std::vector<std::string_view> SplitLines(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        std::size_t end = head.find('\n');
        // When no LF is left, end is npos and substr takes the remainder, so an unterminated last
        // line is still returned.
        std::string_view line = head.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

std::string RedactUrl(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t scheme = text.find("://", pos);
        if (scheme == std::string_view::npos) break;
        const std::size_t authority = scheme + 3;
        std::size_t end = authority;
        while (end < text.size() && !IsUrlEnd(text[end])) ++end;
        const std::size_t at = text.substr(authority, end - authority).rfind('@');
        out.append(text.substr(pos, authority - pos));
        // Resumes after the '@', or after "://" if there was none. Either way pos moves forward,
        // so the loop ends.
        pos = at == std::string_view::npos ? authority : authority + at + 1;
    }
    out.append(text.substr(pos));
    return out;
}

// Lines come out with CRLF whatever ended them in the input, and the blank line that closes the
// head is not reproduced.
std::string RedactHead(std::string_view head) {
    std::string out;
    // A folded line (RFC 7230 §3.2.4) belongs to the header above it.
    enum class Kind { Plain, Credential, Challenge, AuthInfo } current = Kind::Plain;
    bool first = true;
    for (std::string_view line : SplitLines(head)) {
        if (first) {
            out += RedactUrl(line);
            out += "\r\n";
            first = false;
            continue;
        }
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            // A fold can begin in the middle of a quoted value, where its parameter name is out of
            // sight, so under the three sensitive kinds it is masked entirely.
            if (current == Kind::Plain) out += RedactUrl(line) + "\r\n";
            else out += " " + std::string(kRedacted) + "\r\n";
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            current = Kind::Plain;
            out += RedactUrl(line) + "\r\n";
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 1);
        std::string kept;
        // The name is trimmed for the comparison, so that "Authorization : x" is recognised too;
        // the output keeps it as sent.
        if (IsCredentialHeader(Trim(name))) {
            current = Kind::Credential;
            // These two start with a scheme that can stay readable. Cookie values have none, so
            // nothing of them is kept.
            kept = EqualsNoCase(Trim(name), "Authorization") || EqualsNoCase(Trim(name), "Proxy-Authorization")
                       ? RedactCredential(value)
                       : std::string(kRedacted);
        } else if (IsChallengeHeader(Trim(name))) {
            current = Kind::Challenge;
            kept = RedactChallenges(value, true);
        } else if (IsAuthInfoHeader(Trim(name))) {
            current = Kind::AuthInfo;
            // This header is a plain parameter list with no scheme in front, hence false.
            kept = RedactChallenges(value, false);
        } else {
            current = Kind::Plain;
            kept = RedactUrl(Trim(value));
        }
        out += std::string(name) + ": " + kept + "\r\n";
    }
    return out;
}

}  // namespace media
