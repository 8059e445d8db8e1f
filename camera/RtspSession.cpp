// RTSP 1.0 (RFC 2326) with RTP over UDP carrying MPEG-4 Part 2 (RFC 3016),
// one session per connection, streamed from its own thread after PLAY.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "camera/Server.h"

namespace camera {

namespace {

const char kStreamPath[] = "/mpeg4/1/media.amp";
const char kMulticastGroup[] = "239.255.77.77";  // administratively scoped (RFC 2365)
constexpr uint8_t kPayloadType = 96;
constexpr int kClockRate = 90000;

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// "rtsp://host:port" of a request target, for the URLs we hand back.
std::string Authority(const std::string& target, const std::string& fallback) {
  size_t scheme = target.find("://");
  if (scheme != std::string::npos) {
    size_t slash = target.find('/', scheme + 3);
    std::string authority = target.substr(0, slash);
    size_t at = authority.find('@', scheme + 3);  // never echo user:password@
    if (at != std::string::npos) authority = authority.substr(0, scheme + 3) + authority.substr(at + 1);
    return authority;
  }
  return "rtsp://" + fallback;
}

int BindUdp(const SocketAddress& address, int port) {
  int fd = socket(address.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  SocketAddress local = address;
  local.SetPort(port);
  if (bind(fd, local.Get(), local.Length()) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int LocalPort(int fd) { return SocketAddress::OfSocket(fd).Port(); }

uint32_t NextRandom(uint32_t& state) {  // xorshift32: the same pattern on every run
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

class RtspSession {
 public:
  explicit RtspSession(Connection& connection)
      : connection_(connection), server_(connection.server), options_(server_.options) {
    random_ = options_.seed * 2654435761u + 0x9E3779B9u;
    if (random_ == 0) random_ = 1;
    char id[32];
    snprintf(id, sizeof id, "%08X", NextRandom(random_));
    sessionId_ = id;
    ssrc_ = NextRandom(random_);
    sequence_ = static_cast<uint16_t>(NextRandom(random_));
    timestampBase_ = NextRandom(random_);
    // A stale SSRC comes from its own state: the camera's session id, SSRC
    // and bases stay what they were for each seed.
    uint32_t other = random_ ^ 0xA5A5A5A5u;
    staleSsrc_ = NextRandom(other);
    lossState_ = options_.seed + 12345u;
    localAddress_ = connection.local;
    localAuthority_ = localAddress_.Authority();
  }
  ~RtspSession() {
    StopStreaming();
    CloseSockets();
  }

  void Run(Request& request) {
    for (;;) {
      if (!Answer(request)) return;
      Connection::ReadStatus status = connection_.ReadRequest(request);
      if (status == Connection::ReadStatus::Closed) return;
      if (status != Connection::ReadStatus::Ok) {
        connection_.Send("RTSP/1.0 400 Bad Request\r\nServer: lvp-camera\r\n\r\n");
        return;
      }
      // A client's answer to one of our own requests (server-requests).
      while (request.method.rfind("RTSP/", 0) == 0) {
        server_.Log("RTSP answer from the client: %s %s", request.target.c_str(), request.version.c_str());
        ++clientAnswers_;
        status = connection_.ReadRequest(request);
        if (status != Connection::ReadStatus::Ok) return;
      }
      if (!request.IsRtsp()) return;
    }
  }

 private:
  // Returns false when the connection is to end.
  bool Answer(const Request& request) {
    lastActivity_ = Clock::now().time_since_epoch().count();
    const std::string cseq = request.Header("CSeq");
    const std::string& method = request.method;
    std::string path = TargetPath(request.target);
    server_.Log("RTSP %s %s (authorization %s)", method.c_str(), path.c_str(), AuthorizationScheme(request).c_str());

    if (options_.Has(kOversizedHeaders)) {
      server_.Log("fault oversized-headers: sending an endless header line");
      connection_.SendEndlessHeader("RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nX-Filler: ");
      return false;
    }
    if (cseq.empty()) return Reply(request, "400 Bad Request", "", "");
    if (request.version != "RTSP/1.0") return Reply(request, "505 RTSP Version Not Supported", "", "");

    bool needsAuth = (options_.auth != AuthMode::None || options_.Has(k401Forever)) &&
                     (method != "OPTIONS" || options_.Has(kAuthOptions) || options_.Has(k401Forever));
    if (needsAuth) {
      AuthVerdict verdict = server_.auth.Check(method, request.target, request.Header("Authorization"));
      if (options_.Has(k401Forever)) verdict = AuthVerdict::Rejected;
      if (verdict != AuthVerdict::Accepted)
        return Reply(request, "401 Unauthorized", server_.auth.Challenge(verdict == AuthVerdict::Stale), "");
    }

    if (method == "OPTIONS") {
      std::string methods = "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN";
      if (!options_.Has(kNoGetParameter)) methods += ", GET_PARAMETER";
      return Reply(request, "200 OK", "Public: " + methods + "\r\n", "");
    }
    if (method == "DESCRIBE") return Describe(request, path);
    if (method == "SETUP" && options_.Has(kServerRequests) && clientAnswers_ < 3) {
      server_.Log("fault server-requests: our requests were not answered (%d of 3); closing", clientAnswers_);
      return false;
    }
    if (method == "SETUP") return Setup(request, path);
    if (method == "GET_PARAMETER" && options_.Has(kNoGetParameter))
      return Reply(request, "501 Not Implemented", "", "");
    if (method == "PLAY" || method == "PAUSE" || method == "TEARDOWN" || method == "GET_PARAMETER" ||
        method == "SET_PARAMETER") {
      std::string session = request.Header("Session");
      session = session.substr(0, session.find(';'));
      if (!setUp_ || (session != sessionId_ && !(session.empty() && method == "GET_PARAMETER")))
        return Reply(request, "454 Session Not Found", "", "");
      if (expired_) {
        StopStreaming();
        CloseSockets();
        setUp_ = false;
        return Reply(request, "454 Session Not Found", "", "");
      }
      if (method == "PLAY") return Play(request);
      if (method == "PAUSE") {
        StopStreaming();
        return Reply(request, "200 OK", SessionHeader(), "");
      }
      if (method == "TEARDOWN") {
        StopStreaming();
        CloseSockets();
        setUp_ = false;
        // The next SETUP on this connection is a new session, and a new
        // session starts its stream as the first one did (from an intra VOP,
        // or as the faults say), whichever connection it comes on.
        pictureIndex_ = 0;
        played_ = false;
        return Reply(request, "200 OK", "", "");
      }
      return Reply(request, "200 OK", SessionHeader(), "");
    }
    return Reply(request, "501 Not Implemented", "", "");
  }

  std::string SessionHeader() const {
    std::string header = "Session: " + sessionId_;
    if (!options_.Has(kNoSessionTimeout)) header += ";timeout=" + std::to_string(options_.sessionTimeout);
    return header + "\r\n";
  }

  bool Reply(const Request& request, const std::string& status, const std::string& headers, const std::string& body,
             const std::string& contentType = "") {
    std::string response;
    if (options_.Has(kMalformedHeaders)) {
      response = "RTSP/1.0 2OO 0K\r\nCSeq " + request.Header("CSeq") + "\r\n: no-name\r\n\x01\x02\r\n\r\n";
    } else {
      response = "RTSP/1.0 " + status + "\r\n" + CseqLine(request) + "Server: lvp-camera\r\n" + headers;
      if (!body.empty())
        response += "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
      response += "\r\n" + body;
    }
    server_.Log("RTSP %s -> %s", request.method.c_str(), status.c_str());
    if (options_.Has(kAnswerLate) && request.method == options_.lateMethod) {
      server_.Log("fault answer-late: %s answered %d ms late", request.method.c_str(), options_.lateAnswerMs);
      const Clock::time_point due = Clock::now() + std::chrono::milliseconds(options_.lateAnswerMs);
      while (Clock::now() < due && !server_.Stopping())
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(20)));
    }
    return SendOnConnection(response);
  }

  // What the reply's CSeq says: the request's, or what a sloppy camera writes.
  std::string CseqLine(const Request& request) const {
    if (options_.Has(kCseqMissing)) return "";
    if (options_.Has(kCseqZero)) return "CSeq: 0\r\n";
    if (options_.Has(kCseqOffByOne)) {
      unsigned long cseq = std::strtoul(request.Header("CSeq").c_str(), nullptr, 10);
      return "CSeq: " + std::to_string(cseq ? cseq - 1 : 1) + "\r\n";
    }
    return "CSeq: " + request.Header("CSeq") + "\r\n";
  }

  // A camera's own requests on the connection (RFC 2326 10), the client's
  // answers counted by Run.
  bool SendServerRequests(const std::string& base) {
    std::string sdp = "v=0\r\n";
    return SendOnConnection("OPTIONS * RTSP/1.0\r\nCSeq: 901\r\n\r\nGET_PARAMETER " + base +
                            " RTSP/1.0\r\nCSeq: 902\r\nContent-Length: 0\r\n\r\nANNOUNCE " + base +
                            " RTSP/1.0\r\nCSeq: 903\r\nContent-Type: application/sdp\r\nContent-Length: " +
                            std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
  }

  // The Content-Base this camera gives: its own URL, or as a camera behind
  // NAT or with a sloppy firmware writes it.
  std::string ContentBase(const Request& request) const {
    if (options_.Has(kControlOtherHost)) {
      return "rtsp://" + localAddress_.NextLoopback().UrlHost() + ":7554" + kStreamPath + "/";
    }
    std::string base = Authority(request.target, localAuthority_) + kStreamPath + "/";
    if (options_.Has(kControlSchemeless)) base = base.substr(base.find("://") + 3);
    return base;
  }

  // redirect=N: DESCRIBE of the stream path and /redirect/1 .. /redirect/N-1
  // answer with a redirect to the next; redirect-elsewhere sends it to
  // another camera once.
  bool RedirectDescribe(const Request& request, const std::string& path) {
    static const char* const kStatuses[] = {"301 Moved Permanently", "302 Found", "303 See Other",
                                            "307 Temporary Redirect", "308 Permanent Redirect"};
    if (options_.Has(kRedirectElsewhere) && path == kStreamPath) {
      Reply(request, "302 Found", "Location: rtsp://" + options_.elsewhere + kStreamPath + "\r\n", "");
      return true;
    }
    if (!options_.Has(kRedirect)) return false;
    int hop = -1;
    if (path == kStreamPath && request.target.find("?redirected") == std::string::npos) hop = 0;
    if (path.rfind("/redirect/", 0) == 0) hop = std::atoi(path.c_str() + 10);
    if (hop < 0 || hop >= options_.redirects) return false;
    std::string next = hop + 1 < options_.redirects ? "/redirect/" + std::to_string(hop + 1)
                                                    : std::string(kStreamPath) + "?redirected";
    if (hop % 2 == 1) next = Authority(request.target, localAuthority_) + next;
    Reply(request, kStatuses[hop % 5], "Location: " + next + "\r\n", "");
    return true;
  }

  bool Describe(const Request& request, const std::string& path) {
    if (RedirectDescribe(request, path)) return true;
    if (path.rfind("/redirect/", 0) == 0) return Reply(request, "404 Not Found", "", "");
    if (path != kStreamPath) return Reply(request, "404 Not Found", "", "");
    const Media& media = server_.media;
    std::string base = ContentBase(request);
    if (options_.Has(kServerRequests) && !SendServerRequests(base)) return false;
    std::string control = options_.Has(kControlAbsolute) ? base + "trackID=1" : "trackID=1";
    char origin[128];
    // RFC 4566 5.2 and 5.7: the address type follows the camera's own address.
    const char* addressType = localAddress_.IsV6() ? "IP6" : "IP4";
    snprintf(origin, sizeof origin, "o=- %u 1 IN %s %s\r\n", ssrc_, addressType, localAddress_.Host().c_str());
    std::string sdp = std::string("v=0\r\n") + origin +
                      "s=Session streamed by lvp-camera\r\n"
                      "c=IN " + addressType + (localAddress_.IsV6() ? " ::" : " 0.0.0.0") + "\r\n"
                      "t=0 0\r\n"
                      "a=control:*\r\n"
                      "a=range:npt=0-\r\n"
                      "m=video 0 RTP/AVP 96\r\n"
                      "b=AS:2000\r\n"
                      "a=framerate:" +
                      std::to_string(options_.fps) +
                      "\r\n"
                      "a=rtpmap:96 MP4V-ES/90000\r\n"
                      "a=fmtp:96 profile-level-id=" +
                      std::to_string(media.profileLevel);
    if (!options_.Has(kSdpNoConfig)) sdp += ";config=" + Hex(AnnouncedConfig());
    sdp += "\r\na=control:" + control + "\r\n";
    if (options_.Has(kSdpH264Only)) {
      // What a camera switched to H.264 describes; the stream itself is never asked for.
      const std::string mpeg4 = "a=rtpmap:96 MP4V-ES/90000\r\n";
      sdp.replace(sdp.find(mpeg4), mpeg4.size(), "a=rtpmap:96 H264/90000\r\n");
      sdp.replace(sdp.find("a=fmtp:96 "), sdp.find("\r\n", sdp.find("a=fmtp:96 ")) - sdp.find("a=fmtp:96 "),
                  "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f");
    }

    describedAt_ = Clock::now();
    std::string headers = options_.Has(kNoContentBase) ? "" : "Content-Base: " + base + "\r\n";
    if (options_.Has(kSilentAfterHeaders)) {
      server_.Log("fault silent-after-headers: the SDP will not follow");
      connection_.Send("RTSP/1.0 200 OK\r\nCSeq: " + request.Header("CSeq") + "\r\nServer: lvp-camera\r\n" + headers +
                       "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n");
      connection_.HoldUntilClosed();
      return false;
    }
    return Reply(request, "200 OK", headers, sdp, "application/sdp");
  }

  bool Setup(const Request& request, const std::string& path) {
    if (path.rfind(kStreamPath, 0) != 0 && path.rfind("/mpeg4/1/", 0) != 0)
      return Reply(request, "404 Not Found", "", "");
    if (playing_) return Reply(request, "455 Method Not Valid in This State", "", "");
    const std::string transport = request.Header("Transport");
    if (transport.find("RTP/AVP") == std::string::npos) return Reply(request, "461 Unsupported Transport", "", "");
    CloseSockets();
    if (transport.find("RTP/AVP/TCP") != std::string::npos) return SetupInterleaved(request, transport);
    if (transport.find("multicast") != std::string::npos) return SetupMulticast(request);
    if (options_.Has(kRefuseUdp) || options_.Has(kTcpOnly)) {
      server_.Log("fault refuse-udp: SETUP over UDP refused");
      return Reply(request, "461 Unsupported Transport", "", "");
    }
    size_t ports = transport.find("client_port=");
    if (ports == std::string::npos) return Reply(request, "461 Unsupported Transport", "", "");
    int rtpPort = 0, rtcpPort = 0;
    int fields = sscanf(transport.c_str() + ports, "client_port=%d-%d", &rtpPort, &rtcpPort);
    if (fields < 1 || rtpPort <= 0 || rtpPort > 65535) return Reply(request, "461 Unsupported Transport", "", "");
    if (fields < 2 || rtcpPort <= 0 || rtcpPort > 65535) rtcpPort = rtpPort + 1;

    // An even RTP port with RTCP on the next one (RFC 3550 11), like a camera.
    for (int attempt = 0; attempt < 50 && rtcpFd_ < 0; ++attempt) {
      rtpFd_ = BindUdp(localAddress_, 0);
      if (rtpFd_ < 0) break;
      int port = LocalPort(rtpFd_);
      if (port % 2 == 0 && port < 65535) rtcpFd_ = BindUdp(localAddress_, port + 1);
      if (rtcpFd_ < 0) {
        close(rtpFd_);
        rtpFd_ = -1;
      }
    }
    if (rtpFd_ < 0 && (rtpFd_ = BindUdp(localAddress_, 0)) >= 0) rtcpFd_ = BindUdp(localAddress_, 0);
    if (rtpFd_ < 0 || rtcpFd_ < 0) return Reply(request, "500 Internal Server Error", "", "");
    sendFd_ = rtpFd_;
    // A second loopback address stands for the camera's other interface
    // (over IPv6, ::1 is the only one: the faults then send from it).
    const SocketAddress other = localAddress_.NextLoopback();
    std::string source;
    if (options_.Has(kRtpWrongSource) || options_.Has(kRtpOtherSource) || options_.Has(kRtpAnnouncedSource)) {
      sendFd_ = BindUdp(other, 0);
      // RFC 2326 12.39: source= is an address, IPv6 without brackets.
      const std::string text = (options_.Has(kRtpWrongSource) ? localAddress_ : other).Host();
      if (!options_.Has(kRtpOtherSource)) source = ";source=" + text;
    } else if (options_.Has(kRtpWrongPort)) {
      sendFd_ = BindUdp(localAddress_, 0);
    }
    if (sendFd_ < 0) return Reply(request, "500 Internal Server Error", "", "");
    if (options_.Has(kRtpDecoy) && (decoyFd_ = BindUdp(other, 0)) < 0)
      return Reply(request, "500 Internal Server Error", "", "");
    if (options_.Has(kRaceSender) && (raceFd_ = BindUdp(other, 0)) < 0)
      return Reply(request, "500 Internal Server Error", "", "");

    rtpDestination_ = connection_.peer;  // never the Transport's destination=: RFC 2326 12.39
    rtpDestination_.SetPort(rtpPort);
    rtcpDestination_ = connection_.peer;
    rtcpDestination_.SetPort(rtcpPort);
    setUp_ = true;
    expired_ = false;
    channel_ = -1;
    char reply[256];
    snprintf(reply, sizeof reply, "Transport: RTP/AVP;unicast;client_port=%d-%d;server_port=%d-%d%s;ssrc=%08X\r\n",
             rtpPort, rtcpPort, LocalPort(rtpFd_), LocalPort(rtcpFd_), source.c_str(), AnnouncedSsrc());
    return Reply(request, "200 OK", reply + SessionHeader(), "");
  }

  // RTP and RTCP to a group (RFC 2326 12.39: destination, port, ttl), sent
  // out of the interface of the RTSP connection with TTL 1: it never leaves
  // the host's loopback.
  bool SetupMulticast(const Request& request) {
    if (localAddress_.IsV6()) return Reply(request, "461 Unsupported Transport", "", "");  // an IPv4 group only
    rtpFd_ = BindUdp(localAddress_, 0);
    if (rtpFd_ < 0) return Reply(request, "500 Internal Server Error", "", "");
    rtcpFd_ = BindUdp(localAddress_, 0);
    if (rtcpFd_ < 0) return Reply(request, "500 Internal Server Error", "", "");
    const unsigned char ttl = 1, loop = 1;
    for (int fd : {rtpFd_, rtcpFd_}) {
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, localAddress_.V4(), sizeof(in_addr));
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    }
    sendFd_ = rtpFd_;
    // An even port per session, from the session's own numbers.
    const int port = 40000 + static_cast<int>(ssrc_ % 10000) * 2;
    SocketAddress::Parse(kMulticastGroup, port, rtpDestination_);
    rtcpDestination_ = rtpDestination_;
    rtcpDestination_.SetPort(port + 1);
    setUp_ = true;
    expired_ = false;
    channel_ = -1;
    char reply[200];
    snprintf(reply, sizeof reply, "Transport: RTP/AVP;multicast;destination=%s;port=%d-%d;ttl=1;ssrc=%08X\r\n",
             kMulticastGroup, port, port + 1, AnnouncedSsrc());
    return Reply(request, "200 OK", reply + SessionHeader(), "");
  }

  // RTP and RTCP as "$" frames on the RTSP connection (RFC 2326 10.12).
  bool SetupInterleaved(const Request& request, const std::string& transport) {
    int rtpChannel = 0, rtcpChannel = 1;
    size_t channels = transport.find("interleaved=");
    if (channels != std::string::npos) {
      int fields = sscanf(transport.c_str() + channels, "interleaved=%d-%d", &rtpChannel, &rtcpChannel);
      if (fields < 1 || rtpChannel < 0 || rtpChannel > 254) return Reply(request, "461 Unsupported Transport", "", "");
      if (fields < 2 || rtcpChannel < 0 || rtcpChannel > 255) rtcpChannel = rtpChannel + 1;
    }
    if (options_.Has(kTcpOnly)) {
      // Cameras that stream only over TCP number their channels themselves
      // whatever was asked; RFC 2326 12.39 lets the reply's interleaved= win.
      rtpChannel = options_.tcpOnlyChannel;
      rtcpChannel = rtpChannel + 1;
    }
    channel_ = rtpChannel;
    rtcpChannel_ = rtcpChannel;
    setUp_ = true;
    expired_ = false;
    char reply[160];
    snprintf(reply, sizeof reply, "Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d;ssrc=%08X\r\n", rtpChannel,
             rtcpChannel, AnnouncedSsrc());
    return Reply(request, "200 OK", reply + SessionHeader(), "");
  }

  bool Play(const Request& request) {
    if (playing_) return Reply(request, "200 OK", SessionHeader() + "Range: npt=now-\r\n", "");
    std::string url = Authority(request.target, localAuthority_) + kStreamPath + "/trackID=1";
    // A camera joined in the middle of its GOP starts on a P-VOP.
    if (!played_ && options_.Has(kJoinMidGop)) pictureIndex_ = 1;
    uint32_t timestamp = TimestampOf(pictureIndex_);
    // The forger does not see this answer: its numbers lie half of each
    // space away from the camera's, so no run can hand it RTP-Info's by
    // chance (a forger with the right ones would have read the connection).
    raceSequence_ = static_cast<uint16_t>(sequence_ + 32768);
    std::string info = "RTP-Info: url=" + url + ";seq=" + std::to_string(sequence_) +
                       ";rtptime=" + std::to_string(timestamp) + "\r\n";
    if (!Reply(request, "200 OK", SessionHeader() + "Range: npt=0.000-\r\n" + info, "")) return false;
    if (options_.Has(kNoRtp)) {
      server_.Log("fault no-rtp: PLAY answered, nothing will be sent");
      return true;
    }
    burst_ = played_ ? 0 : BurstAtPlay();
    played_ = true;
    if (burst_ > 0) server_.Log("PLAY: %d pictures after the first sent at once", burst_);
    playing_ = true;
    stopStreaming_ = false;
    breaks_ = server_.TakeBrokenStream(request.Header("User-Agent"));
    streamer_ = std::thread(&RtspSession::StreamLoop, this);
    return true;
  }

  void StopStreaming() {
    stopStreaming_ = true;
    if (streamer_.joinable()) streamer_.join();
    playing_ = false;
  }

  void CloseSockets() {
    if (sendFd_ >= 0 && sendFd_ != rtpFd_) close(sendFd_);
    if (rtpFd_ >= 0) close(rtpFd_);
    if (rtcpFd_ >= 0) close(rtcpFd_);
    if (decoyFd_ >= 0) close(decoyFd_);
    if (raceFd_ >= 0) close(raceFd_);
    sendFd_ = rtpFd_ = rtcpFd_ = decoyFd_ = raceFd_ = -1;
    channel_ = -1;
  }

  bool Interleaved() const { return channel_ >= 0; }

  // Replies and "$" frames share the connection once RTP goes over it: one
  // writer at a time, so that a frame never lands inside a reply.
  bool SendOnConnection(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    return connection_.Send(bytes);
  }

  void SendFrame(int channel, const Bytes& packet) {
    std::string frame;
    frame.reserve(packet.size() + 4);
    frame += '$';
    frame += static_cast<char>(channel);
    frame += static_cast<char>(packet.size() >> 8);
    frame += static_cast<char>(packet.size() & 0xFF);
    frame.append(reinterpret_cast<const char*>(packet.data()), packet.size());
    SendOnConnection(frame);
  }

  uint32_t TimestampOf(uint64_t picture) const {
    return timestampBase_ + static_cast<uint32_t>(picture * kClockRate / static_cast<uint64_t>(options_.fps));
  }

  void SendDatagram(const Bytes& packet) {
    if (Interleaved())
      SendFrame(channel_, packet);
    else if (!options_.Has(kUdpLost))
      sendto(sendFd_, packet.data(), packet.size(), 0, rtpDestination_.Get(), rtpDestination_.Length());
    ++packetsSent_;
    octetsSent_ += static_cast<uint32_t>(packet.size() - 12);
  }

  // Network faults act here, after numbering: a lost packet leaves a gap in
  // the sequence, as on a real network.
  void SendRtp(Bytes packet) {
    ++packetCount_;
    // TCP carries every byte it is given: loss on the path costs it time,
    // never a packet. Over the RTSP connection nothing is lost.
    if (options_.Has(kRtpLoss) && !Interleaved() &&
        NextRandom(lossState_) % 100 < static_cast<uint32_t>(options_.rtpLossPercent))
      return;
    if (options_.Has(kRtpReorder)) {
      if (!held_.empty()) {
        SendDatagram(packet);
        SendDatagram(held_);
        held_.clear();
        return;
      }
      if (packetCount_ % 9 == 0) {
        held_ = std::move(packet);
        return;
      }
    }
    SendDatagram(packet);
    if (options_.Has(kRtpDuplicate) && packetCount_ % 7 == 0) SendDatagram(packet);
  }

  Bytes RtpPacket(const uint8_t* payload, size_t size, bool marker, uint32_t timestamp) {
    return RtpPacketOf(payload, size, marker, timestamp, ssrc_, sequence_);
  }

  Bytes RtpPacketOf(const uint8_t* payload, size_t size, bool marker, uint32_t timestamp, uint32_t ssrc,
                    uint16_t& sequence) {
    bool extended = options_.Has(kRtpPaddingExtension);
    Bytes packet;
    packet.reserve(size + 32);
    packet.push_back(static_cast<uint8_t>(0x80 | (extended ? 0x30 : 0)));
    packet.push_back(static_cast<uint8_t>((marker && !options_.Has(kRtpNoMarker) ? 0x80 : 0) | kPayloadType));
    packet.push_back(static_cast<uint8_t>(sequence >> 8));
    packet.push_back(static_cast<uint8_t>(sequence));
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<uint8_t>(timestamp >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<uint8_t>(ssrc >> shift));
    if (extended) {  // RFC 3550 5.3.1: profile 0xABAC, one word of data
      const uint8_t extension[] = {0xAB, 0xAC, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF};
      packet.insert(packet.end(), extension, extension + sizeof extension);
    }
    packet.insert(packet.end(), payload, payload + size);
    if (extended) {  // three bytes of padding, the last one counting them
      packet.push_back(0);
      packet.push_back(0);
      packet.push_back(3);
    }
    ++sequence;
    return packet;
  }

  void SendRtcpReport(bool bye) {
    Bytes packet;
    auto word = [&packet](uint32_t value) {
      for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<uint8_t>(value >> shift));
    };
    // Sender report (RFC 3550 6.4.1) with no report blocks.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t ntpSeconds = static_cast<uint64_t>(now.tv_sec) + 2208988800u;
    uint64_t ntpFraction = (static_cast<uint64_t>(now.tv_nsec) << 32) / 1000000000u;
    double elapsed = std::chrono::duration<double>(Clock::now() - streamStart_).count();
    word(0x80C80006);
    word(ssrc_);
    word(static_cast<uint32_t>(ntpSeconds));
    word(static_cast<uint32_t>(ntpFraction));
    word(TimestampOf(firstPicture_ + static_cast<uint64_t>(burst_)) + static_cast<uint32_t>(elapsed * kClockRate));
    word(packetsSent_);
    word(octetsSent_);
    // SDES with CNAME "lvp-camera": a compound packet must carry one (6.1).
    word(0x81CA0005);
    word(ssrc_);
    const uint8_t cname[] = {1, 10, 'l', 'v', 'p', '-', 'c', 'a', 'm', 'e', 'r', 'a', 0, 0, 0, 0};
    packet.insert(packet.end(), cname, cname + sizeof cname);
    if (bye) {
      word(0x81CB0001);
      word(ssrc_);
    }
    if (Interleaved())
      SendFrame(rtcpChannel_, packet);
    else if (!options_.Has(kUdpLost))
      sendto(rtcpFd_, packet.data(), packet.size(), 0, rtcpDestination_.Get(), rtcpDestination_.Length());
  }

  // A stream the SETUP reply did not announce, from another address: a
  // client that takes the first packet from anywhere would show it. Its
  // payload is no picture at all.
  void SendDecoy(uint32_t timestamp) {
    if (decoyFd_ < 0) return;
    Bytes packet = {0x80, static_cast<uint8_t>(0x80 | kPayloadType), static_cast<uint8_t>(decoySequence_ >> 8),
                    static_cast<uint8_t>(decoySequence_)};
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<uint8_t>(timestamp >> shift));
    const uint32_t ssrc = ~ssrc_;
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<uint8_t>(ssrc >> shift));
    packet.insert(packet.end(), 200, 0xA5);
    ++decoySequence_;
    sendto(decoyFd_, packet.data(), packet.size(), 0, rtpDestination_.Get(), rtpDestination_.Length());
  }

