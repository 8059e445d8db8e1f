// RTSP tunnelled over HTTP, as QuickTime began it and cameras serve it: the
// client's GET (Accept: application/x-rtsp-tunnelled) gets a 200 and then
// carries everything the camera says; its POST, tied to the GET by the same
// x-sessioncookie, carries the client's requests in base64. One RTSP session
// runs per pair, reading the decoded POST body and answering on the GET.
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "camera/Server.h"

namespace camera {

namespace {

struct Tunnel {
  Connection* get = nullptr;
  bool claimed = false;  // a POST is serving it
  bool done = false;     // the POST's session has ended
};

std::mutex tunnelsMutex;
std::condition_variable tunnelsChanged;
std::map<std::string, std::shared_ptr<Tunnel>> tunnels;

// Base64 decoded across reads: `quantum` keeps the characters of an
// unfinished group of four; '=' ends a group early.
class Base64Stream {
 public:
  std::string Decode(const char* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == '=') {
        Flush(out);
        continue;
      }
      int value = Base64Value(data[i]);
      if (value < 0) continue;  // line ends and spaces
      bits_ = (bits_ << 6) | static_cast<uint32_t>(value);
      if (++count_ == 4) {
        out += static_cast<char>(bits_ >> 16);
        out += static_cast<char>(bits_ >> 8);
        out += static_cast<char>(bits_);
        bits_ = 0;
        count_ = 0;
      }
    }
    return out;
  }

 private:
  void Flush(std::string& out) {
    if (count_ == 2) out += static_cast<char>(bits_ >> 4);
    if (count_ == 3) {
      out += static_cast<char>(bits_ >> 10);
      out += static_cast<char>(bits_ >> 2);
    }
    bits_ = 0;
    count_ = 0;
  }
  uint32_t bits_ = 0;
  int count_ = 0;
};

void ServeGet(Connection& connection, const std::string& cookie) {
  auto tunnel = std::make_shared<Tunnel>();
  tunnel->get = &connection;
  {
    std::lock_guard<std::mutex> lock(tunnelsMutex);
    tunnels[cookie] = tunnel;
  }
  tunnelsChanged.notify_all();
  connection.Send(
      "HTTP/1.0 200 OK\r\nServer: lvp-camera\r\nConnection: close\r\nCache-Control: no-store\r\n"
      "Pragma: no-cache\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
  connection.HoldUntilClosed();
  // The POST's session may still be writing here: it must be done before
  // this connection (and its descriptor) goes.
  shutdown(connection.fd, SHUT_RDWR);
  std::unique_lock<std::mutex> lock(tunnelsMutex);
  while (tunnel->claimed && !tunnel->done)
    tunnelsChanged.wait_for(lock, std::chrono::milliseconds(100));
  if (tunnels[cookie] == tunnel) tunnels.erase(cookie);
}

void ServePost(Connection& post, const std::string& cookie) {
  std::shared_ptr<Tunnel> tunnel;
  {
    // The client may send its POST before its GET has been read here.
    std::unique_lock<std::mutex> lock(tunnelsMutex);
    tunnelsChanged.wait_for(lock, std::chrono::seconds(2), [&] {
      auto found = tunnels.find(cookie);
      return found != tunnels.end() && !found->second->claimed;
    });
    auto found = tunnels.find(cookie);
    if (found == tunnels.end() || found->second->claimed) {
      post.server.Log("HTTP tunnel: POST without its GET (x-sessioncookie unknown)");
      return;
    }
    tunnel = found->second;
    tunnel->claimed = true;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  // Decodes the POST body into the pair while the session reads the other end.
  std::string early = post.TakeBuffered();
  std::thread decoder([&post, early, writeFd = pair[0]] {
    Base64Stream base64;
    std::string decoded = base64.Decode(early.data(), early.size());
    bool open = decoded.empty() || send(writeFd, decoded.data(), decoded.size(), MSG_NOSIGNAL) > 0;
    char chunk[4096];
    while (open && !post.server.Stopping()) {
      ssize_t got = recv(post.fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      decoded = base64.Decode(chunk, static_cast<size_t>(got));
      if (!decoded.empty() && send(writeFd, decoded.data(), decoded.size(), MSG_NOSIGNAL) <= 0) break;
    }
    shutdown(writeFd, SHUT_RDWR);
  });
  {
    Connection& get = *tunnel->get;
    Connection inner(get.server, get.fd, get.peer, get.local);
    inner.ReadFrom(pair[1], std::string());
    Request request;
    if (inner.ReadRequest(request) == Connection::ReadStatus::Ok && request.IsRtsp()) {
      post.server.Log("HTTP tunnel %s: RTSP inside", cookie.c_str());
      ServeRtsp(inner, request);
    }
  }
  // The session is over: wake both threads of the tunnel.
  shutdown(post.fd, SHUT_RDWR);
  shutdown(pair[1], SHUT_RDWR);
  decoder.join();
  close(pair[0]);
  close(pair[1]);
  {
    std::lock_guard<std::mutex> lock(tunnelsMutex);
    tunnel->done = true;
    shutdown(tunnel->get->fd, SHUT_RDWR);
  }
  tunnelsChanged.notify_all();
}

}  // namespace

void ServeTunnel(Connection& connection, Request& request) {
  const std::string cookie = request.Header("x-sessioncookie");
  if (request.method == "GET" && request.Header("Accept").find("application/x-rtsp-tunnelled") != std::string::npos) {
    connection.server.Log("HTTP tunnel %s: GET", cookie.c_str());
    ServeGet(connection, cookie);
  } else if (request.method == "POST" &&
             request.Header("Content-Type").find("application/x-rtsp-tunnelled") != std::string::npos) {
    connection.server.Log("HTTP tunnel %s: POST", cookie.c_str());
    // The announced length only says "long": the body is the rest of the connection.
    std::string body = std::move(request.body);
    connection.ReadFrom(connection.fd, body + connection.TakeBuffered());
    ServePost(connection, cookie);
  } else {
    connection.Send("HTTP/1.0 400 Bad Request\r\nConnection: close\r\n\r\n");
  }
}

}  // namespace camera
