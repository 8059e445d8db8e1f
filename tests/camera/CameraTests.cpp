// The simulated camera seen from a client: a real process on loopback, real
// sockets, so these tests also show the commands and exchanges that work.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component/media/video/Mpeg4Video.h"

// Starts a camera program as a child process for each test and talks to it over HTTP, RTSP, RTP
// and an HTTP tunnel, checking answers, pictures and deliberately injected faults. CameraProcess
// learns the port from the child's first output line, Client then speaks the text protocols over
// TCP, and UdpReceiver takes the RTP that a SETUP directs to its port. The RTSP helpers must run
// in protocol order: a reply body has to be read before the next head, SETUP yields the session
// id, and PLAY needs that id. Small parsers for headers, JPEG segments, RTP packets and MPEG-4
// start codes turn the bytes into values the tests compare.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// One lvp-camera process on 127.0.0.1 with a port of its choosing.
class CameraProcess {
 public:
  explicit CameraProcess(std::vector<std::string> extra) {
    // The port option 0 lets the system choose, so tests running side by side do not collide.
    // Extra options are appended after these, and the test that passes its own "--max-seconds 1"
    // counts on the later value taking over from the 60 here.
    std::vector<std::string> args = {LVP_CAMERA_PATH, "--address", "127.0.0.1", "--port", "0",
                                     "--max-seconds", "60", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    // These pointers lead into the strings of args, so args must not change between here and the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes descriptor 1, so what it prints on standard output
    // arrives at the read end here.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // posix_spawn returns an error number instead of setting -1 itself. A pid_ of -1 tells the
    // destructor that there is nothing to stop.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end. Otherwise a child that dies before
    // printing would never produce end of file, and the loop below would wait out its 20 seconds.
    close(out[1]);
    std::string line;
    pollfd readable{out[0], POLLIN, 0};
    // Reads byte by byte so that it stops exactly at the newline. The 20 seconds apply to each
    // wait, not to the whole line, and end of file or an error leaves whatever came so far in
    // line.
    while (line.find('\n') == std::string::npos && poll(&readable, 1, 20000) > 0) {
      char c;
      if (read(out[0], &c, 1) != 1) break;
      line += c;
    }
    close(out[0]);
    listening_ = line;
    char address[64];
    if (sscanf(line.c_str(), "listening %63s %d", address, &port_) != 2) port_ = 0;
  }
  // Asks with SIGTERM first, and after 10 seconds without an exit uses SIGKILL. The check for a
  // positive pid_ matters because kill with -1 would signal every process this user may signal. If
  // WaitExit has already collected the child, the last waitpid simply fails; after SIGKILL it is
  // what removes the zombie.
  ~CameraProcess() {
    if (pid_ > 0 && !Exited()) {
      kill(pid_, SIGTERM);
      WaitExit(std::chrono::seconds(10));
      if (!Exited()) kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  const std::string& listening() const { return listening_; }
  pid_t pid() const { return pid_; }
  // True when the process ended within the time, with its exit status.
  bool WaitExit(std::chrono::seconds limit, int* status = nullptr) {
    // Polls every 20 ms without blocking, so the limit holds even if the process hangs. A
    // successful call also reaps the child, so it can succeed only once per process; on a timeout
    // *status keeps its old value.
    for (auto end = Clock::now() + limit; Clock::now() < end;) {
      int s = 0;
      if (waitpid(pid_, &s, WNOHANG) == pid_) {
        exited_ = true;
        if (status) *status = s;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Reports only what WaitExit has seen. A process that ended unobserved still counts as running
  // here, but its pid stays reserved until it is reaped.
  bool Exited() const { return exited_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool exited_ = false;
  std::string listening_;
};

// A blocking client socket with a receive timeout, so no test can hang.
class Client {
 public:
  // A failed connect is only recorded in connected_. Tests that do not look at it notice through
  // the first send or read.
  explicit Client(int port, int timeoutSeconds = 5) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{timeoutSeconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
  // otherwise end the whole test program. The ASSERT leaves only this function; the calling test
  // goes on with the failure recorded.
  void Send(const std::string& text) { ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size()); }
  // Reads up to and including "\r\n\r\n"; empty when the camera closes first.
  std::string ReadHead() {
    for (;;) {
      // One receive may bring the head together with the start of the body. Only the head is taken
      // out, and the rest stays in buffer_ for the next ReadHead, ReadBytes or ReadLine.
      size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);
        return head;
      }
      if (!Fill()) return {};
    }
  }
  // Gives exactly count bytes or an empty string, never a shorter piece. On failure the bytes
  // received so far stay in buffer_. A count of 0 returns at once without touching the socket.
  std::string ReadBytes(size_t count) {
    while (buffer_.size() < count)
      if (!Fill()) return {};
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }
  // Returns the line without its CRLF. An empty line and a failed read both come back as an empty
  // string.
  std::string ReadLine() {
    for (;;) {
      size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      if (!Fill()) return {};
    }
  }
  // Whether the camera closed (or reset) the connection, with nothing sent.
  bool ClosedWithoutData() {
    char c;
    // Reads the socket directly and bypasses buffer_, so the answer is meaningful only on a
    // connection from which nothing was read before. A receive timeout is an error other than
    // ECONNRESET and yields false: the camera is silent but still connected.
    ssize_t got = recv(fd_, &c, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

 private:
  // Zero means the peer closed, a negative value an error or an expired timeout. The callers treat
  // them alike and give up.
  bool Fill() {
    char chunk[8192];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  // Bytes received but not yet handed out. The read methods take from the front and Fill appends
  // at the end, so they can be mixed freely on one connection.
  std::string buffer_;
};

// Finds a header regardless of case and returns its value in the original case, or an empty string
// if it is absent. The search runs on lower-case copies, whose offsets match the original because
// each character maps to one character. The CRLF before the name keeps it from matching the tail
// of a longer name, so the text must have a line, or at least a CRLF, before the first header.
std::string HeaderValue(const std::string& head, const std::string& name) {
  std::string lowerHead = head, lowerName = "\r\n" + name + ":";
  for (auto& c : lowerHead) c = static_cast<char>(tolower(c));
  for (auto& c : lowerName) c = static_cast<char>(tolower(c));
  size_t at = lowerHead.find(lowerName);
  if (at == std::string::npos) return {};
  size_t start = head.find_first_not_of(' ', at + lowerName.size());
  return head.substr(start, head.find("\r\n", start) - start);
}

// The first word, "HTTP/1.1" or "RTSP/1.0", is skipped and not counted, so one conversion means a
// status was found. An empty head from a failed read gives 0, which no expected status equals.
int StatusOf(const std::string& head) {
  int status = 0;
  return sscanf(head.c_str(), "%*s %d", &status) == 1 ? status : 0;
}

// The digits are lower case because Digest authentication hashes this text again, and upper-case
// digits would give another result. Each byte takes two digits, and the third element of hex holds
// the terminating zero.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < length; ++i) {
    snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// Works only for quoted parameters. For nonce="abc" it skips the 5 letters of the name plus the 2
// characters =" and returns everything up to the next quote. A missing parameter gives an empty
// string.
std::string ChallengeParam(const std::string& challenge, const std::string& name) {
  size_t at = challenge.find(name + "=\"");
  if (at == std::string::npos) return {};
  at += name.size() + 2;
  return challenge.substr(at, challenge.find('"', at) - at);
}

// Authorization header value answering a Digest challenge (RFC 7616, qop=auth).
std::string DigestAnswer(const std::string& challenge, const std::string& method, const std::string& uri,
                         const std::string& user, const std::string& password) {
  // The realm and nonce must be those of the challenge being answered, since both go into the hash
  // and are also sent back in clear.
  std::string realm = ChallengeParam(challenge, "realm"), nonce = ChallengeParam(challenge, "nonce");
  std::string ha1 = Md5Hex(user + ":" + realm + ":" + password), ha2 = Md5Hex(method + ":" + uri);
  // The count 00000001 and the client nonce hashed here must be the same as those sent below, or
  // the camera computes another response. A count of 1 fits because the tests answer each
  // challenge only once.
  std::string response = Md5Hex(ha1 + ":" + nonce + ":00000001:0a4f113b:auth:" + ha2);
  return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
         "\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", response=\"" + response + "\", opaque=\"" +
         ChallengeParam(challenge, "opaque") + "\", algorithm=MD5";
}

// Base64 turns every 3 bytes into 4 characters and EVP_EncodeBlock adds a zero byte, so the 256
// bytes of out hold at most 189 bytes of plain text. "alice:s3cret" has 12 bytes and becomes 16
// characters.
std::string BasicAnswer(const std::string& user, const std::string& password) {
  std::string plain = user + ":" + password;
  unsigned char out[256];
  int length = EVP_EncodeBlock(out, reinterpret_cast<const unsigned char*>(plain.data()), (int)plain.size());
  return "Basic " + std::string(reinterpret_cast<char*>(out), static_cast<size_t>(length));
}

// Picture size from a JPEG's SOF0 segment, walking segments by their lengths.
bool JpegSize(const std::string& jpeg, int& width, int& height) {
  // Starts behind the two-byte start marker. The bound keeps the reads up to i + 8 inside the
  // data, and running out of segments without a SOF0 returns false.
  for (size_t i = 2; i + 9 < jpeg.size();) {
    if (static_cast<uint8_t>(jpeg[i]) != 0xFF) return false;
    uint8_t marker = static_cast<uint8_t>(jpeg[i + 1]);
    size_t length = (static_cast<uint8_t>(jpeg[i + 2]) << 8) | static_cast<uint8_t>(jpeg[i + 3]);
    if (marker == 0xC0) {
      // After the marker come two length bytes and one precision byte, then height before width. A
      // 640x480 picture has 01 E0 02 80 here: 1*256 + 224 = 480 and 2*256 + 128 = 640.
      height = (static_cast<uint8_t>(jpeg[i + 5]) << 8) | static_cast<uint8_t>(jpeg[i + 6]);
      width = (static_cast<uint8_t>(jpeg[i + 7]) << 8) | static_cast<uint8_t>(jpeg[i + 8]);
      return true;
    }
    // The stored length includes its own two bytes but not the two of the marker, hence the extra
    // 2.
    i += 2 + length;
  }
  return false;
}

// Checks only the start marker FF D8 and the end marker FF D9, not what lies between. The size
// test comes first so that size() - 2 cannot wrap, and it makes the empty string of a failed read
// count as not whole.
bool WholeJpeg(const std::string& data) {
  return data.size() > 4 && data.compare(0, 2, "\xFF\xD8") == 0 && data.compare(data.size() - 2, 2, "\xFF\xD9") == 0;
}

// Without an authorization the header is left out entirely, which is how the tests provoke a
// challenge.
std::string HttpGet(const std::string& authorization = "") {
  std::string request = "GET /mjpg/1/video.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  return request + "\r\n";
}

// Reads one part of a multipart stream with Content-Length; empty on failure.
std::string ReadPart(Client& client, const std::string& delimiter) {
  std::string line;
  // At most three lines are tried. The first part has no CRLF before its delimiter, while later
  // ones do, because ReadBytes below stops at the end of the picture.
  for (int i = 0; i < 3 && line.empty(); ++i) line = client.ReadLine();  // CRLF closing the previous part
  if (line != delimiter) return {};
  std::string head = client.ReadHead();
  // A part's head has no status line, so a CRLF is put in front to let HeaderValue find the first
  // header too.
  if (HeaderValue("\r\n" + head, "Content-Type") != "image/jpeg") return {};
  return client.ReadBytes(std::stoul(HeaderValue("\r\n" + head, "Content-Length")));
}

TEST(Camera, PrintsListeningLineAndStopsOnSigterm) {
  CameraProcess camera({});
  ASSERT_GT(camera.port(), 0) << "first line: " << camera.listening();
  EXPECT_EQ(camera.listening(), "listening 127.0.0.1 " + std::to_string(camera.port()) + "\n");
  kill(camera.pid(), SIGTERM);
  int status = -1;
  ASSERT_TRUE(camera.WaitExit(std::chrono::seconds(10), &status));
  // A process killed by the signal itself would not satisfy WIFEXITED, so this proves that the
  // camera handled SIGTERM and returned 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(Camera, StopsAfterMaxSecondsWithAClientStillStreaming) {
  CameraProcess camera({"--max-seconds", "1"});
  ASSERT_GT(camera.port(), 0);
  Client client(camera.port());
  client.Send(HttpGet());
  // Waiting for the head makes sure the stream has been accepted before the time runs out. The
  // client stays connected until the end of the test.
  EXPECT_EQ(StatusOf(client.ReadHead()), 200);
  int status = -1;
  ASSERT_TRUE(camera.WaitExit(std::chrono::seconds(10), &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

struct SizeCase {
  std::vector<std::string> args;
  int width, height;
};

TEST(Camera, MjpegStreamCarriesWholeJpegsOfTheRequestedSize) {
  // Without options the camera is expected to send 640x480. The second case differs from it in
  // both dimensions, so ignoring the option would show.
  const SizeCase cases[] = {{{}, 640, 480}, {{"--size", "176x144"}, 176, 144}};
  for (const auto& c : cases) {
    CameraProcess camera(c.args);
    ASSERT_GT(camera.port(), 0);
    Client client(camera.port());
    client.Send(HttpGet());
    std::string head = client.ReadHead();
    ASSERT_EQ(StatusOf(head), 200) << head;
    ASSERT_EQ(HeaderValue(head, "Content-Type"), "multipart/x-mixed-replace; boundary=myboundary");
    std::string previous;
    for (int i = 0; i < 3; ++i) {
      // On the wire the delimiter is the boundary from the Content-Type with two dashes in front.
      std::string jpeg = ReadPart(client, "--myboundary");
      ASSERT_TRUE(WholeJpeg(jpeg)) << "part " << i << ", " << jpeg.size() << " bytes";
      int width = 0, height = 0;
      ASSERT_TRUE(JpegSize(jpeg, width, height));
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
      // previous is empty for the first part, so the comparison only starts to say something with
      // the second.
      EXPECT_NE(jpeg, previous) << "pictures should differ from one to the next";
      previous = jpeg;
    }
  }
}

TEST(Camera, UnknownPathIs404) {
  CameraProcess camera({});
  Client client(camera.port());
  client.Send("GET /axis-cgi/mjpg/video.cgi HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusOf(client.ReadHead()), 404);
}

// RTSP request with CSeq and optional extra header lines (CRLF ended).
std::string Rtsp(const std::string& method, const std::string& url, int cseq, const std::string& extra = "") {
  // The blank line that ends the request is added here, so extra must consist of complete lines.
  // Without its own CRLF the last header would run into that ending and the camera would keep
  // waiting.
  return method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nUser-Agent: camera_tests\r\n" +
         extra + "\r\n";
}

// The fields of the fixed RTP header in host byte order. The payload begins behind the 12 header
// bytes.
struct RtpPacket {
  uint16_t sequence;
  uint32_t timestamp, ssrc;
  bool marker;
  uint8_t payloadType;
  std::string payload;
};

// The RTP port of a client_port pair, with the RTCP port above it bound too,
// as a client binds them: the camera sends its sender reports to port + 1,
// and a port + 1 left free may be another test's RTP port, where such a
// report (its second byte has the marker bit set) would pass for a picture.
class UdpReceiver {
 public:
  UdpReceiver() {
    // The system picks a free port for RTP and the next number is then tried for RTCP. If 40000 is
    // given but 40001 is taken, the pair is dropped and another port drawn, up to 200 times. Port
    // 65535 has no successor and is skipped.
    for (int attempt = 0; attempt < 200 && rtcpFd_ < 0; ++attempt) {
      // Closing happens at the start of the next try, so the successful attempt keeps both sockets
      // open.
      if (fd_ >= 0) close(fd_);
      fd_ = BoundSocket(0);
      sockaddr_in address{};
      socklen_t length = sizeof address;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
      port_ = ntohs(address.sin_port);
      if (port_ < 65535) rtcpFd_ = BoundSocket(port_ + 1);
    }
    // Three seconds without a packet make Receive return false. Tests use this both to detect
    // missing RTP and to recognise that a stream has ended.
    timeval timeout{3, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~UdpReceiver() {
    close(fd_);
    if (rtcpFd_ >= 0) close(rtcpFd_);
  }
  int port() const { return port_; }
  // Returns false on a timeout and also for a datagram shorter than the 12-byte header. It takes
  // the payload from byte 12 on, so it expects packets without contributing sources or header
  // extension.
  bool Receive(RtpPacket& packet, sockaddr_in* from = nullptr) {
    uint8_t data[65536];
    sockaddr_in source{};
    socklen_t length = sizeof source;
    ssize_t got = recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&source), &length);
    if (got < 12) return false;
    if (from) *from = source;
    // Byte 1 holds the marker in its top bit and the payload type in the other seven: 0xE0 is type
    // 96 with the marker set, 0x60 the same type without it.
    packet.marker = data[1] & 0x80;
    packet.payloadType = data[1] & 0x7F;
    packet.sequence = static_cast<uint16_t>((data[2] << 8) | data[3]);
    // The top byte is widened to unsigned first. As a plain int, a value of 0x80 or more shifted
    // by 24 would go beyond the range of int.
    packet.timestamp = (uint32_t(data[4]) << 24) | (data[5] << 16) | (data[6] << 8) | data[7];
    packet.ssrc = (uint32_t(data[8]) << 24) | (data[9] << 16) | (data[10] << 8) | data[11];
    packet.payload.assign(reinterpret_cast<char*>(data) + 12, static_cast<size_t>(got) - 12);
    return true;
  }

 private:
  // Port 0 leaves the choice to the system. A port already in use makes bind fail and returns -1,
  // with the descriptor closed again.
  static int BoundSocket(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
  }

  int fd_ = -1;
  // Never read from; holding it open is what keeps the port reserved.
  int rtcpFd_ = -1;
  int port_ = 0;
};

// Runs OPTIONS, DESCRIBE, SETUP and PLAY; returns the SDP.
std::string StartRtsp(Client& client, int port, int clientPort, std::string* session = nullptr) {
  // The checks in this helper are EXPECTs because gtest's ASSERT macros can only return from void
  // functions. After a failure the exchange therefore carries on.
  std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/mpeg4/1/media.amp";
  client.Send(Rtsp("OPTIONS", url, 1));
  std::string head = client.ReadHead();
  EXPECT_EQ(StatusOf(head), 200) << head;
  EXPECT_NE(HeaderValue(head, "Public").find("GET_PARAMETER"), std::string::npos);
  client.Send(Rtsp("DESCRIBE", url, 2, "Accept: application/sdp\r\n"));
  head = client.ReadHead();
  EXPECT_EQ(StatusOf(head), 200) << head;
  EXPECT_EQ(HeaderValue(head, "CSeq"), "2");
  std::string base = HeaderValue(head, "Content-Base");
  EXPECT_EQ(base, url + "/");
  // The body must be taken out of the buffer here, or the SDP text would stand in front of the
  // answer to SETUP.
  std::string sdp = client.ReadBytes(std::stoul(HeaderValue(head, "Content-Length")));
  // The base ends in a slash, so adding the track name gives ".../media.amp/trackID=1". The client
  // ports must be bound already, since packets may arrive as soon as PLAY is answered.
  client.Send(Rtsp("SETUP", base + "trackID=1", 3,
                   "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientPort) + "-" +
                       std::to_string(clientPort + 1) + "\r\n"));
  head = client.ReadHead();
  EXPECT_EQ(StatusOf(head), 200) << head;
  EXPECT_NE(HeaderValue(head, "Transport").find("server_port="), std::string::npos) << head;
  std::string id = HeaderValue(head, "Session");
  EXPECT_NE(id.find(";timeout="), std::string::npos) << id;
  // The header reads "id;timeout=seconds", but later requests must carry only the part before the
  // semicolon.
  id = id.substr(0, id.find(';'));
  if (session) *session = id;
  client.Send(Rtsp("PLAY", base, 4, "Session: " + id + "\r\nRange: npt=0.000-\r\n"));
  head = client.ReadHead();
  EXPECT_EQ(StatusOf(head), 200) << head;
  EXPECT_NE(HeaderValue(head, "RTP-Info").find("seq="), std::string::npos) << head;
  return sdp;
}

TEST(Camera, RtspPlaySendsMpeg4PicturesOverRtpToTheClientPort) {
  CameraProcess camera({});
  ASSERT_GT(camera.port(), 0);
  Client client(camera.port());
  UdpReceiver rtp;
  std::string session;
  std::string sdp = StartRtsp(client, camera.port(), rtp.port(), &session);
  EXPECT_NE(sdp.find("m=video 0 RTP/AVP 96\r\n"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=rtpmap:96 MP4V-ES/90000\r\n"), std::string::npos) << sdp;
  size_t config = sdp.find("config=");
  ASSERT_NE(config, std::string::npos) << sdp;
  // The 7 is the length of "config=". The value ends at the next semicolon or at the end of the
  // line, whichever comes first.
  std::string hex = sdp.substr(config + 7, sdp.find_first_of(";\r", config) - config - 7);
  EXPECT_EQ(hex.substr(0, 8), "000001B0") << "config starts with the VOS header";
  EXPECT_NE(hex.find("00000120"), std::string::npos) << "config holds a VOL header";

  // Two whole pictures: same timestamp within, consecutive sequence numbers,
  // 3600 ticks apart at 25/s, the first one an I-VOP with its headers in band.
  std::vector<std::string> pictures(1);
  std::vector<uint32_t> timestamps;
  RtpPacket packet{};
  int expectedSequence = -1;
  while (pictures.size() <= 2) {
    ASSERT_TRUE(rtp.Receive(packet)) << "no RTP within 3 s";
    EXPECT_EQ(packet.payloadType, 96);
    // The 12 header bytes are added back, so the limit applies to the whole RTP packet.
    EXPECT_LE(packet.payload.size() + 12, 1400u);
    if (expectedSequence >= 0) EXPECT_EQ(packet.sequence, expectedSequence);
    // Sequence numbers have 16 bits: after 65535 the next expected one is 0. The starting value -1
    // skips the check for the first packet, whose number is not known beforehand.
    expectedSequence = (packet.sequence + 1) & 0xFFFF;
    // Only the first packet of a picture records a timestamp; the remaining ones are compared with
    // it.
    if (pictures.back().empty()) timestamps.push_back(packet.timestamp);
    EXPECT_EQ(packet.timestamp, timestamps.back());
    pictures.back() += packet.payload;
    if (packet.marker) pictures.emplace_back();
  }
  // The length is given explicitly because the text starts with zero bytes, and a string built
  // without it would be empty.
  EXPECT_EQ(pictures[0].substr(0, 4), std::string("\0\0\1\xB0", 4));
  size_t vop = pictures[0].find(std::string("\0\0\1\xB6", 4));
  ASSERT_NE(vop, std::string::npos);
  // The two bits after the VOP start code give the coding type, and 0 means intra. A decoder
  // joining here needs no earlier picture.
  EXPECT_EQ(static_cast<uint8_t>(pictures[0][vop + 4]) >> 6, 0) << "first VOP is intra";
  // The second picture begins directly with its VOP, so the headers are not repeated in front of
  // every picture.
  EXPECT_EQ(pictures[1].substr(0, 4), std::string("\0\0\1\xB6", 4));
  EXPECT_EQ(timestamps[1] - timestamps[0], 3600u);

  client.Send(Rtsp("GET_PARAMETER", "rtsp://127.0.0.1/mpeg4/1/media.amp/", 5, "Session: " + session + "\r\n"));
  EXPECT_EQ(StatusOf(client.ReadHead()), 200);
  client.Send(Rtsp("TEARDOWN", "rtsp://127.0.0.1/mpeg4/1/media.amp/", 6, "Session: " + session + "\r\n"));
  EXPECT_EQ(StatusOf(client.ReadHead()), 200);
  // The same id was valid two requests earlier, so 454, session not found, shows that TEARDOWN
  // removed it.
  client.Send(Rtsp("PLAY", "rtsp://127.0.0.1/mpeg4/1/media.amp/", 7, "Session: " + session + "\r\n"));
  EXPECT_EQ(StatusOf(client.ReadHead()), 454) << "session ended by TEARDOWN";
}

// The component's keep-alive is tested against this: without requests or
// receiver reports the session ends after its timeout; GET_PARAMETER keeps it.
TEST(Camera, RtspSessionLivesOnKeepAliveAndEndsAfterItsTimeout) {
  CameraProcess camera({"--session-timeout", "2"});
  Client client(camera.port());
  UdpReceiver rtp;
  std::string session;
  StartRtsp(client, camera.port(), rtp.port(), &session);
  RtpPacket packet{};
  // 3.5 seconds is well past the 2-second timeout, so the stream can last this long only if the
  // requests renew the session.
  auto keepAliveUntil = Clock::now() + std::chrono::milliseconds(3500);
  for (int cseq = 10; Clock::now() < keepAliveUntil; ++cseq) {
    client.Send(Rtsp("GET_PARAMETER", "rtsp://127.0.0.1/mpeg4/1/media.amp/", cseq, "Session: " + session + "\r\n"));
    ASSERT_EQ(StatusOf(client.ReadHead()), 200);
    // Receives for half a second between requests, which paces the keep-alive and also empties the
    // socket, so that old packets do not pile up and blur the end of the stream later.
    for (auto next = Clock::now() + std::chrono::milliseconds(500); Clock::now() < next;)
      ASSERT_TRUE(rtp.Receive(packet)) << "RTP stopped while the session was kept alive";
  }
  auto silentFrom = Clock::now();
  // Normally ends when Receive has waited 3 seconds in vain. The 10 seconds stop the loop if the
  // camera never falls silent.
  while (rtp.Receive(packet) && Clock::now() - silentFrom < std::chrono::seconds(10)) {
  }
  // About 2 seconds of session timeout plus the 3 seconds of the last Receive make 5, which leaves
  // one second of slack below the bound.
  EXPECT_LT(Clock::now() - silentFrom, std::chrono::seconds(6)) << "RTP went on after the session timeout";
  client.Send(Rtsp("GET_PARAMETER", "rtsp://127.0.0.1/mpeg4/1/media.amp/", 99, "Session: " + session + "\r\n"));
  EXPECT_EQ(StatusOf(client.ReadHead()), 454);
}

// One login attempt: the camera's authentication mode, the password offered and the status wanted
// for the second request. The first request carries no credentials and must always get 401.
struct AuthCase {
  const char* name;
  const char* mode;
  const char* password;  // what the client sends
  int expected;
};

TEST(Camera, AuthenticationChallengesAndAcceptsOnlyTheRightCredentials) {
  const AuthCase cases[] = {
      {"digest, right", "digest", "s3cret", 200}, {"digest, wrong", "digest", "guess", 401},
      {"basic, right", "basic", "s3cret", 200},   {"basic, wrong", "basic", "guess", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CameraProcess camera({"--auth", c.mode, "--user", "alice", "--password", "s3cret"});
    ASSERT_GT(camera.port(), 0);
    for (bool rtsp : {false, true}) {
      SCOPED_TRACE(rtsp ? "RTSP DESCRIBE" : "HTTP GET");
      Client client(camera.port());
      std::string url = "rtsp://127.0.0.1:" + std::to_string(camera.port()) + "/mpeg4/1/media.amp";
      // Builds the same request for either protocol, so the challenge and the answer are tested by
      // one sequence of steps.
      auto request = [&](int cseq, const std::string& authorization) {
        std::string extra = authorization.empty() ? "" : "Authorization: " + authorization + "\r\n";
        return rtsp ? Rtsp("DESCRIBE", url, cseq, extra) : HttpGet(authorization);
      };
      client.Send(request(1, ""));
      std::string head = client.ReadHead();
      ASSERT_EQ(StatusOf(head), 401) << head;
      std::string challenge = HeaderValue(head, "WWW-Authenticate");
      std::string answer;
      if (std::string(c.mode) == "digest") {
        // rfind with position 0 can match only at the very beginning, so this checks the prefix.
        ASSERT_EQ(challenge.rfind("Digest ", 0), 0u) << challenge;
        EXPECT_NE(challenge.find("qop=\"auth\""), std::string::npos) << challenge;
        // Method and URI are part of the hash and must equal those in the request line: the full
        // URL for RTSP, only the path for HTTP.
        answer = DigestAnswer(challenge, rtsp ? "DESCRIBE" : "GET", rtsp ? url : "/mjpg/1/video.mjpg", "alice",
                              c.password);
      } else {
        ASSERT_EQ(challenge, "Basic realm=\"lvp-camera\"");
        answer = BasicAnswer("alice", c.password);
      }
      // The 401's body has to be consumed before the next head is read on this connection. A
      // missing length counts as 0, because std::stoul throws on an empty string.
      client.ReadBytes(std::stoul(HeaderValue(head, "Content-Length").empty() ? "0" : HeaderValue(head, "Content-Length")));
      client.Send(request(2, answer));  // on the same connection, as clients do
      head = client.ReadHead();
      EXPECT_EQ(StatusOf(head), c.expected) << head;
    }
  }
}

TEST(Camera, StaleNonceIsAnsweredWithAFreshChallenge) {
  CameraProcess camera({"--auth", "digest", "--user", "alice", "--password", "s3cret", "--fault=stale-nonce"});
  Client client(camera.port());
  client.Send(HttpGet());
  std::string head = client.ReadHead();
  ASSERT_EQ(StatusOf(head), 401) << head;
  client.ReadBytes(std::stoul(HeaderValue(head, "Content-Length")));
  std::string first = HeaderValue(head, "WWW-Authenticate");
  // The credentials are right, yet the fault makes the camera refuse them once. The client must
  // compute a new answer from the second challenge; repeating the first would use the old nonce.
  client.Send(HttpGet(DigestAnswer(first, "GET", "/mjpg/1/video.mjpg", "alice", "s3cret")));
  head = client.ReadHead();
  ASSERT_EQ(StatusOf(head), 401) << head;
  client.ReadBytes(std::stoul(HeaderValue(head, "Content-Length")));
  std::string second = HeaderValue(head, "WWW-Authenticate");
  // Here stale stands without quotes, so it is searched as text and not through ChallengeParam.
  EXPECT_NE(second.find("stale=true"), std::string::npos) << second;
  EXPECT_NE(ChallengeParam(second, "nonce"), ChallengeParam(first, "nonce"));
  client.Send(HttpGet(DigestAnswer(second, "GET", "/mjpg/1/video.mjpg", "alice", "s3cret")));
  EXPECT_EQ(StatusOf(client.ReadHead()), 200);
}

TEST(Camera, ConnectionFaults) {
  {
    CameraProcess camera({"--fault=refuse-after-accept"});
    Client client(camera.port());
    ASSERT_TRUE(client.connected());
    // The connection is accepted before it is dropped, so connect succeeds and the failure shows
    // only on reading.
    EXPECT_TRUE(client.ClosedWithoutData());
  }
  {
    CameraProcess camera({"--fault=401-forever", "--auth", "basic", "--user", "alice", "--password", "s3cret"});
    Client client(camera.port());
    // The right credentials are sent at once, so the 401 can only come from the fault.
    client.Send(HttpGet(BasicAnswer("alice", "s3cret")));
    EXPECT_EQ(StatusOf(client.ReadHead()), 401);
  }
  {
    CameraProcess camera({"--fault=silent-after-headers"});
    // Silence is the expected result here, so a timeout of 1 second replaces the usual 5 to
    // shorten the wait.
    Client client(camera.port(), 1);
    client.Send(HttpGet());
    EXPECT_EQ(StatusOf(client.ReadHead()), 200);
    EXPECT_EQ(client.ReadBytes(1), "") << "nothing after the head (1 s receive timeout)";
  }
}

TEST(Camera, ChunkedStreamDecodesToTheSameMultipartStream) {
  CameraProcess camera({"--fault=chunked"});
  Client client(camera.port());
  client.Send(HttpGet());
  std::string head = client.ReadHead();
  ASSERT_EQ(HeaderValue(head, "Transfer-Encoding"), "chunked") << head;
  std::string body;
  // Collects at least 100000 bytes so that the first part lies completely in body, however the
  // chunks cut it.
  while (body.size() < 100000) {
    // Each chunk starts with its size in hexadecimal on a line of its own: "1f4" announces 500
    // bytes. Size 0 would mark the end of the stream, which must not come while the camera is
    // sending.
    size_t size = std::stoul(client.ReadLine(), nullptr, 16);
    ASSERT_GT(size, 0u);
    body += client.ReadBytes(size);
    // Takes the CRLF behind the chunk's data. Left in place, it would be read as the next size
    // line.
    ASSERT_EQ(client.ReadLine(), "");
  }
  size_t start = body.find("\r\n\r\n") + 4;
  // Cutting at the first CRLF drops the delimiter line but keeps the line break that HeaderValue
  // needs before the first header.
  size_t length = std::stoul(HeaderValue(body.substr(body.find("\r\n")), "Content-Length"));
  EXPECT_EQ(body.compare(0, 14, "--myboundary\r\n"), 0);
  EXPECT_TRUE(WholeJpeg(body.substr(start, length)));
}

TEST(Camera, RtpLossLeavesSequenceGaps) {
  CameraProcess camera({"--fault=rtp-loss=30%", "--size", "1280x720"});
  Client client(camera.port());
  UdpReceiver rtp;
  StartRtsp(client, camera.port(), rtp.port());
  int gaps = 0, received = 0, last = -1;
  RtpPacket packet{};
  while (received < 60 && rtp.Receive(packet)) {
    // Several packets lost in a row count as one gap, and the mask keeps the step from 65535 to 0
    // from counting as one.
    if (last >= 0 && packet.sequence != ((last + 1) & 0xFFFF)) ++gaps;
    last = packet.sequence;
    ++received;
  }
  EXPECT_EQ(received, 60);
  // With 30% loss, roughly 0.3 * 59 or about 18 of the received packets should follow a gap. The
  // bound of 5 lies far enough below to allow for chance.
  EXPECT_GT(gaps, 5);
}

TEST(Camera, RtpWrongSourceComesFromAnotherLoopbackAddress) {
  CameraProcess camera({"--fault=rtp-wrong-source"});
  Client client(camera.port());
  UdpReceiver rtp;
  StartRtsp(client, camera.port(), rtp.port());
  RtpPacket packet{};
  sockaddr_in from{};
  ASSERT_TRUE(rtp.Receive(packet, &from));
  char address[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
  EXPECT_STREQ(address, "127.0.0.2");
}

// Up to SETUP over a transport of the caller's; returns the SETUP answer's
// head, with the control URL for PLAY in `base`.
std::string SetupRtsp(Client& client, int port, const std::string& transport, std::string& base) {
  // Uses CSeq 1 and 2, so callers continue with 3. The SETUP status is not checked here because
  // some callers expect a refusal.
  std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/mpeg4/1/media.amp";
  client.Send(Rtsp("DESCRIBE", url, 1, "Accept: application/sdp\r\n"));
  std::string head = client.ReadHead();
  base = HeaderValue(head, "Content-Base");
  client.ReadBytes(std::stoul(HeaderValue(head, "Content-Length")));
  client.Send(Rtsp("SETUP", base + "trackID=1", 2, "Transport: " + transport + "\r\n"));
  return client.ReadHead();
}

// RTP over the RTSP connection: a SETUP over TCP is answered with its
// channels, and PLAY's answer is followed by "$" frames of RTP on them. A
// TCP-only camera refuses UDP and numbers the channels itself.
TEST(Camera, InterleavedRtpFollowsThePlayAnswerOnTheConnection) {
  const struct {
    const char* fault;
    bool refusesUdp;
    int rtpChannel;  // as the reply names it; RTCP on the next
  } cases[] = {
      {"", false, 2},
      {"--fault=refuse-udp", true, 2},
      {"--fault=tcp-only", true, 20},
      {"--fault=tcp-only=40", true, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // With an empty fault no option is passed at all; an empty string would reach the camera as an
    // argument of its own.
    CameraProcess camera(*c.fault ? std::vector<std::string>{c.fault} : std::vector<std::string>{});
    Client client(camera.port());
    std::string base;
    if (c.refusesUdp) {
      // 461 means unsupported transport. The ports need not be bound since no RTP will follow, and
      // the same connection is then used for the SETUP over TCP.
      EXPECT_EQ(StatusOf(SetupRtsp(client, camera.port(), "RTP/AVP;unicast;client_port=5000-5001", base)), 461);
    }
    std::string head = SetupRtsp(client, camera.port(), "RTP/AVP/TCP;unicast;interleaved=2-3", base);
    ASSERT_EQ(StatusOf(head), 200) << head;
    // The client asks for channels 2-3, but the reply decides: with the tcp-only fault it must
    // name 20-21, or 40-41 when 40 is given.
    const std::string channels = "interleaved=" + std::to_string(c.rtpChannel) + "-" + std::to_string(c.rtpChannel + 1);
    EXPECT_NE(HeaderValue(head, "Transport").find(channels), std::string::npos) << head;
    std::string session = HeaderValue(head, "Session");
    client.Send(Rtsp("PLAY", base, 3, "Session: " + session.substr(0, session.find(';')) + "\r\n"));
    ASSERT_EQ(StatusOf(client.ReadHead()), 200);
    int rtp = 0;
    // Stops at 10 RTP frames. The limit of 40 counts RTCP frames too and ends the loop if too
    // little RTP comes.
    for (int frames = 0; frames < 40 && rtp < 10; ++frames) {
      // Each frame starts with four bytes: a dollar sign, the channel and a two-byte length with
      // the high byte first, so 05 78 stands for 5*256 + 120 = 1400 bytes. The length must be
      // followed exactly, or the next read starts in the middle of a packet.
      std::string frame = client.ReadBytes(4);
      ASSERT_EQ(frame.size(), 4u);
      ASSERT_EQ(frame[0], '$');
      const size_t length = (static_cast<uint8_t>(frame[2]) << 8) | static_cast<uint8_t>(frame[3]);
      std::string payload = client.ReadBytes(length);
      ASSERT_EQ(payload.size(), length);
      if (frame[1] == c.rtpChannel) {
        ++rtp;
        // The top two bits of the first byte hold the RTP version, so 0x80 >> 6 gives 2.
        EXPECT_EQ(static_cast<uint8_t>(payload[0]) >> 6, 2) << "RTP version";
        EXPECT_EQ(static_cast<uint8_t>(payload[1]) & 0x7F, 96);
      } else {
        EXPECT_EQ(frame[1], c.rtpChannel + 1) << "RTCP on the second channel";
      }
    }
    EXPECT_EQ(rtp, 10);
  }
}

// Where RTP comes from, as the SETUP answer tells it (RFC 2326 12.39 source=).
TEST(Camera, RtpSourcesAsAnnounced) {
  const struct {
    const char* fault;
    const char* source;  // in the answer, "" for none
    const char* from;    // where RTP comes from, nullptr for nowhere
  } cases[] = {
      {"--fault=rtp-other-source", "", "127.0.0.2"},
      {"--fault=rtp-announced-source", "127.0.0.2", "127.0.0.2"},
      {"--fault=rtp-wrong-source", "127.0.0.1", "127.0.0.2"},
      {"--fault=udp-lost", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    CameraProcess camera({c.fault});
    Client client(camera.port());
    UdpReceiver rtp;
    std::string base;
    std::string head = SetupRtsp(client, camera.port(),
                                 "RTP/AVP;unicast;client_port=" + std::to_string(rtp.port()) + "-" +
                                     std::to_string(rtp.port() + 1), base);
    ASSERT_EQ(StatusOf(head), 200) << head;
    const std::string transport = HeaderValue(head, "Transport");
    EXPECT_EQ(transport.find("source="), *c.source ? transport.find(std::string("source=") + c.source) : std::string::npos)
        << transport;
    std::string session = HeaderValue(head, "Session");
    client.Send(Rtsp("PLAY", base, 3, "Session: " + session.substr(0, session.find(';')) + "\r\n"));
    ASSERT_EQ(StatusOf(client.ReadHead()), 200);
    RtpPacket packet{};
    sockaddr_in from{};
    // In the udp-lost case this waits the full 3 seconds, and only the timeout proves that nothing
    // was sent to the port.
    const bool received = rtp.Receive(packet, &from);
    ASSERT_EQ(received, c.from != nullptr);
    if (!received) continue;
    char address[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    EXPECT_STREQ(address, c.from);
  }
}

// RTSP over HTTP: the POST's base64 body carries the requests, the GET's
// body the answers; a POST whose cookie names no GET gets nothing.
TEST(Camera, HttpTunnelCarriesRtspBetweenGetAndPost) {
  CameraProcess camera({});
  Client get(camera.port());
  // The GET comes first because its cookie opens the channel for the answers. The POST is matched
  // to it by the same cookie.
  get.Send("GET /mpeg4/1/media.amp HTTP/1.0\r\nx-sessioncookie: abc123\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n");
  std::string head = get.ReadHead();
  ASSERT_EQ(StatusOf(head), 200) << head;
  EXPECT_EQ(HeaderValue(head, "Content-Type"), "application/x-rtsp-tunnelled");
  Client post(camera.port());
  // The declared length is far larger than what is sent, so the POST stays open as a stream of
  // requests. Its own connection is never read here.
  post.Send("POST /mpeg4/1/media.amp HTTP/1.0\r\nx-sessioncookie: abc123\r\n"
            "Content-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n");
  // "OPTIONS rtsp://127.0.0.1/mpeg4/1/media.amp RTSP/1.0\r\nCSeq: 1\r\n\r\n" in two pieces,
  // each encoded whole: the camera decodes piece by piece.
  post.Send("T1BUSU9OUyBydHNwOi8vMTI3LjAuMC4xL21wZWc0LzEvbWVkaWEuYW1wIFJUU1AvMS4w");
  post.Send("DQpDU2VxOiAxDQoNCg==");
  head = get.ReadHead();
  EXPECT_EQ(StatusOf(head), 200) << head;
  EXPECT_EQ(HeaderValue(head, "CSeq"), "1");
  EXPECT_NE(HeaderValue(head, "Public").find("DESCRIBE"), std::string::npos);

  Client orphan(camera.port());
  orphan.Send("POST /mpeg4/1/media.amp HTTP/1.0\r\nx-sessioncookie: nobody\r\n"
              "Content-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n");
  // Nothing has been read on this connection before, as ClosedWithoutData requires.
  EXPECT_TRUE(orphan.ClosedWithoutData());
}

// SETUP over UDP to `rtp`'s port, then PLAY; returns the SETUP answer's head.
// `beforePlay` runs between the two (a camera's queue fills meanwhile).
std::string SetupAndPlay(Client& client, int port, const UdpReceiver& rtp, std::chrono::milliseconds beforePlay = {}) {
  std::string base;
  std::string head = SetupRtsp(client, port,
                               "RTP/AVP;unicast;client_port=" + std::to_string(rtp.port()) + "-" +
                                   std::to_string(rtp.port() + 1), base);
  EXPECT_EQ(StatusOf(head), 200) << head;
  // The default of zero returns at once; a longer wait leaves the session set up but not yet
  // playing.
  std::this_thread::sleep_for(beforePlay);
  std::string session = HeaderValue(head, "Session");
  client.Send(Rtsp("PLAY", base, 3, "Session: " + session.substr(0, session.find(';')) + "\r\n"));
  EXPECT_EQ(StatusOf(client.ReadHead()), 200);
  return head;
}

struct ReceivedPicture {
  std::string bytes;
  uint32_t timestamp = 0;
  Clock::time_point arrived;  // of its last packet
};

// Whole pictures in arrival order (by marker bit), at most `count`.
std::vector<ReceivedPicture> ReceivePictures(UdpReceiver& rtp, size_t count) {
  // A Receive timeout ends the collection early, so callers must check how many pictures they got.
  // A picture without its marker is not returned.
  std::vector<ReceivedPicture> pictures;
  ReceivedPicture current;
  RtpPacket packet{};
  while (pictures.size() < count && rtp.Receive(packet)) {
    current.timestamp = packet.timestamp;
    current.bytes += packet.payload;
    if (!packet.marker) continue;
    current.arrived = Clock::now();
    pictures.push_back(std::move(current));
    // After the move the contents of current are unspecified, so it is replaced before the next
    // packet is appended.
    current = ReceivedPicture();
  }
  return pictures;
}

// Looks only at the first VOP in the data and skips any headers before it. Data without a VOP, or
// one cut off right after the start code, counts as not intra.
bool IntraVop(const std::string& picture) {
  size_t vop = picture.find(std::string("\0\0\1\xB6", 4));
  return vop != std::string::npos && vop + 4 < picture.size() && (static_cast<uint8_t>(picture[vop + 4]) >> 6) == 0;
}

// At 2 pictures a second the camera's own clock puts 500 ms between
// pictures; a burst puts them back to back. The bounds are half of that,
// far from either.
TEST(Camera, PicturesQueuedBeforePlayGoOutAtOnce) {
  const struct {
    const char* fault;
    std::chrono::milliseconds beforePlay;
    // With fast-start=3 four pictures come together, the three extra ones and the one due anyway.
    // Waiting 1300 ms at 2 pictures a second queues those of 0, 500 and 1000 ms, which makes 3.
    size_t atOnce;  // pictures arriving together, the first an intra VOP
  } cases[] = {
      {"", std::chrono::milliseconds(0), 1},
      {"--fault=fast-start=3", std::chrono::milliseconds(0), 4},
      {"--fault=fast-start", std::chrono::milliseconds(0), 10},  // the intra period, 10 pictures
      {"--fault=burst-at-play", std::chrono::milliseconds(1300), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<std::string> args = {"--fps", "2", "--intra-period", "10"};
    if (*c.fault) args.push_back(c.fault);
    CameraProcess camera(args);
    Client client(camera.port());
    UdpReceiver rtp;
    SetupAndPlay(client, camera.port(), rtp, c.beforePlay);
    // One picture more than the burst is collected to see the camera return to its own pace.
    std::vector<ReceivedPicture> pictures = ReceivePictures(rtp, c.atOnce + 1);
    ASSERT_EQ(pictures.size(), c.atOnce + 1);
    EXPECT_TRUE(IntraVop(pictures[0].bytes));
    for (size_t i = 1; i < pictures.size(); ++i) {
      // The RTP clock runs at 90000 ticks a second, so 2 pictures a second are 45000 apart. This
      // holds inside a burst too: only the sending is hurried, not the timestamps.
      EXPECT_EQ(pictures[i].timestamp - pictures[i - 1].timestamp, 45000u) << "picture " << i;
      // Measured from the first picture, not the previous one, so the whole burst has to fit
      // within 250 ms.
      const auto gap = pictures[i].arrived - pictures[0].arrived;
      if (i < c.atOnce)
        EXPECT_LT(gap, std::chrono::milliseconds(250)) << "picture " << i << " of the burst";
      else
        EXPECT_GT(gap, std::chrono::milliseconds(250)) << "picture " << i << " at the camera's clock";
    }
  }
}

TEST(Camera, SetupAnswerAnnouncesTheSsrcRightOrWrong) {
  const struct {
    const char* fault;
    bool right;
    bool zero;
  } cases[] = {
      {"", true, false},
      {"--fault=wrong-ssrc=0", false, true},
      {"--fault=wrong-ssrc=stale", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    CameraProcess camera(*c.fault ? std::vector<std::string>{c.fault} : std::vector<std::string>{});
    Client client(camera.port());
    UdpReceiver rtp;
    const std::string transport = HeaderValue(SetupAndPlay(client, camera.port(), rtp), "Transport");
    const size_t at = transport.find("ssrc=");
    ASSERT_NE(at, std::string::npos) << transport;
    // Skips the 5 characters of "ssrc=" and reads up to 8 hexadecimal digits, the full 32 bits.
    const uint32_t announced = static_cast<uint32_t>(std::stoul(transport.substr(at + 5, 8), nullptr, 16));
    RtpPacket packet{};
    ASSERT_TRUE(rtp.Receive(packet));
    EXPECT_EQ(announced == packet.ssrc, c.right) << transport;
    // Tells the two wrong announcements apart: one is 0, the other a nonzero number that belongs
    // to no packet received here.
    EXPECT_EQ(announced == 0, c.zero) << transport;
  }
}

// A parse failure is recorded and a default header returned, so the caller's size comparisons
// still run.
media::Mpeg4VolHeader VolOf(const std::string& bytes) {
  auto vol = media::FindAndParseVol(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_TRUE(vol.ok());
  return vol.ok() ? vol.value() : media::Mpeg4VolHeader();
}

std::string Unhex(const std::string& hex) {
  std::string out;
  // Two digits make one byte, so "000001B0" becomes the four bytes 00 00 01 B0. A single digit
  // left over at the end is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(Camera, ConfigSizeDiffersFromTheVolInBand) {
  const struct {
    const char* fault;
    int configWidth, configHeight;
  } cases[] = {
      {"", 640, 480},
      {"--fault=config-size", 8191, 8191},
      {"--fault=config-size=1280x720", 1280, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    CameraProcess camera(*c.fault ? std::vector<std::string>{c.fault} : std::vector<std::string>{});
    Client client(camera.port());
    UdpReceiver rtp;
    const std::string sdp = StartRtsp(client, camera.port(), rtp.port());
    const size_t config = sdp.find("config=");
    ASSERT_NE(config, std::string::npos) << sdp;
    const media::Mpeg4VolHeader announced =
        VolOf(Unhex(sdp.substr(config + 7, sdp.find_first_of(";\r", config) - config - 7)));
    EXPECT_EQ(announced.width, c.configWidth);
    EXPECT_EQ(announced.height, c.configHeight);
    std::vector<ReceivedPicture> pictures = ReceivePictures(rtp, 1);
    ASSERT_EQ(pictures.size(), 1u);
    // The fault changes only the config in the SDP. The first picture carries its own headers, and
    // their size must remain that of the pictures really sent.
    const media::Mpeg4VolHeader inBand = VolOf(pictures[0].bytes);
    EXPECT_EQ(inBand.width, 640);
    EXPECT_EQ(inBand.height, 480);
  }
}

// A sender on another local address with the camera's SSRC: its forged
// pictures come first and then with the camera's own, from 127.0.0.2, with
// sequence numbers and timestamps half of each space away from the camera's
// (it does not see RTP-Info).
TEST(Camera, RaceSenderForgesPicturesBeforeTheCamera) {
  CameraProcess camera({"--fault=race-sender"});
  Client client(camera.port());
  UdpReceiver rtp;
  SetupAndPlay(client, camera.port(), rtp);
  // The 14 bytes are a four-byte start code and the 10 letters behind it. The length is needed
  // because of the leading zeros.
  const std::string mark("\0\0\1\xB2lvp-forged", 14);
  std::map<std::string, int> forged, own;  // by sender address
  std::string firstFrom;
  uint32_t firstSsrc = 0, ownSsrc = 0;
  // Packets of the two senders arrive mixed, so each address gets its own picture under
  // construction. One shared buffer would blend forged and real data.
  std::map<std::string, std::string> pictureOf;
  std::map<std::string, RtpPacket> firstOf;
  RtpPacket packet{};
  sockaddr_in from{};
  for (int i = 0; i < 200 && rtp.Receive(packet, &from); ++i) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    // emplace does nothing when the address is already known, so the entry keeps the first packet
    // of each sender for the comparison at the end.
    firstOf.emplace(text, packet);
    if (firstFrom.empty()) {
      firstFrom = text;
      firstSsrc = packet.ssrc;
    }
    std::string& picture = pictureOf[text];
    picture += packet.payload;
    if (!packet.marker) continue;
    (picture.find(mark) != std::string::npos ? forged : own)[text]++;
    // Taken from finished pictures of the camera's own address, so that the forged packets cannot
    // supply the value they are compared with.
    if (std::string(text) == "127.0.0.1") ownSsrc = packet.ssrc;
    picture.clear();
  }
  EXPECT_EQ(firstFrom, "127.0.0.2");
  EXPECT_EQ(firstSsrc, ownSsrc);
  EXPECT_GT(forged["127.0.0.2"], 5);
  EXPECT_EQ(own["127.0.0.2"], 0);
  EXPECT_GT(own["127.0.0.1"], 5);
  EXPECT_EQ(forged["127.0.0.1"], 0);
  ASSERT_EQ(firstOf.count("127.0.0.1"), 1u);
  ASSERT_EQ(firstOf.count("127.0.0.2"), 1u);
  // The subtraction is done in int, and the cast brings it back to 16 bits: if the camera starts
  // at 40000 the other sender starts at 7232, and 7232 - 40000 = -32768 becomes 32768. The
  // timestamps below are 32-bit unsigned and wrap by themselves.
  EXPECT_EQ(static_cast<uint16_t>(firstOf["127.0.0.2"].sequence - firstOf["127.0.0.1"].sequence), 32768u);
  EXPECT_EQ(firstOf["127.0.0.2"].timestamp - firstOf["127.0.0.1"].timestamp, 0x80000000u);
}

}  // namespace
