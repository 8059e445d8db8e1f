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
enum Fault : uint32_t {
  kRefuseAfterAccept = 1u << 0,
  kSilentAfterAccept = 1u << 1,
  kSilentAfterHeaders = 1u << 2,
  kDropMidPicture = 1u << 3,
  k401Forever = 1u << 4,
  kMalformedHeaders = 1u << 5,
  kOversizedHeaders = 1u << 6,
  kChunked = 1u << 7,
  kNoBoundaryFirst = 1u << 8,
  kNoContentLength = 1u << 9,
  kQuotedBoundary = 1u << 10,
  kDashedBoundary = 1u << 11,
  kJpegOnly = 1u << 12,
  kTruncatedJpeg = 1u << 13,
  kRtpLoss = 1u << 14,
  kRtpReorder = 1u << 15,
  kRtpDuplicate = 1u << 16,
  kNoRtp = 1u << 17,
  kSdpNoConfig = 1u << 18,
  kRtpWrongSource = 1u << 19,
  kRtpWrongPort = 1u << 20,
  kSsrcChange = 1u << 21,
  kRtpPaddingExtension = 1u << 22,
  kNoInbandConfig = 1u << 23,
  kControlAbsolute = 1u << 24,
  kNoContentBase = 1u << 25,
  kNoSessionTimeout = 1u << 26,
  kNoGetParameter = 1u << 27,
  kStaleNonce = 1u << 28,
  kStopAfter = 1u << 29,
  kAuthOptions = 1u << 30,
  kRtpNoMarker = 1u << 31,
};

struct FaultName {
  const char* name;
  uint32_t bit;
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
  int maxSeconds = 600;
  int sessionTimeout = 60;  // RTSP, seconds; also what Session: ;timeout= says
  int nonceLifetime = 300;  // Digest, seconds; an older nonce is answered stale=true
  int mtu = 1400;           // largest RTP packet (header and payload)
  uint32_t seed = 1;        // RTP sequence/timestamp/SSRC bases and the loss pattern
  std::string mediaDir;
  std::string makeMedia;    // script that encodes media missing from mediaDir
  bool quiet = false;

  uint32_t faults = 0;
  int rtpLossPercent = 0;
  int dropAfterPictures = 0;  // drop-mid-picture=N: N whole pictures first
  int stopAfterPictures = 0;  // stop-after=N

  bool Has(uint32_t fault) const { return (faults & fault) != 0; }
};

// Returns an empty string on success, otherwise the message for the user.
std::string ParseOptions(int argc, char** argv, Options& options);
std::string Usage();

}  // namespace camera
