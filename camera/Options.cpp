/*
 * Turns the command line into an Options object and holds the table of faults the camera can be
 * told to commit. ParseOptions walks the arguments from left to right, checks each value and
 * stores it; --fault values go on to ParseFault, which looks the name up in the table, sets its
 * bit and reads its argument. Usage prints the same table, so the help and the accepted names
 * agree. Problems come back as text and an empty string means success; the options may be partly
 * changed by the time an error is returned.
 */
#include "camera/Options.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#ifndef LVP_CAMERA_MEDIA_DIR
// Used when the build defines no directory. Being relative, it depends on the directory the
// program is started in.
#define LVP_CAMERA_MEDIA_DIR "media"
#endif
#ifndef LVP_CAMERA_MAKE_MEDIA
#define LVP_CAMERA_MAKE_MEDIA "make-media.sh"
#endif

namespace camera {

// Each row gives the name typed after --fault=, the bit set in options.faults and the help text.
// The row with a null name must stay last, because both loops over the table stop there. A new
// fault with an argument also needs its own branch in ParseFault, whose final branch refuses
// arguments.
const FaultName kFaultNames[] = {
    {"refuse-after-accept", kRefuseAfterAccept, "accept, then close at once"},
    {"silent-after-accept", kSilentAfterAccept, "accept and never answer"},
    {"silent-after-headers", kSilentAfterHeaders,
     "send the response head (HTTP 200, RTSP DESCRIBE) and then nothing"},
    {"drop-mid-picture", kDropMidPicture,
     "=N: after N whole pictures (default 0), close in the middle of the next"},
    {"drop-mid-picture-once", kDropMidPictureOnce,
     "[=N]: the first N streams each client (by User-Agent) gets (default 1; RTSP: PLAYs, HTTP: stream requests) "
     "close in the middle of their first picture, later ones stream (a stream slot freed late)"},
    {"401-forever", k401Forever, "challenge every request, right credentials or not"},
    {"malformed-headers", kMalformedHeaders, "status line and header lines that do not parse"},
    {"oversized-headers", kOversizedHeaders, "a header line that never ends"},
    {"chunked", kChunked, "HTTP/1.1 chunked transfer encoding, chunks across parts"},
    {"no-boundary-first", kNoBoundaryFirst, "the stream starts without its first boundary"},
    {"no-content-length", kNoContentLength, "parts without Content-Length"},
    {"quoted-boundary", kQuotedBoundary, "boundary=\"myboundary\" in Content-Type"},
    {"dashed-boundary", kDashedBoundary,
     "Content-Type says boundary=--myboundary, delimiters are --myboundary"},
    {"jpeg-only", kJpegOnly, "multipart Content-Type, body only concatenated JPEGs"},
    {"truncated-jpeg", kTruncatedJpeg, "every third JPEG lacks its end marker"},
    {"rtp-loss", kRtpLoss, "=N%: drop N percent of RTP packets (fixed pseudo-random pattern)"},
    {"rtp-reorder", kRtpReorder, "every 9th RTP packet sent after its successor"},
    {"rtp-duplicate", kRtpDuplicate, "every 7th RTP packet sent twice"},
    {"no-rtp", kNoRtp, "PLAY answered, no RTP or RTCP ever sent"},
    {"sdp-no-config", kSdpNoConfig, "SDP without config=; VOL only in band"},
    {"rtp-wrong-source", kRtpWrongSource,
     "RTP sent from another loopback address than the source= the SETUP reply names"},
    {"rtp-wrong-port", kRtpWrongPort, "RTP sent from a port other than server_port"},
    {"ssrc-change", kSsrcChange, "new SSRC and sequence base every two intra periods"},
    {"rtp-padding-ext", kRtpPaddingExtension, "every RTP packet with padding and a header extension"},
    {"no-inband-config", kNoInbandConfig, "VOS/VOL/GOV only in the SDP, never before a VOP"},
    {"rtp-no-marker", kRtpNoMarker, "marker bit never set"},
    {"control-absolute", kControlAbsolute, "absolute a=control URL"},
    {"no-content-base", kNoContentBase, "DESCRIBE without Content-Base"},
    {"no-session-timeout", kNoSessionTimeout, "Session header without ;timeout="},
    {"no-get-parameter", kNoGetParameter, "GET_PARAMETER not offered, answered 501"},
    {"stale-nonce", kStaleNonce, "a right Digest answer gets stale=true unless its nonce came with stale=true"},
    {"stop-after", kStopAfter, "=N: end the stream after N pictures (RTSP: RTCP BYE, close)"},
    {"auth-options", kAuthOptions, "RTSP OPTIONS needs authentication too"},
    {"rtp-other-source", kRtpOtherSource,
     "RTP sent from another loopback address, no source= (a server on the wildcard address)"},
    {"rtp-announced-source", kRtpAnnouncedSource, "RTP sent from another loopback address named by source="},
    {"rtp-decoy", kRtpDecoy, "an unannounced second RTP stream (other SSRC and address) before and with the real one"},
    {"refuse-udp", kRefuseUdp, "SETUP over UDP answered 461 Unsupported Transport"},
    {"udp-lost", kUdpLost, "RTP and RTCP over UDP never arrive (a firewall); interleaved TCP works"},
    {"rtp-stall", kRtpStall,
     "[=N]: N whole pictures (default 0), one RTP packet of the next, then RTCP only: no further picture ever"},
    {"sdp-h264-only", kSdpH264Only, "the SDP offers H.264 video only (a camera set to H.264 on its MPEG-4 URL)"},
    {"first-rtp-late", kFirstRtpLate,
     "=MS: each PLAY answered at once, its first RTP MS milliseconds later (an encoder slow to start)"},
    {"answer-late", kAnswerLate,
     "=METHOD:MS: every answer to METHOD (OPTIONS, DESCRIBE, SETUP, PLAY) comes MS milliseconds late"},
    {"join-mid-gop", kJoinMidGop,
     "the stream starts at the picture after an intra VOP, a P-VOP nothing can decode alone (RTP-Info names it)"},
    {"crlf-before-jpeg", kCrlfBeforeJpeg, "a CRLF before each picture's SOI, counted by Content-Length"},
    {"fill-after-jpeg", kFillAfterJpeg, "FF fill bytes and zero padding after each EOI, counted by Content-Length"},
    {"content-length-off", kContentLengthOff,
     "part Content-Length 100 bytes short of the picture, then 100 beyond it, by turns"},
    {"boundary-differs", kBoundaryDiffers, "Content-Type says boundary=myboundary, delimiters are --ipcamera_frame"},
    {"no-boundary-parameter", kNoBoundaryParameter, "multipart/x-mixed-replace without boundary="},
    {"digest-strongest-only", kDigestStrongestOnly,
     "a Digest answer counts only with the strongest algorithm offered (SHA-256 over MD5)"},
    {"redirect", kRedirect,
     "=N: the stream only after N redirects (301, 302, 303, 307, 308 by turns; absolute and relative Locations)"},
    {"redirect-elsewhere", kRedirectElsewhere, "=ADDRESS:PORT: the stream answered 302 to the same path on another host"},
    {"cseq-zero", kCseqZero, "RTSP replies carry CSeq: 0"},
    {"cseq-missing", kCseqMissing, "RTSP replies carry no CSeq"},
    {"cseq-off-by-one", kCseqOffByOne, "RTSP replies carry the CSeq before the request's"},
    {"server-requests", kServerRequests,
     "OPTIONS, GET_PARAMETER and ANNOUNCE of the camera's own before the DESCRIBE reply (unanswered: SETUP is refused), "
     "SET_PARAMETER during delivery"},
    {"control-other-host", kControlOtherHost,
     "Content-Base names another address (the next one) and port; requests to it still come here"},
    {"control-schemeless", kControlSchemeless, "Content-Base as host:port/path, without rtsp://"},
    {"fast-start", kFastStart,
     "[=N]: at PLAY the buffered GOP at once, the intra VOP and N pictures after it (default: intra period - 1), "
     "then live"},
    {"burst-at-play", kBurstAtPlay,
     "pictures encoded since DESCRIBE sent at once at PLAY, from an intra VOP (as GStreamer's server does)"},
    {"tcp-only", kTcpOnly,
     "[=N]: SETUP over UDP answered 461; over TCP the camera picks interleaved=N-(N+1) itself (default 20)"},
    {"wrong-ssrc", kWrongSsrc, "=0|stale: the SETUP reply's ssrc= is 0 or a value the packets do not carry"},
    {"config-size", kConfigSize,
     "=WxH: the VOL in the SDP's config= names WxH (default 8191x8191); the in-band VOL keeps the real size"},
    {"race-sender", kRaceSender,
     "a second sender on another loopback address with the camera's SSRC, its forged pictures (user data "
     "lvp-forged) each sent just before the camera's, the first one 40 ms before"},
    {"first-picture-after", kFirstPictureAfter,
     "=MS: HTTP: the first picture MS milliseconds after the 200 head (an encoder starting), then at --fps"},
    {"stream-type", kStreamType, "=TYPE: Content-Type TYPE (image/jpg, application/octet-stream...), JPEGs back to back"},
    {nullptr, 0, nullptr},
};

namespace {

// Accepts a whole decimal number within low..high, both included, and leaves value untouched on
// failure. Callers rely on that: a preset survives a refused argument. Leading blanks and a sign
// pass, as strtol allows them.
bool ParseInt(const std::string& text, int low, int high, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  // The whole text must be used up, so "25x" is refused, because parsing stops at the x. The range
  // is checked on the long, before the cast to int could cut anything off.
  if (*end != '\0' || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

// Splits NAME=ARG, finds the exact name in the table and handles the argument by the fault's bit.
// Some faults demand an argument, some take one optionally and the rest refuse it. Returns an
// error text, or empty when the fault was taken.
std::string ParseFault(const std::string& text, Options& options) {
  std::string name = text, argument;
  // The first equals sign separates the name, so an argument could contain another one.
  // "rtp-loss=10%" gives the name rtp-loss and the argument 10%.
  size_t equals = text.find('=');
  if (equals != std::string::npos) {
    name = text.substr(0, equals);
    argument = text.substr(equals + 1);
  }
  for (const FaultName* fault = kFaultNames; fault->name; ++fault) {
    if (name != fault->name) continue;
    // Bits are added, so repeated --fault options combine. The bit is set before the argument is
    // checked and stays set if that fails.
    options.faults |= fault->bit;
    if (fault->bit == kRtpLoss) {
      // One percent sign may follow the number: 10 and 10% both give 10, while 10%% leaves "10%"
      // and is refused. A missing argument fails too, since ParseInt rejects empty text.
      if (!argument.empty() && argument.back() == '%') argument.pop_back();
      if (!ParseInt(argument, 0, 100, options.rtpLossPercent))
        return "rtp-loss needs a percentage: --fault=rtp-loss=10%";
    } else if (fault->bit == kDropMidPicture) {
      // The argument is optional here: without it the count already in options stays. Zero is
      // allowed and means a cut inside the very first picture.
      if (!argument.empty() && !ParseInt(argument, 0, 1000000, options.dropAfterPictures))
        return "drop-mid-picture=N needs a count";
    } else if (fault->bit == kDropMidPictureOnce) {
      if (!argument.empty() && !ParseInt(argument, 1, 1000000, options.dropOnceStreams))
        return "drop-mid-picture-once=N needs a count of streams";
    } else if (fault->bit == kStopAfter) {
      // Required, unlike the drop counts, and at least 1, so at least one picture is due before
      // the stream ends.
      if (!ParseInt(argument, 1, 1000000, options.stopAfterPictures))
        return "stop-after needs a count: --fault=stop-after=10";
    } else if (fault->bit == kRedirect) {
      if (!ParseInt(argument, 1, 20, options.redirects)) return "redirect needs a count: --fault=redirect=3";
    } else if (fault->bit == kRedirectElsewhere) {
      // The last colon splits address from port. The address must parse as IPv4, so an IPv6
      // address is refused.
      size_t colon = argument.rfind(':');
      in_addr parsed{};
      int port = 0;
      // After ntohl the first octet is in the top 8 bits, so the shift by 24 leaves 127 for
      // 127.77.11.2. The parsed port serves only as a check of the range 1..65535.
      if (colon == std::string::npos || inet_pton(AF_INET, argument.substr(0, colon).c_str(), &parsed) != 1 ||
          (ntohl(parsed.s_addr) >> 24) != 127 || !ParseInt(argument.substr(colon + 1), 1, 65535, port))
        return "redirect-elsewhere needs a loopback ADDRESS:PORT: --fault=redirect-elsewhere=127.77.11.2:8080";
      // Kept as one ADDRESS:PORT text, which ServeHttp puts straight into the Location header.
      options.elsewhere = argument;
    } else if (fault->bit == kRtpStall) {
      if (!argument.empty() && !ParseInt(argument, 0, 1000000, options.stallAfterPictures))
        return "rtp-stall=N needs a count of pictures";
    } else if (fault->bit == kFirstPictureLate) {
      if (!ParseInt(argument, 0, 600000, options.firstPictureLateMs))
        return std::string(fault->name) + " needs milliseconds: --fault=" + fault->name + "=6000";
    } else if (fault->bit == kAnswerLate) {
      const size_t colon = argument.find(':');
      // Without a colon this takes the whole argument; the test below then refuses it whatever the
      // method. For SETUP:5500 the method is SETUP and the delay 5500 ms. Method names must be in
      // capitals.
      const std::string method = argument.substr(0, colon);
      if (colon == std::string::npos ||
          (method != "OPTIONS" && method != "DESCRIBE" && method != "SETUP" && method != "PLAY") ||
          !ParseInt(argument.substr(colon + 1), 0, 600000, options.lateAnswerMs))
        return "answer-late needs METHOD:MS: --fault=answer-late=SETUP:5500";
      options.lateMethod = method;
    } else if (fault->bit == kFastStart) {
      if (!argument.empty() && !ParseInt(argument, 0, 300, options.fastStartPictures))
        return "fast-start=N needs a count of pictures (0..300)";
    } else if (fault->bit == kTcpOnly) {
      // The camera uses the pair N and N+1, and an interleaved RTSP channel number is one byte.
      // 254 is therefore the largest start, giving 254 and 255.
      if (!argument.empty() && !ParseInt(argument, 0, 254, options.tcpOnlyChannel))
        return "tcp-only=N needs a channel (0..254)";
    } else if (fault->bit == kWrongSsrc) {
      if (argument != "0" && argument != "stale") return "wrong-ssrc needs 0 or stale: --fault=wrong-ssrc=0";
      // Only "0" and "stale" get this far, so false stands for stale.
      options.wrongSsrcZero = argument == "0";
    } else if (fault->bit == kConfigSize) {
      size_t x = argument.find('x');
      // Both numbers stop at 8191, the largest value a 13-bit VOL size field can hold. An empty
      // argument keeps the preset size.
      if (!argument.empty() && (x == std::string::npos || !ParseInt(argument.substr(0, x), 1, 8191, options.configWidth) ||
                                !ParseInt(argument.substr(x + 1), 1, 8191, options.configHeight)))
        return "config-size needs WxH (1..8191 each): --fault=config-size=8191x8191";
    } else if (fault->bit == kStreamType) {
      size_t slash = argument.find('/');
      // Text is needed on both sides of the first slash. Since the value goes unchanged into the
      // Content-Type header, blanks and line ends are refused, as are the semicolon and quote that
      // belong to parameters.
      if (slash == std::string::npos || slash == 0 || slash + 1 == argument.size() ||
          argument.find_first_of(" \t\r\n;\"") != std::string::npos)
        return "stream-type needs a media type: --fault=stream-type=image/jpg";
      options.streamType = argument;
    } else if (!argument.empty()) {
      return "fault " + name + " takes no argument";
    }
    // The first matching row ends the search, so a name listed twice would only use its first row.
    return {};
  }
  return "unknown fault: " + name + " (see --help)";
}

}  // namespace

// The option lines are written by hand and must be kept in step with ParseOptions, including
// defaults. The fault lines come from the table and need no upkeep here.
std::string Usage() {
  std::string text =
      "usage: lvp-camera [options]\n"
      "  --address A        loopback address to serve on: 127.0.0.0/8 or ::1 (default 127.100.100.100)\n"
      "  --port N           TCP port for HTTP and RTSP (default 80; 0 picks a free one)\n"
      "  --size WxH         picture size (default 640x480)\n"
      "  --fps N            pictures a second (default 25)\n"
      "  --intra-period N   pictures per MPEG-4 I-VOP (default 25)\n"
      "  --auth MODE        none | basic | digest | both (default none)\n"
      "  --user U --password P  the credentials a client must send\n"
      "  --realm R          authentication realm (default lvp-camera)\n"
      "  --digest-algorithms LIST  Digest challenges, in order (default MD5): MD5, MD5-sess, SHA-256, SHA-256-sess\n"
      "  --max-seconds N    stop after N seconds at the latest (default 600)\n"
      "  --session-timeout N  RTSP session timeout in seconds (default 60)\n"
      "  --nonce-lifetime N   Digest nonce lifetime in seconds (default 300)\n"
      "  --mtu N            largest RTP packet in bytes (default 1400)\n"
      "  --seed N           seed of RTP bases and loss pattern (default 1)\n"
      "  --media-dir DIR    encoded media (default: the build's camera/media)\n"
      "  --record FILE      append every request head received to FILE (Authorization: its scheme only)\n"
      "  --tls-cert FILE    speak TLS on every connection, with this PEM certificate (and --tls-key FILE)\n"
      "  --quiet            no log on stderr\n"
      "  --fault=NAME[=ARG] misbehave (may be repeated):\n";
  for (const FaultName* fault = kFaultNames; fault->name; ++fault)
    text += std::string("      ") + fault->name + ": " + fault->help + "\n";
  text += "On start it prints 'listening ADDRESS PORT' on stdout.\n";
  return text;
}

// Later options overwrite earlier ones, except faults, which add up. A non-empty result is either
// an error or, for --help, the usage text; the text itself is the only thing that tells them
// apart.
std::string ParseOptions(int argc, char** argv, Options& options) {
  // Set before the loop so that --media-dir can replace it. The script path has no option of its
  // own.
  options.mediaDir = LVP_CAMERA_MEDIA_DIR;
  options.makeMedia = LVP_CAMERA_MAKE_MEDIA;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    size_t equals = arg.find('=');
    // Only arguments starting with "--" are split, and at the first equals sign.
    // "--fault=rtp-loss=10%" becomes --fault with the value "rtp-loss=10%", which ParseFault
    // splits once more.
    bool inlineValue = arg.rfind("--", 0) == 0 && equals != std::string::npos;
    if (inlineValue) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    // Delivers the value from after the equals sign or from the following argument, moving i past
    // the latter. The following argument is taken whatever it looks like: in "--user --quiet" the
    // user becomes "--quiet".
    auto next = [&](std::string& out) {
      if (inlineValue) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    // Help and --quiet stand before the call of next because they take no value; next would
    // swallow the argument after them.
    if (arg == "--help" || arg == "-h") return Usage();
    if (arg == "--quiet") {
      options.quiet = true;
      continue;
    }
    // Runs before the name is checked, so an unknown option at the very end is reported as lacking
    // a value.
    if (!next(v)) return "missing value after " + arg;
    if (arg == "--address") {
      // Test traffic stays on this machine: only 127.0.0.0/8 and ::1 are served.
      in_addr parsed{};
      in6_addr parsed6{};
      if (inet_pton(AF_INET6, v.c_str(), &parsed6) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&parsed6)) return "only loopback addresses (127.0.0.0/8, ::1) are served";
      } else if (inet_pton(AF_INET, v.c_str(), &parsed) != 1) {
        return "not an IP address: " + v;
      } else if ((ntohl(parsed.s_addr) >> 24) != 127) {
        return "only loopback addresses (127.0.0.0/8, ::1) are served";
      }
      options.address = v;
    } else if (arg == "--port") {
      if (!ParseInt(v, 0, 65535, options.port)) return "bad port: " + v;
    } else if (arg == "--size") {
      size_t x = v.find('x');
      // The tests run left to right: the numbers are stored first and then checked for evenness.
      // 640x480 passes; 641x480 is refused, though 641 is already in options.
      if (x == std::string::npos || !ParseInt(v.substr(0, x), 16, 4096, options.width) ||
          !ParseInt(v.substr(x + 1), 16, 4096, options.height) || options.width % 2 || options.height % 2)
        return "bad size (WxH, even numbers): " + v;
    } else if (arg == "--fps") {
      // The lower bound matters beyond this check: Stream divides 1000000 by this number to get
      // the time between pictures.
      if (!ParseInt(v, 1, 60, options.fps)) return "bad --fps (1..60): " + v;
    } else if (arg == "--intra-period") {
      if (!ParseInt(v, 1, 300, options.intraPeriod)) return "bad --intra-period (1..300): " + v;
    } else if (arg == "--auth") {
      if (v == "none") options.auth = AuthMode::None;
      else if (v == "basic") options.auth = AuthMode::Basic;
      else if (v == "digest") options.auth = AuthMode::Digest;
      else if (v == "both") options.auth = AuthMode::Both;
      else return "bad --auth (none|basic|digest|both): " + v;
    } else if (arg == "--user") {
      options.user = v;
    } else if (arg == "--password") {
      options.password = v;
    } else if (arg == "--realm") {
      // The realm is sent between quotes in a challenge, where a quote inside it would end the
      // value early.
      if (v.find('"') != std::string::npos) return "the realm may not contain a quote";
      options.realm = v;
    } else if (arg == "--digest-algorithms") {
      // Clearing first makes the list replace the default or an earlier list instead of adding to
      // it. Order is kept, and so are repeated names.
      options.digestAlgorithms.clear();
      size_t start = 0;
      // The equal case is needed so that an empty last name is still seen. For "MD5," start
      // becomes 4, the size of the text; one more round reads an empty name and refuses the list.
      // An empty value is refused in the same way.
      while (start <= v.size()) {
        size_t comma = v.find(',', start);
        std::string name = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (name != "MD5" && name != "MD5-sess" && name != "SHA-256" && name != "SHA-256-sess")
          return "bad --digest-algorithms (MD5, MD5-sess, SHA-256, SHA-256-sess): " + v;
        options.digestAlgorithms.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (arg == "--max-seconds") {
      if (!ParseInt(v, 1, 86400, options.maxSeconds)) return "bad --max-seconds: " + v;
    } else if (arg == "--session-timeout") {
      if (!ParseInt(v, 1, 3600, options.sessionTimeout)) return "bad --session-timeout: " + v;
    } else if (arg == "--nonce-lifetime") {
      if (!ParseInt(v, 1, 86400, options.nonceLifetime)) return "bad --nonce-lifetime: " + v;
    } else if (arg == "--mtu") {
      if (!ParseInt(v, 100, 65000, options.mtu)) return "bad --mtu: " + v;
    } else if (arg == "--seed") {
      // ParseInt writes an int, so the seed takes a detour through one. The limit 0x7fffffff is
      // the largest int, and with no negative values the cast to uint32_t keeps the number.
      int seed = 0;
      if (!ParseInt(v, 0, 0x7fffffff, seed)) return "bad --seed: " + v;
      options.seed = static_cast<uint32_t>(seed);
    } else if (arg == "--tls-cert") {
      // Only the name is stored; the file is not opened here. A non-empty name also makes
      // RedirectAnswer write https in absolute Locations.
      options.tlsCertificate = v;
    } else if (arg == "--tls-key") {
      options.tlsKey = v;
    } else if (arg == "--record") {
      options.recordFile = v;
    } else if (arg == "--media-dir") {
      options.mediaDir = v;
    } else if (arg == "--fault") {
      std::string error = ParseFault(v, options);
      if (!error.empty()) return error;
    } else {
      return "unknown option: " + arg + " (see --help)";
    }
  }
  // Checked after the loop because --auth, --user and --password may come in any order.
  if (options.auth != AuthMode::None && (options.user.empty() || options.password.empty()))
    return "--auth needs --user and --password";
  // Basic credentials are sent as user:password and split at the first colon, so a colon in the
  // name would move the split. The rule holds even with --auth none.
  if (options.user.find(':') != std::string::npos) return "the user name may not contain ':'";
  return {};
}

}  // namespace camera
