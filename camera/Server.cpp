/*
 * Accepts RTSP and HTTP clients on one listening socket and serves each connection on its own
 * thread, optionally behind TLS. Listen must succeed before Run; Run then loops on accept and
 * starts Serve, which reads the first request through Connection::ReadRequest and picks the RTSP,
 * tunnel or HTTP handler from it. The set of open sockets, the thread count and the lists of
 * running and finished workers are shared between Run, Serve and Stop under mutex_. Stop wakes
 * blocked threads by shutting their sockets down, and waits a bounded time for them to leave.
 */
#include "camera/Server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace camera {

namespace {

constexpr int kMaxConnections = 32;
// Bounds SendEndlessHeader at 256 MiB, which is 65536 chunks of 4096 bytes.
constexpr size_t kEndlessHeaderCap = 256u * 1024 * 1024;

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  // The carriage return is stripped at the end only, so a line cut at "\n" loses the "\r" of its
  // CRLF.
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for negative values, which a plain char above 127 can
  // be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Gives just the first word of the header, so "Basic abc" yields "Basic"; an absent or empty
// header yields "none".
std::string AuthorizationScheme(const Request& request) {
  std::string value = request.Header("Authorization");
  return value.empty() ? "none" : value.substr(0, value.find(' '));
}

// The first match wins when a header is repeated. An absent header and an empty one both come back
// as an empty string.
std::string Request::Header(const std::string& name) const {
  for (const auto& header : headers)
    if (EqualsIgnoreCase(header.first, name)) return header.second;
  return {};
}

std::string TargetPath(const std::string& target) {
  std::string path = target;
  size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  size_t query = path.find('?');
  if (query != std::string::npos) path.resize(query);
  return path;
}

Connection::Connection(Server& owner, int socket, const SocketAddress& address, const SocketAddress& localAddress)
    : server(owner), fd(socket), peer(address), local(localAddress), readFd_(socket) {}

// Redirects reading only: Send keeps writing to fd. The bytes passed in replace what was buffered
// and are parsed before anything is received from the new descriptor.
void Connection::ReadFrom(int readFd, std::string buffered) {
  readFd_ = readFd;
  buffer_ = std::move(buffered);
}

// Hands over bytes received beyond the last parsed request. The exchange leaves the buffer
// definitely empty, which a plain move would not promise.
std::string Connection::TakeBuffered() { return std::exchange(buffer_, std::string()); }

// Blocks until one full request is parsed. Bytes past its end stay in buffer_ for the next call,
// so pipelined requests are not lost.
Connection::ReadStatus Connection::ReadRequest(Request& request) {
  request = Request();
  size_t headEnd = std::string::npos, separator = 0;
  for (;;) {
    // RTCP from a client streaming over the RTSP connection comes as "$"
    // frames between requests (RFC 2326 10.12): skipped whole.
    bool wholeFrames = true;
    while (!buffer_.empty() && buffer_[0] == '$') {
      if (buffer_.size() < 4) {
        wholeFrames = false;
        break;
      }
      // Bytes 2 and 3 hold the payload length, high byte first: 0x01 0x2C is 300, so 304 bytes go,
      // counting the 4-byte frame header.
      size_t length = (static_cast<size_t>(static_cast<uint8_t>(buffer_[2])) << 8) | static_cast<uint8_t>(buffer_[3]);
      if (buffer_.size() < 4 + length) {
        wholeFrames = false;
        break;
      }
      buffer_.erase(0, 4 + length);
      while (buffer_.size() >= 2 && buffer_.compare(0, 2, "\r\n") == 0) buffer_.erase(0, 2);
    }
    // While a frame is incomplete its payload may contain blank lines by chance, so no end of head
    // is accepted until the rest has arrived.
    size_t crlf = wholeFrames ? buffer_.find("\r\n\r\n") : std::string::npos;
    size_t lf = buffer_.find("\n\n");
    // Both CRLF and bare LF line ends are accepted; the blank line that comes first ends the head.
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
      headEnd = crlf;
      separator = 4;
    } else if (wholeFrames && lf != std::string::npos) {
      headEnd = lf;
      separator = 2;
    }
    if (headEnd != std::string::npos) break;
    if (buffer_.size() > kMaxHeaderBytes) return ReadStatus::TooLarge;
    char chunk[4096];
    ssize_t got = recv(readFd_, chunk, sizeof chunk, 0);
    if (got <= 0) return ReadStatus::Closed;
    buffer_.append(chunk, static_cast<size_t>(got));
    // Clients may send CRLFs between requests (RFC 7230 3.5).
    while (buffer_.size() >= 2 && buffer_.compare(0, 2, "\r\n") == 0) buffer_.erase(0, 2);
  }
  // The check in the loop runs before a receive, so the last chunk can complete a head that is
  // already over the limit.
  if (headEnd > kMaxHeaderBytes) return ReadStatus::TooLarge;
  std::string head = buffer_.substr(0, headEnd);
  buffer_.erase(0, headEnd + separator);

