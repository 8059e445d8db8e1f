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
// SCH_CREDENTIALS and TLS_PARAMETERS (the only way to offer TLS 1.3) sit
// behind this name in schannel.h, and want UNICODE_STRING (subauth.h).
#define SCHANNEL_USE_BLACKLISTS
#include <winsock2.h>
#include <windows.h>
#include <subauth.h>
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
    // name only, never an address literal). TLS 1.3 and 1.2 are offered
    // where Schannel takes SCH_CREDENTIALS (Windows 10 1809 on), 1.2 alone
    // through the older SCHANNEL_CRED elsewhere (Wine 8 among them). Throws
    // StreamError: kErrConnectFailed when the camera does not speak TLS or
    // the handshake fails, kErrTimeout, kErrSystem when Schannel is missing;
    // a failed handshake's text names Schannel's status and what was
    // offered, and the same goes to the debugger output.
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
    // What the ClientHello offered: "TLS 1.3, 1.2" or "TLS 1.2".
    const std::string& Offered() const { return m_offered; }
    std::string Summary() const;  // one line for the debugger output

private:
    void AcquireCredentials();
    std::string OfferText() const;
    [[noreturn]] void HandshakeFailed(HRESULT code, const std::string& what, SECURITY_STATUS status,
                                      const std::string& host) const;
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
    std::string m_offered;
    std::string m_refusal;  // why SCH_CREDENTIALS was not taken, when it was not
    unsigned long m_cipherBits = 0;
    DWORD m_protocolBits = 0;  // SP_PROT_... of the version agreed
};

}  // namespace net
