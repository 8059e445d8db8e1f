/*
 * Wraps Winsock for the sessions: TCP with optional TLS, UDP for RTP and RTCP, name resolution,
 * and waits that can be interrupted. The stream and datagram sockets are non-blocking, so waiting
 * happens in select, in short slices for TCP, between which deadline, stop flag and the thread's
 * waker are looked at. A TCP stream is connected first and may then be switched to TLS; from there
 * the same send and read calls pass through the TLS channel, which comes back to the raw ones for
 * its bytes. A waker registered for a thread cuts short the TCP waits and the many-socket wait on
 * that thread.
 */
#include "component/net/Socket.h"

#include "component/net/Errors.h"
#include "component/net/Tls.h"

#include <algorithm>
#include <cstring>

namespace net {

// Rounds down to whole milliseconds, so 0.9 ms left reads as 0, and caps at the largest int so
// that a distant deadline does not overflow.
int Deadline::RemainingMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_at - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
}

// Winsock counts startups, so each object pairs one WSAStartup with one WSACleanup. When this
// throws, the destructor does not run and no unmatched cleanup follows.
WinsockUser::WinsockUser() {
    WSADATA data;
    const int result = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0) Fail(kErrSystem, "Winsock could not be started (error " + std::to_string(result) + ")");
}

WinsockUser::~WinsockUser() { ::WSACleanup(); }

Endpoint Endpoint::From(const media::SocketAddress& address) {
    Endpoint endpoint;
    if (address.ip.IsV4()) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&endpoint.storage);
        v4->sin_family = AF_INET;
        std::memcpy(&v4->sin_addr, address.ip.Bytes(), 4);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&endpoint.storage);
        v6->sin6_family = AF_INET6;
        std::memcpy(&v6->sin6_addr, address.ip.Bytes(), 16);
        v6->sin6_scope_id = address.ip.Zone();
    }
    // Has to come after the family is set: SetPort chooses the structure to write by it.
    endpoint.SetPort(address.port);
    return endpoint;
}

