// MJPEG over HTTP the way network cameras serve it: one never-ending
// multipart/x-mixed-replace response, one JPEG per part.
#include <cstdio>
#include <cstdlib>

#include "camera/Server.h"

namespace camera {

namespace {

const char kStreamPath[] = "/mjpg/1/video.mjpg";
const char kBoundary[] = "myboundary";

// Writes the body either plainly or as HTTP/1.1 chunks. Chunks have a fixed
// odd size and the tail of one part waits for the next, so chunk boundaries
// fall anywhere inside parts and their headers, as behind a proxy.
class BodyWriter {
 public:
  BodyWriter(Connection& connection, bool chunked) : connection_(connection), chunked_(chunked) {}

  // Chunked data collects in pending_ and leaves only in full chunks, so after success fewer than
  // 4093 bytes wait. A first part of 10000 bytes sends two chunks (8186 bytes) and keeps 1814 for
  // the next part.
  bool Write(const std::string& data) {
    if (!chunked_) return connection_.Send(data);
    pending_ += data;
    while (pending_.size() >= kChunk) {
      if (!SendChunk(pending_.substr(0, kChunk))) return false;
      pending_.erase(0, kChunk);
    }
    return true;
  }
  bool Finish() {
    if (!chunked_) return true;
    // An empty tail is skipped because a chunk of size 0 is itself the end mark of a chunked body.
    if (!pending_.empty() && !SendChunk(pending_)) return false;
    pending_.clear();
    return connection_.Send("0\r\n\r\n");
  }
  // For a connection cut short: what has been written reaches the client.
  void Flush() {
    // No zero-size chunk follows, so a chunked body ends visibly incomplete, unlike after Finish.
    if (chunked_ && !pending_.empty()) SendChunk(pending_);
    pending_.clear();
  }