  size_t lineEnd = head.find('\n');
  std::string line = Trim(head.substr(0, lineEnd));
  // Splitting at the first and last space lets the target contain spaces: "GET /a b HTTP/1.0"
  // gives the target "/a b". A line with fewer than two spaces is malformed.
  size_t first = line.find(' '), last = line.rfind(' ');
  if (first == std::string::npos || first == last) return ReadStatus::Malformed;
  request.method = line.substr(0, first);
  request.target = Trim(line.substr(first + 1, last - first - 1));
  request.version = line.substr(last + 1);
  if (request.target.empty()) return ReadStatus::Malformed;
  while (lineEnd != std::string::npos) {
    size_t start = lineEnd + 1;
    lineEnd = head.find('\n', start);
    std::string header = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    if (!header.empty() && header.back() == '\r') header.pop_back();
    if (header.empty()) continue;
    // Only the first colon separates, so a value such as a URL or a time keeps its own colons.
    size_t colon = header.find(':');
    if (colon == std::string::npos) return ReadStatus::Malformed;
    request.headers.emplace_back(Trim(header.substr(0, colon)), Trim(header.substr(colon + 1)));
  }
  std::string length = request.Header("Content-Length");
  // A tunnel's POST announces a length it never reaches: its body lasts as
  // long as the tunnel, and is read by the tunnel itself.
  if (request.Header("Content-Type").find("application/x-rtsp-tunnelled") != std::string::npos) length.clear();
  if (!length.empty()) {
    char* end = nullptr;
    unsigned long bytes = std::strtoul(length.c_str(), &end, 10);
    // Text after the digits, or no digits at all, is refused with the same status as an oversized
    // body. An overflowing number becomes ULONG_MAX and fails the limit too.
    if (*end != '\0' || bytes > kMaxBodyBytes) return ReadStatus::TooLarge;
    while (buffer_.size() < bytes) {
      char chunk[4096];
      ssize_t got = recv(readFd_, chunk, sizeof chunk, 0);
      if (got <= 0) return ReadStatus::Closed;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
    request.body = buffer_.substr(0, bytes);
    buffer_.erase(0, bytes);
  }
  server.Record(request);
  return ReadStatus::Ok;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return; otherwise SIGPIPE would end the process.
bool Connection::Send(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Reads and discards whatever arrives, without answering, until the peer closes, a receive fails
// or the server is stopping.
void Connection::HoldUntilClosed() {
  char chunk[4096];
  while (!server.Stopping() && recv(readFd_, chunk, sizeof chunk, 0) > 0) {
  }
}

void Connection::SendEndlessHeader(const std::string& head) {
  if (!Send(head)) return;
  // The filler has no line break, so a header line left open by the caller just keeps growing.
  std::string filler(4096, 'a');
  for (size_t sent = 0; sent < kEndlessHeaderCap && !server.Stopping(); sent += filler.size())
    if (!Send(filler)) return;
}

// Ends traffic both ways and wakes a thread blocked on the socket, but leaves the descriptor open
// for Serve to close.
void Connection::Shutdown() { shutdown(fd, SHUT_RDWR); }

Server::Server(const Options& opts, const Media& loaded) : options(opts), media(loaded), auth(opts) {}

// Counts streams per user agent. With dropOnceStreams at 2, the first two calls for an agent
// return true and later ones false.
bool Server::TakeBrokenStream(const std::string& userAgent) {
  if (!options.Has(kDropMidPictureOnce)) return false;
  std::lock_guard<std::mutex> lock(brokenMutex_);
  return brokenStreams_[userAgent]++ < options.dropOnceStreams;
}

Server::~Server() {
  if (listenFd_ >= 0) close(listenFd_);
}

bool Server::Listen(std::string& error) {
  if (!options.tlsCertificate.empty()) {
    tls_ = std::make_unique<TlsFront>();
    if (!tls_->Load(options.tlsCertificate, options.tlsKey, error)) return false;
  }
  SocketAddress address;
  SocketAddress::Parse(options.address, options.port, address);
  listenFd_ = socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error = std::string("socket: ") + strerror(errno);
    return false;
  }
  int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Keeps an IPv6 listener from also taking IPv4 connections.
  if (address.IsV6()) setsockopt(listenFd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(listenFd_, address.Get(), address.Length()) != 0 ||
      listen(listenFd_, 16) != 0) {
    error = "cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " + strerror(errno);
    return false;
  }
  // With port 0 the kernel chooses the port, so the real address is read back from the bound
  // socket.
  address = SocketAddress::OfSocket(listenFd_);
  boundAddress_ = address.Host();
  boundPort_ = address.Port();
  return true;
}

void Server::Run() {
  while (!stopping_) {
    SocketAddress peer;
    socklen_t length = sizeof peer.storage;
    int fd = accept4(listenFd_, peer.Mutable(), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) break;
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        // When descriptors run out the pending connection stays queued and accept fails again at
        // once; the pause prevents a busy loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      break;
    }
    // Held until the thread is stored in workers_. A worker that ends quickly blocks on this mutex
    // in Serve, so its id cannot reach finished_ before its entry exists.
    std::unique_lock<std::mutex> lock(mutex_);
    // stopping_ is tested again under the lock: a socket added after Stop walked connections_
    // would never be shut down.
    if (stopping_ || threads_ >= kMaxConnections) {
      lock.unlock();
      Log("too many connections: closing one at once");
      close(fd);
      continue;
    }
    // A client that stops reading must not hold a sending thread forever.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    JoinFinished();
    connections_.insert(fd);
    ++threads_;
    int id = nextWorker_++;
    workers_[id] = std::thread(&Server::Serve, this, id, fd, peer);
  }
}

void Server::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  // Shutdown makes the blocked accept4 in Run return; closing is left to the destructor.
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
  for (int fd : connections_) shutdown(fd, SHUT_RDWR);
  changed_.notify_all();
  // The wait releases mutex_, which workers need in order to report themselves finished.
  changed_.wait_for(lock, std::chrono::seconds(5), [this] { return threads_ == 0; });
  JoinFinished();
  // Destroying a thread object that is still joinable would call std::terminate, so detaching must
  // precede the clear.
  for (auto& worker : workers_) worker.second.detach();  // stuck past the bound: exit anyway
  workers_.clear();
}

