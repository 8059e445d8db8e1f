/*
 * Turns the SDP text of a camera's description into a session of media sections, then picks from
 * it the video track to play. ParseSdp reads line by line and is lenient: a bad line is recorded
 * in `skipped` with its byte offset and parsing goes on, while only the total size and the number
 * of media sections make it fail. SelectVideoTrack works on that result, joining payload types
 * with their rtpmap and fmtp entries and decoding the hex config through DecodeHex.
 * OfferedEncodings describes the same session as text. Nothing is kept between calls.
 */
#include "component/media/rtsp/Sdp.h"

#include "component/media/http/HttpMessage.h"

namespace media {

namespace {

constexpr int kJpegPayloadType = 26;  // static payload type of RFC 3551 §6

// Runs of blanks give no empty words, and blanks at the end add none. The words are views into
// `text`, so they hold only while its characters do.
std::vector<std::string_view> SplitSpaces(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        std::size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        if (end > pos) words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// RTP gives the payload type seven bits, hence 127. The m=, rtpmap and fmtp lines all pass through
// here, so their numbers can be matched by plain equality.
std::optional<int> ParsePayloadType(std::string_view text) {
    auto n = ParseDecimal(text, 127);
    if (!n) return std::nullopt;
    return static_cast<int>(*n);
}

// "96 MP4V-ES/90000[/params]"
std::optional<SdpRtpMap> ParseRtpMap(std::string_view value) {
    // Trimmed first, so that a leading blank is not taken for the one that ends the payload type.
    // "97 L16/44100/2" gives 97, then encoding "L16", clock 44100 and parameters "2".
    value = Trim(value);
    std::size_t space = value.find_first_of(" \t");
    if (space == std::string_view::npos) return std::nullopt;
    auto pt = ParsePayloadType(value.substr(0, space));
    if (!pt) return std::nullopt;
    std::string_view rest = Trim(value.substr(space + 1));
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    SdpRtpMap map;
    map.payloadType = *pt;
    map.encoding = std::string(rest.substr(0, slash));
    std::string_view clock = rest.substr(slash + 1);
    std::size_t slash2 = clock.find('/');
    if (slash2 != std::string_view::npos) {
        map.parameters = std::string(clock.substr(slash2 + 1));
        clock = clock.substr(0, slash2);
    }
    auto rate = ParseDecimal(Trim(clock), 0xFFFFFFFFu);
    // A clock rate of zero refuses the whole mapping, so each rtpmap kept by ParseSdp has a usable
    // rate.
    if (!rate || *rate == 0) return std::nullopt;
    map.clockRate = static_cast<std::uint32_t>(*rate);
    return map;
}

}  // namespace

// The first mapping wins when a payload type is mapped twice. The pointer goes into this section's
// own vector and lasts only as long as that stays unchanged; null means no mapping, which is
// normal for static payload types.
const SdpRtpMap* SdpMedia::RtpMap(int payloadType) const {
    for (const SdpRtpMap& map : rtpmaps) {
        if (map.payloadType == payloadType) return &map;
    }
    return nullptr;
}

// An fmtp line with a payload type but no parameters gives a pointer to an empty string, not null.
const std::string* SdpMedia::Fmtp(int payloadType) const {
    for (const auto& fmtp : fmtps) {
        if (fmtp.first == payloadType) return &fmtp.second;
    }
    return nullptr;
}

// Names are compared with their case, and the first of several equal attributes wins. An attribute
// without a value gives a pointer to an empty string.
const std::string* SdpMedia::Attribute(std::string_view name) const {
    for (const SdpAttribute& a : attributes) {
        if (a.name == name) return &a.value;
    }
    return nullptr;
}

Result<SdpSession> ParseSdp(std::string_view text) {
    if (text.size() > kMaxSdpBytes) return Invalid{kMaxSdpBytes, "SDP over the limit"};
    SdpSession session;
    std::size_t pos = 0;
    // Without this, the attributes of a refused section would be added to the section before it,
    // or to the session when there is none.
    bool inBrokenSection = false;  // after an m= line that did not parse, up to the next m=
    auto skip = [&session](std::size_t offset, const char* what) { session.skipped.push_back(Invalid{offset, what}); };
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::size_t lineStart = pos;
        std::string_view line = text.substr(pos, end - pos);
        // On a last line without a newline this steps past the end of the text, which ends the
        // loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && line.back() == '\0') line.remove_suffix(1);  // C strings sent with their end
        if (line.size() > kMaxSdpLineBytes) {
            skip(lineStart, "SDP line over the limit");
            continue;
        }
        if (Trim(line).empty()) continue;  // a blank line at the end is common, and harmless
        if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
            skip(lineStart, "SDP line");
            continue;
        }
        char type = line[0];
        std::string_view value = line.substr(2);
        if (inBrokenSection && type != 'm') {
            skip(lineStart, "SDP line of a media section that did not parse");
            continue;
        }
        // Taken afresh for each line, since adding a section may move the vector's elements. Null
        // means that no m= line has been accepted yet, so the line belongs to the session.
        SdpMedia* media = session.media.empty() ? nullptr : &session.media.back();
        switch (type) {
        case 'v': {
            auto v = ParseDecimal(Trim(value), 1000);
            if (!v) {
                skip(lineStart, "SDP version");
                break;
            }
            session.version = static_cast<int>(*v);
            break;
        }
        case 'o':
            session.origin = std::string(value);
            break;
        case 's':
            session.name = std::string(value);
            break;
        case 'c':
            (media ? media->connection : session.connection) = std::string(Trim(value));
            break;
        case 'b':
            // Bandwidth is kept per section only; a session-level b= is dropped without an entry
            // in `skipped`.
            if (media) media->bandwidth.push_back(std::string(Trim(value)));
            break;
        case 'm': {
            // Checked before the line is parsed, so one m= line too many fails the whole SDP even
            // if that line is itself broken.
            if (session.media.size() >= kMaxSdpMedia) return Invalid{lineStart, "more SDP media than the limit"};
            std::vector<std::string_view> words = SplitSpaces(value);
            std::string_view port = words.size() >= 3 ? words[1] : std::string_view();
            // "49170/2" becomes "49170". With fewer than three words the port is an empty view, on
            // which this cut is harmless.
            port = port.substr(0, port.find('/'));  // "port/number of ports"
            auto p = ParseDecimal(port, 65535);
            // Set by every m= line, so a good one also ends the skipping that a broken one began.
            inBrokenSection = words.size() < 3 || !p;
            if (inBrokenSection) {
                skip(lineStart, words.size() < 3 ? "SDP media line" : "SDP media port");
                break;
            }
            SdpMedia m;
            m.media = std::string(words[0]);
            m.port = static_cast<std::uint16_t>(*p);
            m.proto = std::string(words[2]);
            for (std::size_t i = 3; i < words.size(); ++i) {
                // A format that is not a number up to 127 is left out silently; the section stays,
                // perhaps with no payload types at all.
                if (auto pt = ParsePayloadType(words[i])) m.payloadTypes.push_back(*pt);
            }
            session.media.push_back(std::move(m));
            break;
        }
        case 'a': {
            std::size_t colon = value.find(':');
            SdpAttribute attribute;
            // Without a colon, `colon` is npos and the whole value is the name: "recvonly" becomes
            // an attribute with an empty value.
            attribute.name = std::string(value.substr(0, colon));
            if (colon != std::string_view::npos) attribute.value = std::string(value.substr(colon + 1));
            if (!media) {
                if (attribute.name == "control") session.control = std::string(Trim(attribute.value));
                session.attributes.push_back(std::move(attribute));
                break;
            }
            if (attribute.name == "rtpmap") {
                auto map = ParseRtpMap(attribute.value);
                if (!map) {
                    skip(lineStart, "SDP rtpmap");
                    // Leaves the switch, so a bad rtpmap is missing from `attributes` as well as
                    // from `rtpmaps`. A bad fmtp is treated the same way.
                    break;
                }
                media->rtpmaps.push_back(*map);
            } else if (attribute.name == "fmtp") {
                std::string_view v = Trim(attribute.value);
                std::size_t space = v.find_first_of(" \t");
                auto pt = ParsePayloadType(v.substr(0, space));
                if (!pt) {
                    skip(lineStart, "SDP fmtp");
                    break;
                }
                std::string_view params = space == std::string_view::npos ? std::string_view() : Trim(v.substr(space));
                media->fmtps.emplace_back(*pt, std::string(params));
            } else if (attribute.name == "control") {
                // A later control line replaces an earlier one, whereas lookups in rtpmaps, fmtps
                // and attributes take the first.
                media->control = std::string(Trim(attribute.value));
            }
            media->attributes.push_back(std::move(attribute));
            break;
        }
        default:
            break;  // t=, i=, u=, e=, p=, z=, k=, r=: nothing we need
        }
    }
    return session;
}