  static constexpr uint32_t kRaceTimeOffset = 0x80000000u;

  // What a sender elsewhere that knows the client port and the SSRC sends:
  // the camera's own picture with a user data header (14496-2 6.2.2.1)
  // "lvp-forged" in front of its VOP, so a delivered forgery shows as such.
  void SendForged(const Mpeg4Picture& picture, uint32_t timestamp, size_t maxPayload) {
    if (raceFd_ < 0) return;
    static const uint8_t kMark[] = {0, 0, 1, 0xB2, 'l', 'v', 'p', '-', 'f', 'o', 'r', 'g', 'e', 'd'};
    Bytes forged(picture.bytes.begin(), picture.bytes.begin() + static_cast<std::ptrdiff_t>(picture.vopOffset));
    forged.insert(forged.end(), kMark, kMark + sizeof kMark);
    forged.insert(forged.end(), picture.bytes.begin() + static_cast<std::ptrdiff_t>(picture.vopOffset),
                  picture.bytes.end());
    for (size_t at = 0; at < forged.size(); at += maxPayload) {
      const size_t chunk = std::min(maxPayload, forged.size() - at);
      Bytes packet = RtpPacketOf(forged.data() + at, chunk, at + chunk == forged.size(), timestamp + kRaceTimeOffset,
                                 ssrc_, raceSequence_);
      sendto(raceFd_, packet.data(), packet.size(), 0, rtpDestination_.Get(), rtpDestination_.Length());
    }
  }

