// An IPv4 or IPv6 socket address for the camera's sockets: what it listens
// on, where a connection came from, where its RTP goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

struct SocketAddress {
  sockaddr_storage storage{};

  // A literal "127.1.2.3" or "::1"; false for anything else.
  static bool Parse(const std::string& text, int port, SocketAddress& out) {
    out = SocketAddress();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
    } else {
      return false;
    }
    out.SetPort(port);
    return true;
  }
  static SocketAddress OfSocket(int fd, bool peer = false) {
    SocketAddress a;
    socklen_t length = sizeof a.storage;
    if (peer) getpeername(fd, a.Mutable(), &length);
    else getsockname(fd, a.Mutable(), &length);
    return a;
  }

  int Family() const { return storage.ss_family; }
  bool IsV6() const { return Family() == AF_INET6; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* Mutable() { return reinterpret_cast<sockaddr*>(&storage); }
  socklen_t Length() const { return IsV6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }
  int Port() const {
    return ntohs(IsV6() ? reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port
                        : reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  }
  void SetPort(int port) {
    const uint16_t network = htons(static_cast<uint16_t>(port));
    if (IsV6()) reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = network;
    else reinterpret_cast<sockaddr_in*>(&storage)->sin_port = network;
  }
  // The address without brackets or port.
  std::string Host() const {
    char text[INET6_ADDRSTRLEN] = "";
    if (IsV6()) inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text, sizeof text);
    else inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text, sizeof text);
    return text;
  }
  // As in a URL's authority (RFC 3986 3.2.2): "[::1]" for IPv6.
  std::string UrlHost() const { return IsV6() ? "[" + Host() + "]" : Host(); }
  std::string Authority() const { return UrlHost() + ":" + std::to_string(Port()); }
  // The loopback address after this one, for a camera's "other interface"
  // (127.x.y.z + 1). IPv6 has one loopback address only: itself.
  SocketAddress NextLoopback() const {
    SocketAddress next = *this;
    if (!IsV6()) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&next.storage);
      const uint32_t host = ntohl(v4->sin_addr.s_addr);
      v4->sin_addr.s_addr = htonl((host & 0xFF) >= 254 ? host - 1 : host + 1);
    }
    return next;
  }
  const in_addr* V4() const { return IsV6() ? nullptr : &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr; }
};