Result<std::vector<std::uint8_t>> DecodeHex(std::string_view hex, std::size_t maxBytes) {
    if (hex.size() % 2 != 0) return Invalid{hex.size(), "hex digits (odd count)"};
    // Tested before the reserve below, so the input cannot make it allocate more than `maxBytes`.
    if (hex.size() / 2 > maxBytes) return Invalid{maxBytes * 2, "hex data over the limit"};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            char c = hex[j];
            int v = (c >= '0' && c <= '9') ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (v < 0) return Invalid{j, "hex digit"};
            // Two digits make a byte, high one first: "1F" goes 1, then 1 * 16 + 15 = 31.
            value = value * 16 + v;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// The name is matched without regard to case and the first match wins. A semicolon inside quotes
// does not end a parameter.
std::optional<std::string> FmtpParameter(std::string_view fmtp, std::string_view name) {
    for (std::string_view item : SplitOutsideQuotes(fmtp, ';')) {
        auto param = ParseParameter(item);
        if (EqualsNoCase(param.first, name)) return param.second;
    }
    return std::nullopt;
}

namespace {

// RFC 4566 6: "a=framerate:<frame rate>", a maximum, "in frames/sec", with a
// fraction allowed; the media section's wins over the session's. What does
// not read as a rate above zero (and up to a thousand) is none.
double FrameRateOf(const SdpSession& session, const SdpMedia& media) {
    // A rate in the media section settles the matter even if it is unreadable: the result is then
    // 0, not the session's rate. Among several session attributes the last one counts.
    const std::string* text = media.Attribute("framerate");
    if (!text) {
        for (const SdpAttribute& attribute : session.attributes)
            if (attribute.name == "framerate") text = &attribute.value;
    }
    if (!text) return 0;
    const std::string_view value = Trim(*text);
    double whole = 0, fraction = 0, scale = 1;
    bool digits = false, point = false;
    for (char c : value) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            // `scale` shrinks tenfold per digit: "29.97" gives 29, then 0.9 and 0.07.
            if (point) fraction += (scale /= 10) * (c - '0');
            else whole = whole * 10 + (c - '0');
            // Checked at each digit, so a long run of digits stops early. Only the whole part is
            // tested, so "1000.5" still passes.
            if (whole > 1000) return 0;
        } else {
            return 0;
        }
    }
    const double rate = whole + fraction;
    // `digits` refuses an empty value or a lone point.
    return digits && rate > 0 ? rate : 0;
}

}  // namespace