  // ssrc= of the SETUP reply: the stream's own, or what a camera that
  // announces it wrong writes (0, or one of an earlier stream of its own).
  uint32_t AnnouncedSsrc() const {
    if (!options_.Has(kWrongSsrc)) return ssrc_;
    return options_.wrongSsrcZero ? 0 : staleSsrc_;
  }

  Bytes AnnouncedConfig() const {
    Bytes config = server_.media.mpeg4Config;
    if (!options_.Has(kConfigSize)) return config;
    std::string error =
        RewriteVolSize(config, options_.width, options_.height, options_.configWidth, options_.configHeight);
    if (!error.empty()) server_.Log("fault config-size: %s", error.c_str());
    return config;
  }

  // Pictures that go out at once after the first at PLAY: a camera with a
  // fast start sends the GOP it buffered since its last intra VOP; GStreamer's
  // server encodes from DESCRIBE on and sends what it queued since then.
  int BurstAtPlay() const {
    if (options_.Has(kFastStart))
      return options_.fastStartPictures >= 0 ? options_.fastStartPictures : options_.intraPeriod - 1;
    if (options_.Has(kBurstAtPlay) && describedAt_ != Clock::time_point()) {
      const double seconds = std::chrono::duration<double>(Clock::now() - describedAt_).count();
      return std::min(static_cast<int>(seconds * options_.fps), 10 * options_.fps);
    }
    return 0;
  }