int Endpoint::Length() const { return Family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

std::uint16_t Endpoint::Port() const {
    if (Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

void Endpoint::SetPort(std::uint16_t port) {
    if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
    else reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
}

media::IpAddress Endpoint::Ip() const {
    if (Family() == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        return media::IpAddress::V6(reinterpret_cast<const std::uint8_t*>(&v6->sin6_addr), v6->sin6_scope_id)
            .Unmapped();
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    return media::IpAddress::V4(reinterpret_cast<const std::uint8_t*>(&v4->sin_addr));
}

// Gives the addresses in the resolver's order, without duplicates and each with the port filled
// in. The list is never empty: a name with no usable address throws instead.
std::vector<Endpoint> ResolveAll(const std::string& host, std::uint16_t port) {
    // A literal is taken as written, zone and all, without asking the
    // resolver (which on some systems would try the network for it).
    media::Result<media::IpAddress> literal = media::ParseIpAddress(host);
    if (literal.ok()) return {Endpoint::From({literal.value(), port})};

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        Fail(kErrConnectFailed, "camera address " + host + " could not be resolved");
    std::vector<Endpoint> endpoints;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // The length test keeps the copy below within the endpoint's storage.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Endpoint endpoint;
        std::memcpy(&endpoint.storage, a->ai_addr, a->ai_addrlen);
        endpoint.SetPort(port);
        // A name that resolves to one address twice (once per protocol) is tried once.
        const bool seen = std::any_of(endpoints.begin(), endpoints.end(),
                                      [&](const Endpoint& e) { return e.Address() == endpoint.Address(); });
        if (!seen) endpoints.push_back(endpoint);
    }
    ::freeaddrinfo(found);
    if (endpoints.empty()) Fail(kErrConnectFailed, "camera address " + host + " could not be resolved");
    return endpoints;
}

namespace {

// Set per thread and not owned: the waker has to outlive its registration, or be replaced with
// null first.
thread_local const Waker* t_waker = nullptr;

bool ThreadWoken() { return t_waker && t_waker->Woken(); }

// Adds the thread's waker to a select set: a Wake ends the select.
void WatchWaker(fd_set& readable) {
    if (t_waker && t_waker->Handle() != INVALID_SOCKET) FD_SET(t_waker->Handle(), &readable);
}

// select() on one socket for at most `ms`; 1 ready, 0 not yet, -1 failed.
int SelectOne(SOCKET s, bool write, int ms, bool* failed = nullptr) {
    fd_set readable, writable, broken;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    // Winsock reports a failed non-blocking connect in the except set, not as writable, so the
    // write case watches both.
    FD_ZERO(&broken);
    if (write) {
        FD_SET(s, &writable);
        FD_SET(s, &broken);
    } else {
        FD_SET(s, &readable);
    }
    WatchWaker(readable);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    const int n = ::select(0, &readable, &writable, &broken, &wait);
    if (n == SOCKET_ERROR) return -1;
    if (failed) *failed = FD_ISSET(s, &broken) != 0;
    // When only the waker ended the select, neither set holds this socket and the result is 0, as
    // for a timeout. Callers loop and find the wake in Stopped.
    return FD_ISSET(s, write ? &writable : &readable) || FD_ISSET(s, &broken) ? 1 : 0;
}

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

}  // namespace

// Lends the stream's socket to the TLS channel. It goes to SendRaw and ReadRaw, because SendAll
// and Read would lead back into the channel. It holds only a reference and is built on the stack
// for one call, so it never outlives the stream.
class TcpStream::RawTransport : public TlsChannel::Transport {
public:
    explicit RawTransport(TcpStream& stream) : m_stream(stream) {}
    bool SendRaw(std::string_view data, Deadline deadline) override { return m_stream.SendRaw(data, deadline); }
    ReadOutcome ReadRaw(std::string& out, std::size_t maxBytes, Deadline deadline) override {
        return m_stream.ReadRaw(out, maxBytes, deadline);
    }

private:
    TcpStream& m_stream;
};

// The flag is optional and not owned; when given, it has to outlive the stream.
TcpStream::TcpStream(const std::atomic<bool>* stop) : m_stop(stop) {}

TcpStream::~TcpStream() = default;

void TcpStream::Close() {
    // The TLS shutdown still needs the socket, so it comes before both resets.
    if (m_tls && m_socket) {
        RawTransport raw(*this);
        m_tls->Shutdown(raw);
    }
    m_tls.reset();
    m_socket.reset();
}

// Needs a connected stream, since the handshake runs over the raw socket. The channel becomes the
// stream's only once the handshake has returned; if it throws, the stream has no TLS channel.
void TcpStream::StartTls(const std::string& host, Deadline deadline) {
    auto channel = std::make_unique<TlsChannel>();
    RawTransport raw(*this);
    // An empty name is an address the engine sends no server name for: the
    // handshake then names the camera by the address it was connected to.
    channel->Handshake(raw, host.empty() ? m_peer.Ip().Text() : host, deadline);
    m_tls = std::move(channel);
}

bool TcpStream::SendAll(std::string_view data, Deadline deadline) {
    if (!m_tls) return SendRaw(data, deadline);
    RawTransport raw(*this);
    return m_tls->SendAll(raw, data, deadline);
}

ReadOutcome TcpStream::Read(std::string& out, std::size_t maxBytes, Deadline deadline) {
    if (!m_tls) return ReadRaw(out, maxBytes, deadline);
    RawTransport raw(*this);
    return m_tls->Read(raw, out, maxBytes, deadline);
}

// Connects to one address and leaves no socket behind when it throws. A TLS channel from an
// earlier connection is dropped first, so the new one starts in plain bytes.
void TcpStream::Connect(const Endpoint& peer, Deadline deadline) {
    m_tls.reset();
    m_peer = peer;
    m_socket.reset(::socket(peer.Family(), SOCK_STREAM, IPPROTO_TCP));
    if (!m_socket) Fail(kErrSystem, "no TCP socket could be created");
    SetNonBlocking(m_socket.get());
    // Turns off Nagle's algorithm, so that a small request is not held back waiting for an
    // acknowledgement.
    const BOOL noDelay = TRUE;
    ::setsockopt(m_socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);

    if (::connect(m_socket.get(), peer.Sockaddr(), peer.Length()) != 0) {
        const int error = ::WSAGetLastError();
        // On a non-blocking socket these two mean that the connection is under way; any other
        // error is final.
        if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) {
            m_socket.reset();
            Fail(kErrConnectFailed, "camera refused the connection (" + peer.Text() + ")");
        }
        for (;;) {
            if (Stopped()) {
                m_socket.reset();
                Fail(kErrConnectFailed, "connecting was stopped");
            }
            if (deadline.Expired()) {
                m_socket.reset();
                Fail(kErrTimeout, "no connection to the camera (" + peer.Text() + ") within the time allowed");
            }
            bool failed = false;
            const int ready = SelectOne(m_socket.get(), true, std::min(kWaitSliceMs, deadline.RemainingMs()), &failed);
            if (ready < 0 || failed) {
                m_socket.reset();
                Fail(kErrConnectFailed, "camera refused the connection (" + peer.Text() + ")");
            }
            if (ready > 0) break;
        }
        // The socket's own error is read as well, so that a failed attempt is not taken for a
        // connection just because select ended.
        int soError = 0;
        int length = sizeof soError;
        ::getsockopt(m_socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
        if (soError != 0) {
            m_socket.reset();
            Fail(kErrConnectFailed, "camera refused the connection (" + peer.Text() + ")");
        }
    }
    // Only now has the system settled the local address. RtspSession joins multicast groups on
    // this interface.
    int length = sizeof m_local.storage;
    m_local = Endpoint();
    ::getsockname(m_socket.get(), m_local.MutableSockaddr(), &length);
}

// Shares the time left evenly among the addresses still to try. With three addresses and 9000 ms,
// the first gets 3000; if it uses them all, the second gets 6000 / 2 = 3000, but if it is refused
// at once, the second gets 4500.
void TcpStream::Connect(const std::vector<Endpoint>& peers, Deadline deadline) {
    for (std::size_t i = 0; i < peers.size(); ++i) {
        const std::size_t left = peers.size() - i;
        // The last address has all the remaining time, and its error is the one the caller sees.
        if (left == 1) return Connect(peers[i], deadline);
        try {
            return Connect(peers[i], Deadline::Earliest(deadline, Deadline::In(deadline.RemainingMs() / static_cast<int>(left))));
        } catch (const StreamError&) {
            // A stop is no fault of this address, so the others are not tried.
            if (Stopped()) throw;
        }
    }
    // Reached only with an empty list.
    Fail(kErrConnectFailed, "no address to connect to");
}

bool TcpStream::Stopped() const { return (m_stop && m_stop->load()) || ThreadWoken(); }

// True means that everything was handed to the socket. False means stopped, possibly after part of
// the data went out, so the message cannot simply be sent again on this connection.
bool TcpStream::SendRaw(std::string_view data, Deadline deadline) {
    while (!data.empty()) {
        if (Stopped()) return false;
        if (!m_socket) Fail(kErrConnectionLost, "connection to the camera lost");
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 64 * 1024));
        const int sent = ::send(m_socket.get(), data.data(), chunk, 0);
        if (sent > 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (::WSAGetLastError() != WSAEWOULDBLOCK) Fail(kErrConnectionLost, "connection to the camera lost while sending");
        // Looked at only when the socket takes nothing more, so even an expired deadline allows
        // one attempt.
        if (deadline.Expired()) Fail(kErrTimeout, "camera accepts no data within the time allowed");
        // The result can be ignored: the next send reports a broken socket.
        SelectOne(m_socket.get(), true, std::min(kWaitSliceMs, deadline.RemainingMs()));
    }
    return true;
}

// Appends the bytes of one successful receive, not necessarily maxBytes. The receive comes before
// the deadline test, so a deadline of 0 takes what is already there without waiting; RtspSession
// drains its connection that way.
ReadOutcome TcpStream::ReadRaw(std::string& out, std::size_t maxBytes, Deadline deadline) {
    char buffer[16 * 1024 + 512];
    for (;;) {
        if (Stopped()) return ReadOutcome::Stopped;
        if (!m_socket) return ReadOutcome::Closed;
        const int want = static_cast<int>(std::min<std::size_t>(maxBytes, sizeof buffer));
        const int got = ::recv(m_socket.get(), buffer, want, 0);
        if (got > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
            return ReadOutcome::Data;
        }
        if (got == 0) return ReadOutcome::Closed;
        // A reset or other socket error reads as a close, not as an exception.
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return ReadOutcome::Closed;
        if (deadline.Expired()) return ReadOutcome::TimedOut;
        if (SelectOne(m_socket.get(), false, std::min(kWaitSliceMs, deadline.RemainingMs())) < 0)
            return ReadOutcome::Closed;
    }
}

namespace {

// RTP waits here while the thread that reads it is not running. A camera
// sends each picture as a burst, and GStreamer's server everything it
// encoded since DESCRIBE at once on PLAY; a busy machine stretches the
// handshake, and so that backlog, while each receive under Wine is a round
// trip to the wineserver. Measured on two busy cores: 1.5 MiB waiting at
// 640 x 480, and a run that filled the 2 MiB which 1 MiB had bought and
// lost what came beyond it (docs/performance.md, "Two cores under load").
// Linux caps the request at net.core.rmem_max and doubles it; Wine passes
// it through.
void SetReceiveBuffer(SOCKET s) {
    constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&kReceiveBufferBytes), sizeof kReceiveBufferBytes);
}

}  // namespace