 private:
  static constexpr size_t kChunk = 4093;
  bool SendChunk(const std::string& data) {
    // At most 4093 bytes arrive here, so the size line is at most "ffd", CRLF and the terminating
    // NUL: 6 of the 16 bytes.
    char size[16];
    snprintf(size, sizeof size, "%zx\r\n", data.size());
    return connection_.Send(size + data + "\r\n");
  }
  Connection& connection_;
  bool chunked_;
  std::string pending_;
};

// extraHeaders must be empty or whole lines, each with its CRLF. Content-Length marks where the
// body ends, which lets the next answer follow on the same connection.
bool SendResponse(Connection& connection, const std::string& version, const std::string& status,
                  const std::string& extraHeaders, const std::string& body, bool keepAlive) {
  std::string response = version + " " + status + "\r\nServer: lvp-camera\r\n" + extraHeaders +
                         "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n" + (keepAlive ? "" : "Connection: close\r\n") + "\r\n" + body;
  return connection.Send(response);
}

void Stream(Connection& connection, const Request& request) {
  Server& server = connection.server;
  const Options& options = server.options;
  bool chunked = options.Has(kChunked);
  // Chunked coding exists only in HTTP/1.1; otherwise answer in the client's version.
  std::string version = chunked ? "HTTP/1.1" : (request.version == "HTTP/1.1" ? "HTTP/1.1" : "HTTP/1.0");

  std::string declared = kBoundary;
  if (options.Has(kQuotedBoundary)) declared = std::string("\"") + kBoundary + "\"";
  // Overrides the quoted form when both faults are set. A reader that puts "--" before the
  // declared value looks for ----myboundary and finds only --myboundary.
  if (options.Has(kDashedBoundary)) declared = std::string("--") + kBoundary;
  // What the body's delimiters really say.
  const std::string delimiter = std::string("--") + (options.Has(kBoundaryDiffers) ? "ipcamera_frame" : kBoundary);
  std::string contentType = "multipart/x-mixed-replace; boundary=" + declared;
  if (options.Has(kNoBoundaryParameter)) contentType = "multipart/x-mixed-replace";
  const bool jpegOnly = options.Has(kJpegOnly) || options.Has(kStreamType);
  // Comes last, so the given type also wins over the form without a boundary parameter.
  if (options.Has(kStreamType)) contentType = options.streamType;

  if (options.Has(kOversizedHeaders)) {
    server.Log("fault oversized-headers: sending an endless header line");
    connection.SendEndlessHeader(version + " 200 OK\r\nX-Filler: ");
    return;
  }
  std::string head;
  if (options.Has(kMalformedHeaders)) {
    // The status has letters O for zeros, one header lacks its colon and another its name. The
    // body still follows this head as usual.
    head = version + " 2OO 0K\r\nContent-Type multipart/x-mixed-replace; boundary=" + declared +
           "\r\n: no-name\r\n\x01\x02\x03\r\n\r\n";
  } else {
    head = version + " 200 OK\r\nServer: lvp-camera\r\nContent-Type: " + contentType + "\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nConnection: close\r\n" +
           (chunked ? "Transfer-Encoding: chunked\r\n" : "") + "\r\n";
  }
  if (!connection.Send(head)) return;
  if (request.method == "HEAD") return;
  if (options.Has(kSilentAfterHeaders)) {
    server.Log("fault silent-after-headers: no picture will follow");
    connection.HoldUntilClosed();
    return;
  }

  BodyWriter body(connection, chunked);
  const auto period = std::chrono::microseconds(1000000 / options.fps);
  // Deadlines count from this one point, so a slow send does not shift later pictures. At 25 fps
  // the period is 40000 us; with a delay of 6000 ms picture 0 is due at 6 s and picture 1 at 6.04
  // s.
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(options.firstPictureLateMs);
  const std::vector<Bytes>& jpegs = server.media.jpegs;
  // Asked once per stream and only past the early returns above, so a HEAD request does not ask.
  const bool breaks = server.TakeBrokenStream(request.Header("User-Agent"));
  if (options.Has(kFirstPictureAfter))
    server.Log("fault first-picture-after: the first picture in %d ms", options.firstPictureLateMs);
  for (size_t index = 0;; ++index) {
    // Without first-picture-after, picture 0 goes out with no wait.
    if ((index > 0 || options.Has(kFirstPictureAfter)) && !server.SleepUntil(start + period * index)) return;
    // Checked after the wait, so the closing delimiter comes one period after the last picture.
    // With N=10, indexes 0 to 9 are sent and index 10 ends the stream.
    if (options.Has(kStopAfter) && index == static_cast<size_t>(options.stopAfterPictures)) {
      server.Log("fault stop-after: ending the stream after %zu pictures", index);
      body.Write("\r\n" + delimiter + "--\r\n");
      body.Finish();
      return;
    }
    // The pictures repeat in a loop. The list must not be empty, or the remainder divides by zero.
    const Bytes& jpeg = jpegs[index % jpegs.size()];
    size_t size = jpeg.size();
    if (options.Has(kTruncatedJpeg) && index % 3 == 2) size -= 2;  // no FF D9
    // The part's payload: the picture and whatever the camera puts around it.
    std::string payload;
    if (options.Has(kCrlfBeforeJpeg)) payload += "\r\n";
    payload.append(reinterpret_cast<const char*>(jpeg.data()), size);
    if (options.Has(kFillAfterJpeg)) {
      payload += std::string(7, '\xFF');
      // Pads to a multiple of 64 with 1 to 64 zeros. A 10000-byte picture plus 7 fill bytes makes
      // 10007, so 41 zeros follow, 10048 in all.
      payload += std::string(64 - payload.size() % 64, '\0');
    }
    size_t declaredLength = payload.size();
    // Only the announced number changes, not the payload: for 10000 bytes, picture 0 announces
    // 9900 and picture 1 announces 10100.
    if (options.Has(kContentLengthOff)) declaredLength = index % 2 == 0 ? declaredLength - 100 : declaredLength + 100;
    std::string part;
    if (!jpegOnly) {
      // The CRLF that precedes a delimiter is written at the end of the part before it, so the
      // first delimiter starts the body directly.
      if (index > 0 || !options.Has(kNoBoundaryFirst)) part += delimiter + "\r\n";
      part += "Content-Type: image/jpeg\r\n";
      if (!options.Has(kNoContentLength)) part += "Content-Length: " + std::to_string(declaredLength) + "\r\n";
      part += "\r\n";
    }
    size_t headerSize = part.size();
    part += payload;
    if (!jpegOnly) part += "\r\n";
    // Index N is reached after N whole pictures (0 to N-1). The per-client variant cuts picture 0
    // instead.
    if ((options.Has(kDropMidPicture) && index == static_cast<size_t>(options.dropAfterPictures)) ||
        (breaks && index == 0)) {
      server.Log("fault drop-mid-picture%s: closing inside picture %zu", breaks ? "-once" : "", index);
      // Counting from headerSize puts the cut inside the picture, not its headers: a 10000-byte
      // picture stops 5000 bytes into the payload.
      body.Write(part.substr(0, headerSize + size / 2));
      body.Flush();
      return;
    }
    if (!body.Write(part)) return;
  }
}

// redirect=N: the stream path and /redirect/1 .. /redirect/N-1 answer with
// a redirect to the next, the last to the stream path marked as arrived.
const char kRedirectPrefix[] = "/redirect/";
// RedirectHop looks for this mark to let the request through. Without it the last redirect would
// lead back to hop 0 and the chain would never end.
const char kRedirectedQuery[] = "?redirected";

// The hop a request is at in the redirect chain, or -1 when it is not in it.
int RedirectHop(const Options& options, const Request& request, const std::string& path) {
  if (!options.Has(kRedirect)) return -1;
  if (path == kStreamPath) return request.target.find(kRedirectedQuery) == std::string::npos ? 0 : -1;
  if (path.rfind(kRedirectPrefix, 0) != 0) return -1;
  // sizeof counts the terminating NUL, so the 1 taken off makes this point right after the last
  // slash. Text without a leading number gives 0, which the range check below turns into -1.
  int hop = std::atoi(path.c_str() + sizeof kRedirectPrefix - 1);
  return hop >= 1 && hop < options.redirects ? hop : -1;
}

// Returns the status and the Location joined by a newline, which ServeHttp splits again. With
// count 3: hop 0 answers 301 to /redirect/1, hop 1 answers 302 to /redirect/2 as an absolute URL,
// and hop 2 answers 303 to the marked stream path.
std::string RedirectAnswer(const Options& options, const Request& request, int hop, int count) {
  static const char* const kStatuses[] = {"301 Moved Permanently", "302 Found", "303 See Other",
                                          "307 Temporary Redirect", "308 Permanent Redirect"};
  std::string next = hop + 1 < count ? std::string(kRedirectPrefix) + std::to_string(hop + 1)
                                     : std::string(kStreamPath) + kRedirectedQuery;
  // Cameras write both: every other Location is absolute.
  if (hop % 2 == 1) next = (options.tlsCertificate.empty() ? "http://" : "https://") + request.Header("Host") + next;
  return std::string(kStatuses[hop % 5]) + "\n" + next;
}

}  // namespace

// Takes a request already read and reuses the object for each later one on the connection. It
// returns after a stream, when the connection is not to be kept, when reading fails, or when the
// next request is not HTTP.
void ServeHttp(Connection& connection, Request& request) {
  Server& server = connection.server;
  const Options& options = server.options;
  for (;;) {
    std::string path = TargetPath(request.target);
    const int hop = RedirectHop(options, request, path);
    if (hop > 0) path = kStreamPath;  // a hop is the stream as far as authentication goes
    std::string version = request.version == "HTTP/1.1" ? "HTTP/1.1" : "HTTP/1.0";
    // Finite answers keep an HTTP/1.1 connection open (and a 1.0 one that
    // asks for it), so a client may answer a challenge on the same socket.
    std::string connectionHeader = request.Header("Connection");
    bool keepAlive = version == "HTTP/1.1" ? !EqualsIgnoreCase(connectionHeader, "close")
                                           : EqualsIgnoreCase(connectionHeader, "keep-alive");
    bool needsAuth = options.auth != AuthMode::None || options.Has(k401Forever);
    AuthVerdict verdict = AuthVerdict::Accepted;
    if (needsAuth && path == kStreamPath) {
      // Gets the target as sent, not the rewritten path, because a Digest answer is computed over
      // the request's own URI.
      verdict = server.auth.Check(request.method, request.target, request.Header("Authorization"));
      if (options.Has(k401Forever)) verdict = AuthVerdict::Rejected;
    }
    std::string status;
    // The order decides which answer wins: method, path, authentication, then redirects. Each hop
    // of the chain therefore demands credentials before it reveals the next.
    if (request.method != "GET" && request.method != "HEAD") {
      status = "405 Method Not Allowed";
      SendResponse(connection, version, status, "Allow: GET, HEAD\r\n", "method not allowed\r\n", keepAlive);
    } else if (path != kStreamPath) {
      status = "404 Not Found";
      SendResponse(connection, version, status, "", "not found\r\n", keepAlive);
    } else if (verdict != AuthVerdict::Accepted) {
      status = "401 Unauthorized";
      SendResponse(connection, version, status, server.auth.Challenge(verdict == AuthVerdict::Stale),
                   "unauthorized\r\n", keepAlive);
    } else if (hop >= 0) {
      std::string answer = RedirectAnswer(options, request, hop, options.redirects);
      status = answer.substr(0, answer.find('\n'));
      SendResponse(connection, version, status, "Location: " + answer.substr(answer.find('\n') + 1) + "\r\n",
                   "moved\r\n", keepAlive);
    } else if (options.Has(kRedirectElsewhere)) {
      status = "302 Found";
      SendResponse(connection, version, status, "Location: http://" + options.elsewhere + kStreamPath + "\r\n",
                   "moved\r\n", keepAlive);
    } else {
      server.Log("HTTP %s %s (authorization %s) -> 200, streaming", request.method.c_str(), path.c_str(),
                 AuthorizationScheme(request).c_str());
      // The stream head announced Connection: close, so no further request is read afterwards.
      Stream(connection, request);
      return;
    }
    server.Log("HTTP %s %s (authorization %s) -> %s", request.method.c_str(), path.c_str(),
               AuthorizationScheme(request).c_str(), status.c_str());
    if (!keepAlive || connection.ReadRequest(request) != Connection::ReadStatus::Ok) return;
    if (request.version.rfind("HTTP/", 0) != 0) return;
  }
}

}  // namespace camera
