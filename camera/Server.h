// Server.h: one listening socket serving HTTP and RTSP, a thread per connection.
//   Request     - a parsed request head (and body)
//   Connection  - a client's TCP connection: request reading with limits, sending
//   Server      - listening, accepting, bounded shutdown, log
//   ServeHttp, ServeRtsp - the two protocols, told apart by the request line
#pragma once

#include "camera/SocketAddress.h"
#include "camera/TlsFront.h"
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "camera/Auth.h"
#include "camera/Media.h"
#include "camera/Options.h"

namespace camera {

using Clock = std::chrono::steady_clock;

// Enough for any real client's request; a longer head is answered 431/400.
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kMaxBodyBytes = 64 * 1024;

struct Request {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Header(const std::string& name) const;  // case-insensitive, "" when absent
  bool IsRtsp() const { return version.rfind("RTSP/", 0) == 0; }
};

// The path of a request target without scheme, authority or query.
std::string TargetPath(const std::string& target);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);
// For the log: the scheme of an Authorization header ("Digest"), never its
// credentials; "none" when absent.
std::string AuthorizationScheme(const Request& request);

class Server;

class Connection {
 public:
  // `local`: the address the client connected to (fd may be the plaintext
  // end of a TLS front's socket pair).
  Connection(Server& server, int fd, const SocketAddress& peer, const SocketAddress& local);

  enum class ReadStatus { Ok, Closed, TooLarge, Malformed };
  ReadStatus ReadRequest(Request& request);
  bool Send(const std::string& data) { return Send(data.data(), data.size()); }
  bool Send(const void* data, size_t size);
  // Reads and discards until the client closes or the server stops.
  void HoldUntilClosed();
  // Sends a header line that never ends, until the client gives up, the
  // server stops or a generous cap is reached.
  void SendEndlessHeader(const std::string& head);
  void Shutdown();

  // Requests come from `readFd` from now on, starting with `buffered`;
  // replies still go to fd (an HTTP tunnel's two connections).
  void ReadFrom(int readFd, std::string buffered);
  // What was read past the last request, handed over.
  std::string TakeBuffered();

  Server& server;
  const int fd;
  const SocketAddress peer;
  const SocketAddress local;

 private:
  int readFd_;
  std::string buffer_;
};

class Server {
 public:
  Server(const Options& options, const Media& media);
  ~Server();

  bool Listen(std::string& error);
  const std::string& BoundAddress() const { return boundAddress_; }
  int BoundPort() const { return boundPort_; }
  void Run();   // accepts until Stop
  void Stop();  // wakes every connection and waits (bounded) for them to end
  bool Stopping() const { return stopping_; }
  // Sleeps until the time point; false when the server stops first.
  bool SleepUntil(Clock::time_point when);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // drop-mid-picture-once: whether the stream starting now is one of the
  // first N that client (told by its User-Agent) gets over any connection,
  // which break. Per client, so that clients run side by side (the fault
  // table) each meet the fault.
  bool TakeBrokenStream(const std::string& userAgent);
  // --record: the request head as it came, so that a test can see what a
  // client sent here (of an Authorization header, only its scheme).
  void Record(const Request& request);

  const Options& options;
  const Media& media;
  Authenticator auth;

 private:
  void Serve(int id, int fd, SocketAddress peer);
  void JoinFinished();  // with mutex_ held

  std::unique_ptr<TlsFront> tls_;
  int listenFd_ = -1;
  std::string boundAddress_;
  int boundPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> connections_;
  int threads_ = 0;
  // Joined, not detached: no thread outlives Stop, so the process ends clean.
  std::map<int, std::thread> workers_;
  std::vector<int> finished_;
  int nextWorker_ = 0;
  std::mutex brokenMutex_;
  std::map<std::string, int> brokenStreams_;  // by User-Agent
};

void ServeHttp(Connection& connection, Request& request);
// RTSP tunnelled over HTTP: a GET or POST with x-sessioncookie.
void ServeTunnel(Connection& connection, Request& request);
void ServeRtsp(Connection& connection, Request& request);

}  // namespace camera