// Works on a local socket and hands it over only when every checked step has succeeded, so a
// failure leaves the object's earlier socket and port as they were.
bool UdpSocket::TryBind(std::uint16_t port, int family) {
    unique_socket s(::socket(family, SOCK_DGRAM, IPPROTO_UDP));
    if (!s) return false;
    // The wildcard address of the family: the camera sends from wherever its
    // kernel picks, which the source filter judges, not the bind.
    Endpoint local = Endpoint::From({family == AF_INET6 ? media::IpAddress::V6Any() : media::IpAddress(), port});
    if (::bind(s.get(), local.Sockaddr(), local.Length()) != 0) return false;
    // Port 0 lets the system choose, so the real port has to be read back.
    int length = sizeof local.storage;
    if (::getsockname(s.get(), local.MutableSockaddr(), &length) != 0) return false;
    SetReceiveBuffer(s.get());
    SetNonBlocking(s.get());
    m_socket = std::move(s);
    m_port = local.Port();
    return true;
}

// IPv4 only. The group and interface address are in network byte order, the port in host order. As
// in TryBind, a failure leaves the earlier socket in place.
bool UdpSocket::TryJoin(std::uint32_t group, std::uint16_t port, std::uint32_t interfaceIp) {
    unique_socket s(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!s) return false;
    // Has to be set before bind; it lets several receivers on this machine share the group's port.
    const BOOL reuse = TRUE;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return false;
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = group;
    membership.imr_interface.s_addr = interfaceIp;
    if (::setsockopt(s.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&membership),
                     sizeof membership) != 0)
        return false;
    SetReceiveBuffer(s.get());
    SetNonBlocking(s.get());
    m_socket = std::move(s);
    m_port = port;
    return true;
}