// Each pass goes through all the sections before the next begins, so MP4V-ES in the second section
// is preferred to JPEG in the first. Within a pass the order of the SDP decides, first by section,
// then by payload type.
Result<VideoTrack> SelectVideoTrack(const SdpSession& session) {
    // Pass 1: MPEG-4 Part 2 (RFC 3016); pass 2: JPEG (RFC 2435); pass 3: any video.
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < session.media.size(); ++i) {
            const SdpMedia& media = session.media[i];
            if (media.media != "video") continue;
            for (int pt : media.payloadTypes) {
                const SdpRtpMap* map = media.RtpMap(pt);
                VideoTrack track;
                if (pass == 0) {
                    if (!map || !EqualsNoCase(map->encoding, "MP4V-ES")) continue;
                    track.codec = VideoCodec::Mpeg4Part2;
                } else if (pass == 1) {
                    // A mapping outranks the static number: 26 mapped to another encoding is not
                    // JPEG, while 26 without a mapping is.
                    bool jpeg = map ? EqualsNoCase(map->encoding, "JPEG") : pt == kJpegPayloadType;
                    if (!jpeg) continue;
                    track.codec = VideoCodec::Jpeg;
                } else {
                    track.codec = VideoCodec::Other;
                }
                // Counts only the sections ParseSdp accepted, so it is an index into
                // `session.media`, not the number of the m= line in the text.
                track.mediaIndex = i;
                track.payloadType = pt;
                track.encoding = map ? map->encoding : (pt == kJpegPayloadType ? "JPEG" : "");
                // Without a mapping the track keeps the clock rate VideoTrack starts with.
                if (map) track.clockRate = map->clockRate;
                track.control = media.control;
                if (const std::string* fmtp = media.Fmtp(pt)) {
                    if (auto config = FmtpParameter(*fmtp, "config")) {
                        // A damaged config= is as good as none: the stream carries the VOL too.
                        Result<std::vector<std::uint8_t>> bytes = DecodeHex(*config, kMaxSdpConfigBytes);
                        if (bytes.ok()) track.config = std::move(bytes.value());
                    }
                    if (auto profile = FmtpParameter(*fmtp, "profile-level-id")) track.profileLevelId = *profile;
                }
                track.frameRate = FrameRateOf(session, media);
                return track;
            }
        }
    }
    return Invalid{0, "SDP without a video track"};
}

// Gives text such as "video H264/90000, audio payload type 0". Sections without a numeric payload
// type add nothing, and if none adds anything the answer is "nothing".
std::string OfferedEncodings(const SdpSession& session) {
    std::string offered;
    for (const SdpMedia& media : session.media) {
        for (int pt : media.payloadTypes) {
            const SdpRtpMap* map = media.RtpMap(pt);
            std::string name = map ? map->encoding : "payload type " + std::to_string(pt);
            if (map && map->clockRate) name += "/" + std::to_string(map->clockRate);
            if (!offered.empty()) offered += ", ";
            offered += media.media + " " + name;
        }
    }
    return offered.empty() ? "nothing" : offered;
}

}  // namespace media