// Call with mutex_ held. Each id was queued by a worker as its last use of that mutex, so the join
// cannot deadlock.
void Server::JoinFinished() {
  for (int id : finished_) {
    auto it = workers_.find(id);
    if (it == workers_.end()) continue;
    // The worker has nothing left to do after reporting itself finished.
    it->second.join();
    workers_.erase(it);
  }
  finished_.clear();
}

// Returns true when the time was reached and false as soon as the server is stopping, so a pacing
// loop can use the result as its condition.
bool Server::SleepUntil(Clock::time_point when) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_until(lock, when, [this] { return stopping_.load(); });
}

void Server::Log(const char* format, ...) {
  if (options.quiet) return;
  static std::mutex logMutex;
  char line[1024];
  va_list args;
  va_start(args, format);
  // Lines longer than 1023 characters are cut.
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(logMutex);
  fprintf(stderr, "lvp-camera: %s\n", line);
}

void Server::Record(const Request& request) {
  if (options.recordFile.empty()) return;
  static std::mutex recordMutex;
  std::string text = request.method + " " + request.target + " " + request.version + "\n";
  for (const auto& header : request.headers) {
    // That credentials came is what a test looks for; the credentials themselves are never written.
    const bool secret = EqualsIgnoreCase(header.first, "Authorization") ||
                        EqualsIgnoreCase(header.first, "Proxy-Authorization");
    text += header.first + ": " + (secret ? header.second.substr(0, header.second.find(' ')) : header.second) + "\n";
  }
  // One lock spans open, write and close, so requests from different threads do not interleave. A
  // blank line ends each record, and the body is not written.
  std::lock_guard<std::mutex> lock(recordMutex);
  if (FILE* file = fopen(options.recordFile.c_str(), "a")) {
    fputs((text + "\n").c_str(), file);
    fclose(file);
  }
}

