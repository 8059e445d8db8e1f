// Winsock with a deadline on every wait, so that nothing a camera does (or
// fails to do) can hold a caller longer than the phase it is in allows.
//
//   Deadline      a point on the monotonic clock; Deadline::In(ms), Earliest
//   WinsockUser   WSAStartup for the lifetime of a session
//   Endpoint      an IPv4 or IPv6 address and port; ResolveAll, Text
//   TcpStream     connect, send and read, each bounded by a deadline and a stop flag
//   UdpSocket     bound datagram socket, or a multicast group's; BindPair for RTP/RTCP
//   WaitReadable  which of a few sockets have data, within a short wait
//   Waker         lets another thread end one thread's waits at once
//
// Waits are sliced (kWaitSliceMs) so that a stop flag set by another thread
// ends them promptly; a thread with a Waker is not even kept that long.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include "component/media/common/Address.h"
#include "framework/Raii.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

using Clock = std::chrono::steady_clock;
inline constexpr int kWaitSliceMs = 50;

class Deadline {
public:
    static Deadline In(int milliseconds) { return Deadline(Clock::now() + std::chrono::milliseconds(milliseconds)); }
    static Deadline Earliest(Deadline a, Deadline b) { return a.m_at < b.m_at ? a : b; }
    bool Expired() const { return Clock::now() >= m_at; }
    int RemainingMs() const;
    Clock::time_point At() const { return m_at; }

private:
    explicit Deadline(Clock::time_point at) : m_at(at) {}
    Clock::time_point m_at;
};

class WinsockUser {
public:
    WinsockUser();
    ~WinsockUser();
    WinsockUser(const WinsockUser&) = delete;
    WinsockUser& operator=(const WinsockUser&) = delete;
};

inline SOCKET InvalidSocket() { return INVALID_SOCKET; }
inline void CloseSocket(SOCKET s) { ::closesocket(s); }
using unique_socket = raii::unique_any<SOCKET, CloseSocket, InvalidSocket>;

// An IPv4 or IPv6 socket address as Winsock takes it.
struct Endpoint {
    sockaddr_storage storage{};

    static Endpoint From(const media::SocketAddress& address);
    int Family() const { return storage.ss_family; }
    const sockaddr* Sockaddr() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* MutableSockaddr() { return reinterpret_cast<sockaddr*>(&storage); }
    int Length() const;
    std::uint16_t Port() const;
    void SetPort(std::uint16_t port);
    // The address; an IPv4 peer of a dual-stack socket (::ffff:a.b.c.d) as IPv4.
    media::SocketAddress Address() const { return {Ip(), Port()}; }
    media::IpAddress Ip() const;
    std::string Text() const { return Address().Text(); }  // "a.b.c.d:port", "[v6]:port"
};

// Every address of `host` (an IP literal, with a zone for a link-local
// IPv6 one, or a name: getaddrinfo, IPv6 and IPv4 in the system's order of
// preference, RFC 6724). Throws StreamError (kErrConnectFailed) when there is none.
std::vector<Endpoint> ResolveAll(const std::string& host, std::uint16_t port);

enum class ReadOutcome { Data, Closed, TimedOut, Stopped };

class TlsChannel;

class TcpStream {
public:
    explicit TcpStream(const std::atomic<bool>* stop = nullptr);
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Throws StreamError: kErrConnectFailed (refused, unreachable), kErrTimeout.
    void Connect(const Endpoint& peer, Deadline deadline);
    // Each address in turn until one answers (a name with an IPv6 and an
    // IPv4 address, of which the camera may listen on one only); each but
    // the last gets its share of the time left. Peer() tells which one.
    void Connect(const std::vector<Endpoint>& peers, Deadline deadline);
    void Connect(const std::string& host, std::uint16_t port, Deadline deadline) { Connect(ResolveAll(host, port), deadline); }
    // Throws kErrTimeout or kErrConnectionLost; returns false when stopped.
    bool SendAll(std::string_view data, Deadline deadline);
    // Appends at most `maxBytes` to `out`. Never throws: a reset is Closed.
    ReadOutcome Read(std::string& out, std::size_t maxBytes, Deadline deadline);
    // TLS from here on (Schannel, Tls.h): the handshake with `host` as the
    // server name, then SendAll and Read carry records. Throws StreamError.
    void StartTls(const std::string& host, Deadline deadline);
    const TlsChannel* Tls() const { return m_tls.get(); }
    void Close();
    bool IsOpen() const { return static_cast<bool>(m_socket); }
    SOCKET Handle() const { return m_socket.get(); }
    const Endpoint& Peer() const { return m_peer; }
    const Endpoint& Local() const { return m_local; }

private:
    class RawTransport;
    bool Stopped() const;
    bool SendRaw(std::string_view data, Deadline deadline);
    ReadOutcome ReadRaw(std::string& out, std::size_t maxBytes, Deadline deadline);

    const std::atomic<bool>* m_stop;
    unique_socket m_socket;
    std::unique_ptr<TlsChannel> m_tls;
    Endpoint m_peer;
    Endpoint m_local;
};

class UdpSocket {
public:
    // Throws kErrSystem when the port cannot be bound. `family`: AF_INET or
    // AF_INET6, the camera's, so that its datagrams can reach the socket.
    void Bind(std::uint16_t port, int family = AF_INET);
    bool TryBind(std::uint16_t port, int family = AF_INET);
    // Binds `port` shared with other receivers of the group and joins the
    // group (network order) on the interface with address `interfaceIp`.
    bool TryJoin(std::uint32_t group, std::uint16_t port, std::uint32_t interfaceIp);
    std::uint16_t Port() const { return m_port; }
    SOCKET Handle() const { return m_socket.get(); }
    // One datagram if one is waiting now: its size, or -1 when none.
    int ReceiveNow(std::uint8_t* buffer, int size, Endpoint& from);
    void SendTo(const Endpoint& to, const std::uint8_t* data, std::size_t size);
    void Close() { m_socket.reset(); m_port = 0; }

private:
    unique_socket m_socket;
    std::uint16_t m_port = 0;
};

// Binds two sockets on an even port and the next one (RFC 3550 §11: RTP on
// the even port, RTCP on the odd one). Throws kErrSystem after a bounded number of tries.
void BindPair(UdpSocket& rtp, UdpSocket& rtcp, int family = AF_INET);

// Waits at most `milliseconds` for any of `sockets` to become readable;
// returns one flag per socket.
std::vector<bool> WaitReadable(const std::vector<SOCKET>& sockets, int milliseconds);

// A thread that installs a Waker (SetThreadWaker) has every wait above also
// watch the waker's socket; Wake, from any thread, sends it a datagram. Until
// Reset, that thread's waits and reads then return at once, as if stopped:
// stopping delivery need not wait for the camera's next packet.
class Waker {
public:
    void Open();  // throws kErrSystem
    void Wake();
    void Reset();  // not while the thread may be waiting
    bool Woken() const { return m_woken.load(); }
    SOCKET Handle() const { return m_socket.get(); }

private:
    std::optional<WinsockUser> m_winsock;
    unique_socket m_socket;
    Endpoint m_self;
    std::atomic<bool> m_woken{false};
};

// The calling thread's waker, or nullptr for none; it must outlive its use.
void SetThreadWaker(const Waker* waker);

}  // namespace net