void UdpSocket::Bind(std::uint16_t port, int family) {
    if (!TryBind(port, family)) Fail(kErrSystem, "UDP port " + std::to_string(port) + " could not be bound");
}

// Returns the datagram's size, 0 for one to skip, or -1 when nothing is waiting or there is no
// socket. Callers loop until it is negative. The sender is written only for a datagram that was
// received; after a skipped one it still holds its old value.
int UdpSocket::ReceiveNow(std::uint8_t* buffer, int size, Endpoint& from) {
    if (!m_socket) return -1;
    Endpoint source;
    int length = sizeof source.storage;
    const int got = ::recvfrom(m_socket.get(), reinterpret_cast<char*>(buffer), size, 0, source.MutableSockaddr(), &length);
    if (got < 0) {
        // A datagram larger than the buffer is cut and reported as an error;
        // an ICMP "port unreachable" for one we sent (a firewall punch to a
        // camera port that is closed) comes back as a reset. Neither ends the
        // socket: skip it.
        const int error = ::WSAGetLastError();
        return error == WSAEMSGSIZE || error == WSAECONNRESET ? 0 : -1;
    }
    from = source;
    return got;
}

// Best effort: a failed send is not reported, as a datagram could be lost on the way just the
// same.
void UdpSocket::SendTo(const Endpoint& to, const std::uint8_t* data, std::size_t size) {
    if (!m_socket) return;
    ::sendto(m_socket.get(), reinterpret_cast<const char*>(data), static_cast<int>(size), 0, to.Sockaddr(), to.Length());
}

