// Options.h: the simulated camera's command line.
//   Options     - everything the camera serves and which faults it plays
//   Fault       - the scriptable misbehaviours, one bit each
//   ParseOptions
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace camera {

enum class AuthMode { None, Basic, Digest, Both };

// Each fault reproduces one thing a real camera or a broken network does, so
// that a client's handling of it can be tested against a real socket.
enum Fault : uint64_t {
  kRefuseAfterAccept = 1ull << 0,
  kSilentAfterAccept = 1ull << 1,
  kSilentAfterHeaders = 1ull << 2,
  kDropMidPicture = 1ull << 3,
  k401Forever = 1ull << 4,
  kMalformedHeaders = 1ull << 5,
  kOversizedHeaders = 1ull << 6,
  kChunked = 1ull << 7,
  kNoBoundaryFirst = 1ull << 8,
  kNoContentLength = 1ull << 9,
  kQuotedBoundary = 1ull << 10,
  kDashedBoundary = 1ull << 11,
  kJpegOnly = 1ull << 12,
  kTruncatedJpeg = 1ull << 13,
  kRtpLoss = 1ull << 14,
  kRtpReorder = 1ull << 15,
  kRtpDuplicate = 1ull << 16,
  kNoRtp = 1ull << 17,
  kSdpNoConfig = 1ull << 18,
  kRtpWrongSource = 1ull << 19,
  kRtpWrongPort = 1ull << 20,
  kSsrcChange = 1ull << 21,
  kRtpPaddingExtension = 1ull << 22,
  kNoInbandConfig = 1ull << 23,
  kControlAbsolute = 1ull << 24,
  kNoContentBase = 1ull << 25,
  kNoSessionTimeout = 1ull << 26,
  kNoGetParameter = 1ull << 27,
  kStaleNonce = 1ull << 28,
  kStopAfter = 1ull << 29,
  kAuthOptions = 1ull << 30,
  kRtpNoMarker = 1ull << 31,
  // Where RTP comes from and whether it gets through (RTSP transports).
  kRtpOtherSource = 1ull << 32,
  kRtpAnnouncedSource = 1ull << 33,
  kRtpDecoy = 1ull << 34,
  kRefuseUdp = 1ull << 35,
  kUdpLost = 1ull << 36,
  kRtpStall = 1ull << 37,
  // A camera slow to start its stream (an encoder starting: over HTTP the
  // first picture after the 200 head, over RTSP after PLAY), or to answer
  // (or a path that retransmits). One bit for both names: every bit is taken.
  kFirstPictureLate = 1ull << 38,
  kFirstRtpLate = kFirstPictureLate,
  kFirstPictureAfter = kFirstPictureLate,
  kAnswerLate = 1ull << 39,
  // MJPEG over HTTP: what cameras put around and between their pictures.
  kCrlfBeforeJpeg = 1ull << 40,
  kFillAfterJpeg = 1ull << 41,
  kContentLengthOff = 1ull << 42,
  kBoundaryDiffers = 1ull << 43,
  kNoBoundaryParameter = 1ull << 44,
  kStreamType = 1ull << 45,
  kDigestStrongestOnly = 1ull << 46,
  kRedirect = 1ull << 47,
  kRedirectElsewhere = 1ull << 48,
  // RTSP: what sloppy cameras send on the connection.
  kCseqZero = 1ull << 49,
  kCseqMissing = 1ull << 50,
  kCseqOffByOne = 1ull << 51,
  kServerRequests = 1ull << 52,
  kControlOtherHost = 1ull << 53,
  kControlSchemeless = 1ull << 54,
  // RTSP: what cameras do at PLAY and announce in SETUP, and a sender racing them.
  kFastStart = 1ull << 55,
  kBurstAtPlay = 1ull << 56,
  kTcpOnly = 1ull << 57,
  kWrongSsrc = 1ull << 58,
  kConfigSize = 1ull << 59,
  kRaceSender = 1ull << 60,
  kJoinMidGop = 1ull << 61,
  // A camera that mends itself: only its first streams break.
  kDropMidPictureOnce = 1ull << 62,
  // RTSP: a camera set to H.264 on its MPEG-4 URL.
  kSdpH264Only = 1ull << 63,
};

struct FaultName {
  const char* name;
  uint64_t bit;
  const char* help;
};
extern const FaultName kFaultNames[];  // ends with {nullptr, 0, nullptr}

struct Options {
  std::string address = "127.100.100.100";
  int port = 80;
  int width = 640;
  int height = 480;
  int fps = 25;
  int intraPeriod = 25;
  AuthMode auth = AuthMode::None;
  std::string user;
  std::string password;
  std::string realm = "lvp-camera";
  // Digest algorithms offered, one challenge each, in this order: MD5, MD5-sess, SHA-256, SHA-256-sess.
  std::vector<std::string> digestAlgorithms = {"MD5"};
  int maxSeconds = 600;
  int sessionTimeout = 60;  // RTSP, seconds; also what Session: ;timeout= says
  int nonceLifetime = 300;  // Digest, seconds; an older nonce is answered stale=true
  int mtu = 1400;           // largest RTP packet (header and payload)
  uint32_t seed = 1;        // RTP sequence/timestamp/SSRC bases and the loss pattern
  std::string mediaDir;
  std::string makeMedia;    // script that encodes media missing from mediaDir
  bool quiet = false;

  uint64_t faults = 0;
  int rtpLossPercent = 0;
  int dropAfterPictures = 0;  // drop-mid-picture=N: N whole pictures first
  int dropOnceStreams = 1;    // drop-mid-picture-once=N: the first N streams break
  int stopAfterPictures = 0;  // stop-after=N
  int stallAfterPictures = 0; // rtp-stall=N: N whole pictures before the stall
  std::string streamType;     // stream-type=TYPE: the Content-Type of a concatenated-JPEG body
  int redirects = 0;          // redirect=N
  std::string elsewhere;      // redirect-elsewhere=ADDRESS:PORT
  std::string recordFile;     // --record FILE: every request head appended, for tests
  std::string tlsCertificate;  // --tls-cert FILE (PEM): every connection is TLS (an HTTPS-only camera)
  std::string tlsKey;          // --tls-key FILE (PEM)
  int fastStartPictures = -1; // fast-start=N: P-VOPs sent at once after the intra VOP; -1: intra period - 1
  int tcpOnlyChannel = 20;    // tcp-only=N: the interleaved channels N-(N+1) the camera chooses
  bool wrongSsrcZero = true;  // wrong-ssrc=0 (true) or wrong-ssrc=stale
  int configWidth = 8191;     // config-size=WxH: what config= names
  int configHeight = 8191;
  int firstPictureLateMs = 0; // first-picture-after=MS / first-rtp-late=MS: HTTP's first picture this long
                              // after the 200 head, each PLAY's stream this much later
  std::string lateMethod;     // answer-late=METHOD:MS: that method's answers come MS later
  int lateAnswerMs = 0;

  bool Has(uint64_t fault) const { return (faults & fault) != 0; }
};

// Returns an empty string on success, otherwise the message for the user.
std::string ParseOptions(int argc, char** argv, Options& options);
std::string Usage();

}  // namespace camera