void Server::Serve(int id, int fd, SocketAddress peer) {
  const std::string host = peer.UrlHost();
  const char* address = host.c_str();
  int port = peer.Port();
  Log("%s:%d connected", address, port);
  int served = fd;
  if (tls_) {
    std::string protocol, error;
    // TLS works on a duplicate, so fd remains valid here for the address lookup, for Stop and for
    // the final close.
    served = tls_->Accept(dup(fd), protocol, error);
    if (served < 0) Log("%s:%d %s", address, port, error.c_str());
    else Log("%s:%d %s", address, port, protocol.c_str());
  }
  if (served >= 0) {
    Connection connection(*this, served, peer, SocketAddress::OfSocket(fd));
    if (options.Has(kRefuseAfterAccept)) {
      Log("fault refuse-after-accept: closing");
    } else if (options.Has(kSilentAfterAccept)) {
      Log("fault silent-after-accept: never answering");
      connection.HoldUntilClosed();
    } else {
      Request request;
      Connection::ReadStatus status = connection.ReadRequest(request);
      if (status == Connection::ReadStatus::Ok && request.IsRtsp()) {
        ServeRtsp(connection, request);
      } else if (status == Connection::ReadStatus::Ok && request.version.rfind("HTTP/", 0) == 0 &&
                 !request.Header("x-sessioncookie").empty()) {
        ServeTunnel(connection, request);
      } else if (status == Connection::ReadStatus::Ok && request.version.rfind("HTTP/", 0) == 0) {
        // HTTP requests reach this branch only without an x-sessioncookie header; with one they
        // were taken as half of a tunnel above.
        ServeHttp(connection, request);
      } else if (status != Connection::ReadStatus::Closed) {
        Log("%s:%d unreadable request", address, port);
        connection.Send(status == Connection::ReadStatus::TooLarge
                            ? "HTTP/1.0 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n"
                            : "HTTP/1.0 400 Bad Request\r\nConnection: close\r\n\r\n");
      }
    }
  }
  if (served != fd && served >= 0) close(served);
  Log("%s:%d closed", address, port);
  std::lock_guard<std::mutex> lock(mutex_);
  // The number leaves the set before it is closed, both under the lock. Otherwise Stop could shut
  // down an unrelated descriptor that had reused it.
  connections_.erase(fd);
  close(fd);
  --threads_;
  finished_.push_back(id);
  changed_.notify_all();
}

}  // namespace camera