// Finds an even port for RTP with the next one for RTCP. A probe lets the system suggest a free
// port: 50001 is rounded up to 50002, and the pair is 50002 and 50003. Another program can take
// either port in between, hence the repeated attempts.
void BindPair(UdpSocket& rtp, UdpSocket& rtcp, int family) {
    for (int attempt = 0; attempt < 32; ++attempt) {
        UdpSocket probe;
        if (!probe.TryBind(0, family)) break;
        std::uint16_t port = probe.Port();
        // Released first, because an even suggestion is bound again at once as the RTP port.
        probe.Close();
        if (port & 1) port = static_cast<std::uint16_t>(port + 1);
        // 65535 is odd and wraps to 0 when rounded up; binding 0 would give an arbitrary port.
        if (port == 0 || port == 0xFFFF) continue;
        if (!rtp.TryBind(port, family)) continue;
        if (rtcp.TryBind(static_cast<std::uint16_t>(port + 1), family)) return;
        rtp.Close();
    }
    Fail(kErrSystem, "no pair of UDP ports for RTP and RTCP could be bound");
}

// The result has one entry per socket, in the caller's order; an invalid handle keeps its place
// and stays false. A timeout, a failed select and a wake of the thread's waker alone all give no
// ready entry.
std::vector<bool> WaitReadable(const std::vector<SOCKET>& sockets, int milliseconds) {
    std::vector<bool> ready(sockets.size(), false);
    fd_set readable;
    FD_ZERO(&readable);
    bool any = false;
    for (SOCKET s : sockets)
        if (s != INVALID_SOCKET) {
            FD_SET(s, &readable);
            any = true;
        }
    // Winsock's select fails at once with no sockets, which would turn the caller's loop into a
    // busy one.
    if (!any) {
        ::Sleep(static_cast<DWORD>(milliseconds));
        return ready;
    }
    if (ThreadWoken()) return ready;
    WatchWaker(readable);
    timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
    if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) return ready;
    for (std::size_t i = 0; i < sockets.size(); ++i)
        ready[i] = sockets[i] != INVALID_SOCKET && FD_ISSET(sockets[i], &readable);
    return ready;
}

// Makes a loopback socket that sends to itself, since select can wait only on sockets. A second
// call does nothing while it is open, and a failed one leaves no socket, so it can be repeated.
void Waker::Open() {
    if (m_socket) return;
    // Its own hold on Winsock, so it does not depend on another object's lifetime.
    m_winsock.emplace();
    m_socket.reset(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!m_socket) Fail(kErrSystem, "no UDP socket could be created");
    m_self = Endpoint::From({media::IpAddress::V4Loopback(), 0});
    int length = sizeof m_self.storage;
    if (::bind(m_socket.get(), m_self.Sockaddr(), m_self.Length()) != 0 ||
        ::getsockname(m_socket.get(), m_self.MutableSockaddr(), &length) != 0) {
        m_socket.reset();
        Fail(kErrSystem, "no loopback UDP port could be bound");
    }
    SetNonBlocking(m_socket.get());
}

void Waker::Wake() {
    // The flag stops a thread that has yet to wait; the datagram ends a select already running. It
    // stays readable until Reset, so a wake just before the wait is not lost.
    m_woken = true;
    if (!m_socket) return;
    const char byte = 0;
    ::sendto(m_socket.get(), &byte, 1, 0, m_self.Sockaddr(), m_self.Length());
}

void Waker::Reset() {
    // Cleared before the draining, so a Wake that lands in between keeps its flag even if its
    // datagram is drained.
    m_woken = false;
    char buffer[16];
    // Takes all the wakes that piled up, and ends because the socket is non-blocking.
    while (m_socket && ::recv(m_socket.get(), buffer, sizeof buffer, 0) > 0) {
    }
}

// Applies to the calling thread only; null removes it. Until Reset, a woken waker makes every
// TcpStream used on that thread count as stopped.
void SetThreadWaker(const Waker* waker) { t_waker = waker; }

}  // namespace net