  void DrainRtcp() {
    if (rtcpFd_ < 0) return;
    uint8_t buffer[2048];
    while (recv(rtcpFd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
      lastActivity_ = Clock::now().time_since_epoch().count();  // receiver reports keep the session alive
  }

  // Ends the session from the camera's side: RTCP BYE, then the connection closes.
  void EndFromCamera() {
    SendRtcpReport(true);
    connection_.Shutdown();
  }

  void StreamLoop() {
    const Media& media = server_.media;
    const auto period = std::chrono::microseconds(1000000 / options_.fps);
    const size_t maxPayload = static_cast<size_t>(options_.mtu) - 12 - (options_.Has(kRtpPaddingExtension) ? 11 : 0);
    // An encoder slow to start: PLAY is answered, the pictures come later.
    streamStart_ = Clock::now() + std::chrono::milliseconds(options_.Has(kFirstRtpLate) ? options_.firstPictureLateMs : 0);
    if (options_.Has(kFirstRtpLate)) server_.Log("fault first-rtp-late: the stream starts %d ms after PLAY", options_.firstPictureLateMs);
    firstPicture_ = pictureIndex_;
    Clock::time_point nextReport = streamStart_;
    const bool breaks = breaks_;
    for (uint64_t sent = 0;; ++sent) {
      // The burst at PLAY goes out at once: those pictures were taken before.
      const uint64_t burst = static_cast<uint64_t>(burst_);
      Clock::time_point due = streamStart_ + period * (sent > burst ? sent - burst : 0);
      // Short steps: PAUSE and TEARDOWN wait for this loop to end, and a
      // camera answers them at once, not at its next picture.
      while (Clock::now() < due) {
        if (stopStreaming_ || server_.Stopping()) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(2)));
      }
      if (stopStreaming_ || server_.Stopping()) return;
      DrainRtcp();
      auto idle = Clock::now() - Clock::time_point(Clock::duration(lastActivity_.load()));
      if (idle > std::chrono::seconds(options_.sessionTimeout)) {
        server_.Log("session %s timed out: no request or receiver report for %d s", sessionId_.c_str(),
                    options_.sessionTimeout);
        expired_ = true;
        return;
      }
      if (Clock::now() >= nextReport) {
        SendRtcpReport(false);
        nextReport += std::chrono::seconds(1);
      }
      if (options_.Has(kStopAfter) && sent == static_cast<uint64_t>(options_.stopAfterPictures)) {
        server_.Log("fault stop-after: ending the session after %llu pictures", static_cast<unsigned long long>(sent));
        EndFromCamera();
        return;
      }
      if (options_.Has(kServerRequests) && sent == 10 &&
          !SendOnConnection("SET_PARAMETER * RTSP/1.0\r\nCSeq: 904\r\nSession: " + sessionId_ + "\r\n\r\n"))
        return;
      if (options_.Has(kSsrcChange) && sent > 0 && sent % (2 * static_cast<uint64_t>(options_.intraPeriod)) == 0) {
        ssrc_ = NextRandom(random_);
        sequence_ = static_cast<uint16_t>(NextRandom(random_));
      }
      const Mpeg4Picture& picture = media.mpeg4Pictures[pictureIndex_ % media.mpeg4Pictures.size()];
      uint32_t timestamp = TimestampOf(pictureIndex_);
      ++pictureIndex_;
      size_t offset = options_.Has(kNoInbandConfig) ? picture.vopOffset : 0;
      const uint8_t* data = picture.bytes.data() + offset;
      size_t size = picture.bytes.size() - offset;
      size_t packets = (size + maxPayload - 1) / maxPayload;
      SendDecoy(timestamp);
      if (raceFd_ >= 0 && !Interleaved()) {
        SendForged(picture, timestamp, maxPayload);
        if (sent == 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      bool drop = (options_.Has(kDropMidPicture) && sent == static_cast<uint64_t>(options_.dropAfterPictures)) ||
                  (breaks && sent == 0);
      size_t limit = drop ? (packets + 1) / 2 : packets;
      if (drop && packets == 1) limit = 1;  // a one-packet picture is cut inside: no marker
      const uint64_t stallAt = static_cast<uint64_t>(options_.stallAfterPictures);
      if (options_.Has(kRtpStall) && sent >= stallAt) {
        // The first packet of the picture after the whole ones, then RTCP only.
        if (sent == stallAt) SendRtp(RtpPacket(data, std::min(maxPayload, size), false, timestamp));
        continue;
      }
      for (size_t i = 0; i < limit; ++i) {
        size_t chunk = std::min(maxPayload, size - i * maxPayload);
        if (drop && packets == 1) chunk = (chunk + 1) / 2;
        SendRtp(RtpPacket(data + i * maxPayload, chunk, i + 1 == packets && !drop, timestamp));
      }
      if (drop) {
        server_.Log("fault drop-mid-picture%s: closing inside picture %llu", breaks ? "-once" : "",
                    static_cast<unsigned long long>(sent));
        connection_.Shutdown();
        return;
      }
    }
  }

  Connection& connection_;
  Server& server_;
  const Options& options_;
  SocketAddress localAddress_;
  std::string localAuthority_;
  std::string sessionId_;
  bool setUp_ = false;
  bool playing_ = false;
  std::atomic<bool> expired_{false};
  int rtpFd_ = -1, rtcpFd_ = -1, sendFd_ = -1, decoyFd_ = -1, raceFd_ = -1;
  int channel_ = -1, rtcpChannel_ = -1;  // interleaved channels, -1 over UDP
  uint16_t decoySequence_ = 0, raceSequence_ = 0;
  uint32_t staleSsrc_ = 0;
  Clock::time_point describedAt_;
  bool played_ = false;
  bool breaks_ = false;  // drop-mid-picture-once: this PLAY's stream is one that breaks
  int burst_ = 0;  // pictures after the first sent at once at the last PLAY
  std::mutex sendMutex_;
  int clientAnswers_ = 0;  // answers to our own requests (server-requests)
  SocketAddress rtpDestination_, rtcpDestination_;
  std::thread streamer_;
  std::atomic<bool> stopStreaming_{false};
  std::atomic<Clock::rep> lastActivity_{0};
  // Owned by the streaming thread while it runs, by the connection otherwise.
  uint32_t random_ = 1, lossState_ = 1;
  uint32_t ssrc_ = 0;
  uint16_t sequence_ = 0;
  uint32_t timestampBase_ = 0;
  uint64_t pictureIndex_ = 0, firstPicture_ = 0, packetCount_ = 0;
  uint32_t packetsSent_ = 0, octetsSent_ = 0;
  Bytes held_;
  Clock::time_point streamStart_;
};

}  // namespace

void ServeRtsp(Connection& connection, Request& request) {
  RtspSession session(connection);
  session.Run(request);
}

}  // namespace camera
