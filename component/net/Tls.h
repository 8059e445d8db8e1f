// TLS on a connected TcpStream, through Windows' own Schannel (SSPI):
// AcquireCredentialsHandle, the InitializeSecurityContext handshake, then
// EncryptMessage and DecryptMessage for every record. Under Wine, Schannel
// is backed by GnuTLS.
//
//   TlsChannel    one client side of one connection; its records go over the stream it is given
//
// The certificate is not validated: cameras carry self-signed certificates
// made by the camera itself, with no name we could check, and the tool has
// no one to ask. What that gives and what not, and why the fingerprint is
// written out, is in docs/component.md ("HTTPS").
#pragma once

#define SECURITY_WIN32
#include <winsock2.h>
#include <windows.h>
#include <security.h>
#include <schannel.h>

#include "component/net/Socket.h"

#include <string>
#include <string_view>

namespace net {

class TlsChannel {
public:
    // The raw byte stream under the records: the TCP connection.
    class Transport {
    public:
        virtual ~Transport() = default;
        virtual bool SendRaw(std::string_view data, Deadline deadline) = 0;
        virtual ReadOutcome ReadRaw(std::string& out, std::size_t maxBytes, Deadline deadline) = 0;
    };

    TlsChannel() = default;
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The handshake, with `host` as the server name (SNI, RFC 6066 §3: a
    // name only, never an address literal). Throws StreamError:
    // kErrConnectFailed when the camera does not speak TLS or the handshake
    // fails, kErrTimeout, kErrSystem when Schannel is missing.
    void Handshake(Transport& transport, const std::string& host, Deadline deadline);
    bool SendAll(Transport& transport, std::string_view data, Deadline deadline);
    // Appends decrypted bytes to `out`: at most what one read of the
    // transport gives. The camera's close_notify is Closed.
    ReadOutcome Read(Transport& transport, std::string& out, std::size_t maxBytes, Deadline deadline);
    // Sends close_notify (best effort) before the connection closes.
    void Shutdown(Transport& transport);

    // SHA-256 of the camera's certificate (DER), as "AB:CD:...", and its
    // subject; the protocol ("TLS 1.2") and cipher strength in bits.
    const std::string& Fingerprint() const { return m_fingerprint; }
    const std::string& Subject() const { return m_subject; }
    const std::string& Protocol() const { return m_protocol; }
    std::string Summary() const;  // one line for the debugger output

private:
    void ReadPeerDetails();
    void DecryptPending(std::string& out);

    CredHandle m_credentials{};
    bool m_haveCredentials = false;
    CtxtHandle m_context{};
    bool m_haveContext = false;
    SecPkgContext_StreamSizes m_sizes{};
    std::string m_received;  // ciphertext not yet decrypted (a record cut by the TCP reads)
    bool m_closed = false;
    std::string m_fingerprint;
    std::string m_subject;
    std::string m_protocol;
    unsigned long m_cipherBits = 0;
};

}  // namespace net
