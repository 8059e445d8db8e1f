/*
 * Runs TLS as a client over a byte stream that the caller passes to each call, with Windows
 * Schannel doing the cryptography. Handshake comes first: it gets the credentials, builds the
 * security context, and stores the record sizes and peer details that the rest depends on. After
 * that SendAll cuts plain text into encrypted records, and Read collects bytes in m_received until
 * they decrypt. Whatever arrives beyond the record in hand stays in m_received for the next pass.
 * Once m_closed is set, by the peer, a bad record or Shutdown, nothing more is decrypted.
 */
#include "component/net/Tls.h"

#include "component/media/common/Address.h"
#include "component/net/Crypto.h"
#include "component/net/Errors.h"

#include <wincrypt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace net {

namespace {

// The sum is 16896. It caps one read, not what may be buffered: reads append, so a record that
// arrives in pieces builds up over several of them.
constexpr std::size_t kReadBytes = 16 * 1024 + 512;  // one TLS record and its overhead (RFC 8446 §5.2)

// Frees a buffer Schannel allocated for us (ISC_REQ_ALLOCATE_MEMORY).
struct ContextBuffer {
    // Starts with no memory, since Schannel allocates the token and sets pvBuffer. Declared inside
    // a loop, it frees each round's token, also when an exception leaves the scope. A copy would
    // free the same pointer twice.
    SecBuffer buffer{0, SECBUFFER_TOKEN, nullptr};
    ~ContextBuffer() {
        if (buffer.pvBuffer) ::FreeContextBuffer(buffer.pvBuffer);
    }
};

// Turns pairs of hex digits into the usual fingerprint form: "3fa0" becomes "3F:A0", and an empty
// string stays empty. The input must have an even number of digits, as each step takes two.
std::string HexColons(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i) out += ':';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i + 1])));
    }
    return out;
}

// The cast to unsigned keeps a negative status at eight hex digits, so the text takes 10
// characters and a terminator of the 16 available.
std::string StatusText(SECURITY_STATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
    return text;
}

// Tests the newest version first, so a mask with several bits set is named after the highest. An
// unknown or zero mask gives plain "TLS".
const char* ProtocolName(DWORD protocol) {
    if (protocol & SP_PROT_TLS1_3_CLIENT) return "TLS 1.3";
    if (protocol & SP_PROT_TLS1_2_CLIENT) return "TLS 1.2";
    if (protocol & SP_PROT_TLS1_1_CLIENT) return "TLS 1.1";
    if (protocol & SP_PROT_TLS1_0_CLIENT) return "TLS 1.0";
    return "TLS";
}

// Shared by every InitializeSecurityContext call here, so the context is always driven with the
// same requests. ALLOCATE_MEMORY is why tokens need ContextBuffer, and MANUAL_CRED_VALIDATION
// leaves judging the certificate to this program instead of Schannel.
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_MANUAL_CRED_VALIDATION;

}  // namespace

// The flags keep handles that were never obtained from being released, for instance when Handshake
// threw early. The context goes before the credentials it was made from. No close_notify is sent
// here, as that needs a transport: see Shutdown.
TlsChannel::~TlsChannel() {
    if (m_haveContext) ::DeleteSecurityContext(&m_context);
    if (m_haveCredentials) ::FreeCredentialsHandle(&m_credentials);
}

// SCH_CREDENTIALS first: the older SCHANNEL_CRED can never offer TLS 1.3
// (Schannel takes 1.3 only through TLS_PARAMETERS, Windows 10 1809 and
// later). An Schannel that refuses the structure, or whose credential holds
// no 1.3, gets SCHANNEL_CRED with 1.2: Windows before 1809, and Wine 8, whose
// Schannel takes the structure, ignores the parameters and never offers 1.3
// (docs/component.md, "HTTPS").
void TlsChannel::AcquireCredentials() {
    // No client certificate; the camera's certificate is not checked against
    // the Windows store here (self-signed, see Tls.h): its fingerprint is kept.
    constexpr DWORD kFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
    // TLS 1.2 and 1.3 only: 1.0 and 1.1 are deprecated (RFC 8996), and a
    // camera that still offers only them gets a failed connect, not a weak one.
    TLS_PARAMETERS parameters{};
    // This field lists what is disabled, so the complement switches off every protocol bit but the
    // two wanted ones. The older structure below works the other way round and lists what is
    // enabled.
    parameters.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = kFlags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    TimeStamp expiry;
    SECURITY_STATUS status = ::AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                                         nullptr, &modern, nullptr, nullptr, &m_credentials, &expiry);
    if (status == SEC_E_OK) {
        SecPkgCred_SupportedProtocols enabled{};
        // If the query itself fails, nothing speaks against the credential and it is kept. Only a
        // known answer without the 1.3 client bit leads to the fallback.
        const bool known =
            ::QueryCredentialsAttributesA(&m_credentials, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &enabled) == SEC_E_OK;
        const DWORD client = enabled.grbitProtocol & SP_PROT_X_CLIENTS;
        // A credential that cannot offer 1.3 is no better than SCHANNEL_CRED,
        // and where that is so its parameters may not hold either (Wine 8's
        // enables 1.0 and 1.1); one that can keeps them (the check after the
        // handshake stands behind it).
        if (!known || (client & SP_PROT_TLS1_3_CLIENT)) {
            m_haveCredentials = true;
            m_offered = "TLS 1.3, 1.2";
            return;
        }
        ::FreeCredentialsHandle(&m_credentials);
        // StatusText serves here only to print the protocol mask in hex. m_refusal is set only on
        // the way to the fallback, and OfferText goes on reporting it even when the fallback
        // succeeds.
        m_refusal = "SCH_CREDENTIALS gives no TLS 1.3 here: protocols " + StatusText(static_cast<LONG>(client));
    } else {
        m_refusal = "SCH_CREDENTIALS refused: " + StatusText(status);
    }
    SCHANNEL_CRED legacy{};
    legacy.dwVersion = SCHANNEL_CRED_VERSION;
    legacy.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    legacy.dwFlags = kFlags;
    status = ::AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &legacy,
                                         nullptr, nullptr, &m_credentials, &expiry);
    // m_haveCredentials is still false here, so the destructor will not free a handle that was
    // never given.
    if (status != SEC_E_OK)
        Fail(kErrSystem, "TLS is not available (Schannel: " + StatusText(status) + "; " + m_refusal + ")");
    m_haveCredentials = true;
    m_offered = "TLS 1.2";
}

// Gives "offered TLS 1.3, 1.2" when the first structure was accepted, or "offered TLS 1.2; " and
// the reason for the fallback. Used in both error texts and Summary.
std::string TlsChannel::OfferText() const {
    return "offered " + m_offered + (m_refusal.empty() ? std::string() : "; " + m_refusal);
}

// Writes the failure to the debugger output with the host name, then raises it through Fail with
// the caller's code. Handshake relies on this not returning: no call to it is followed by a break
// or return.
void TlsChannel::HandshakeFailed(HRESULT code, const std::string& what, SECURITY_STATUS status,
                                 const std::string& host) const {
    const std::string details = "Schannel: " + StatusText(status) + ", " + OfferText();
    const std::string line = "mediaparser TLS " + host + ": handshake failed, " + details + "\n";
    ::OutputDebugStringA(line.c_str());
    Fail(code, what + " (" + details + ")");
}

// Alternates between giving Schannel the bytes received so far and sending what it produces, until
// it reports SEC_E_OK. The one deadline covers all rounds together, not each read.
void TlsChannel::Handshake(Transport& transport, const std::string& host, Deadline deadline) {
    AcquireCredentials();
    SECURITY_STATUS status = SEC_E_OK;
    TimeStamp expiry;

    // RFC 6066 §3: "Literal IPv4 and IPv6 addresses are not permitted" as
    // the server name.
    const bool literal = media::ParseIpAddress(host).ok();
    // An empty name is passed to Schannel as null below, so a camera addressed by IP gets no
    // server name. The string is not const because the API takes a mutable pointer.
    std::string serverName = literal ? std::string() : host;
    std::string received;
    bool first = true;
    for (;;) {
        // Rebuilt every round because received may have moved or changed size since the last one.
        // Schannel turns the second, empty buffer into SECBUFFER_EXTRA when it did not use all the
        // input.
        SecBuffer inBuffers[2] = {{static_cast<unsigned long>(received.size()), SECBUFFER_TOKEN, received.data()},
                                  {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc in{SECBUFFER_VERSION, 2, inBuffers};
        ContextBuffer token;
        SecBufferDesc out{SECBUFFER_VERSION, 1, &token.buffer};
        ULONG attributes = 0;
        // The first call has no context and no input: it creates m_context and yields the opening
        // message. Later calls pass that context back in with the peer's bytes.
        status = ::InitializeSecurityContextA(&m_credentials, first ? nullptr : &m_context,
                                              serverName.empty() ? nullptr : serverName.data(), kContextFlags, 0, 0,
                                              first ? nullptr : &in, 0, first ? &m_context : nullptr, &out,
                                              &attributes, &expiry);
        // Decided on the first call only, since that is the one that creates the context. A later
        // failure leaves the flag set, and the destructor still deletes the context.
        if (first) m_haveContext = status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE;
        first = false;
        // Sent before the status is examined, because a token can accompany any outcome: the
        // client's last message on success, or an alert for the peer on failure.
        if (token.buffer.cbBuffer > 0 && token.buffer.pvBuffer) {
            if (!transport.SendRaw(std::string_view(static_cast<const char*>(token.buffer.pvBuffer), token.buffer.cbBuffer),
                                   deadline))
                HandshakeFailed(kErrConnectFailed, "TLS handshake was stopped", status, host);
        }
        if (status == SEC_E_OK) {
            // Bytes past the handshake are the first application records.
            if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0)
                m_received = received.substr(received.size() - inBuffers[1].cbBuffer);
            break;
        }
        // Unused bytes are always the tail of the input. With 900 bytes received and 200 extra,
        // the substring starts at 700 and keeps those 200.
        if (status == SEC_I_CONTINUE_NEEDED) {
            if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0)
                received = received.substr(received.size() - inBuffers[1].cbBuffer);
            else
                received.clear();
            // The leftover may already hold the peer's next message, so it is tried before
            // reading. Waiting on the socket first could stall until the deadline for bytes that
            // are already here.
            if (!received.empty()) continue;
        } else if (status != SEC_E_INCOMPLETE_MESSAGE) {
            HandshakeFailed(kErrConnectFailed, "the camera's TLS handshake failed", status, host);
        }
        // Also reached on SEC_E_INCOMPLETE_MESSAGE, where received was left untouched: the new
        // bytes are appended and the whole is offered again.
        const ReadOutcome outcome = transport.ReadRaw(received, kReadBytes, deadline);
        if (outcome == ReadOutcome::TimedOut)
            HandshakeFailed(kErrTimeout, "no TLS handshake from the camera within the time allowed", status, host);
        if (outcome == ReadOutcome::Stopped) HandshakeFailed(kErrConnectFailed, "TLS handshake was stopped", status, host);
        if (outcome == ReadOutcome::Closed)
            HandshakeFailed(kErrConnectFailed,
                            "the camera closed the connection in the TLS handshake (does it speak TLS on this port?)",
                            status, host);
    }
    // Available only once the handshake is complete. SendAll takes its header, trailer and maximum
    // payload sizes from here.
    status = ::QueryContextAttributesA(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes);
    if (status != SEC_E_OK) Fail(kErrSystem, "TLS record sizes unknown (Schannel: " + StatusText(status) + ")");
    ReadPeerDetails();
    // Whatever the credential said: an Schannel that lets an older version
    // through (one that ignores what it was given) does not get it past here.
    if (m_protocolBits && !(m_protocolBits & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)))
        HandshakeFailed(kErrConnectFailed, "the camera chose " + m_protocol + ", deprecated (RFC 8996)", status, host);
}

// Records what Summary reports and the protocol bits Handshake checks next. A query that fails
// raises no error and leaves its fields as they were.
void TlsChannel::ReadPeerDetails() {
    PCCERT_CONTEXT certificate = nullptr;
    if (::QueryContextAttributesA(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) == SEC_E_OK && certificate) {
        // The hash covers the certificate's whole encoded form, so a renewed certificate shows a
        // different fingerprint even under the same subject.
        m_fingerprint = HexColons(Sha256Hex(std::string_view(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                                             certificate->cbCertEncoded)));
        char subject[256] = "";
        ::CertNameToStrA(X509_ASN_ENCODING, &certificate->pCertInfo->Subject, CERT_X500_NAME_STR, subject, sizeof subject);
        m_subject = subject;
        ::CertFreeCertificateContext(certificate);
    }
    SecPkgContext_ConnectionInfo info{};
    if (::QueryContextAttributesA(&m_context, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
        m_protocol = ProtocolName(info.dwProtocol);
        m_protocolBits = info.dwProtocol;
        m_cipherBits = info.dwCipherStrength;
    }
}

// Reads like "TLS 1.3, 256-bit cipher (offered TLS 1.3, 1.2), certificate not verified, SHA-256
// 3F:A0:...", followed by the subject in brackets if known. Parts without a value are dropped or
// replaced by a general word.
std::string TlsChannel::Summary() const {
    std::string text = (m_protocol.empty() ? std::string("TLS") : m_protocol);
    if (m_cipherBits) text += ", " + std::to_string(m_cipherBits) + "-bit cipher";
    text += " (" + OfferText() + ")";
    text += ", certificate not verified, SHA-256 " + (m_fingerprint.empty() ? std::string("unknown") : m_fingerprint);
    if (!m_subject.empty()) text += " (" + m_subject + ")";
    return text;
}

// Encrypts in a buffer of its own, as EncryptMessage works in place and the caller's data is
// read-only. False means the transport was stopped; earlier records may already have gone out, and
// the caller is not told how many.
bool TlsChannel::SendAll(Transport& transport, std::string_view data, Deadline deadline) {
    std::vector<char> record;
    while (!data.empty()) {
        // With a maximum of 16384, for example, 20000 bytes go out as two records of 16384 and
        // 3616.
        const std::size_t chunk = std::min<std::size_t>(data.size(), m_sizes.cbMaximumMessage);
        record.assign(m_sizes.cbHeader + chunk + m_sizes.cbTrailer, 0);
        std::memcpy(record.data() + m_sizes.cbHeader, data.data(), chunk);
        // Schannel expects header, data, trailer and an empty buffer in this order. The first
        // three lie end to end in record, so one SendRaw can carry them.
        SecBuffer buffers[4] = {
            {m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
            {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + m_sizes.cbHeader},
            {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + m_sizes.cbHeader + chunk},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = ::EncryptMessage(&m_context, 0, &message, 0);
        if (status != SEC_E_OK) Fail(kErrConnectionLost, "TLS record could not be made (Schannel: " + StatusText(status) + ")");
        // Summed again after encryption because Schannel may use less trailer than it reserved.
        // Sending record.size() bytes could then add stray bytes that the peer would read as the
        // start of another record.
        const std::size_t size = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        if (!transport.SendRaw(std::string_view(record.data(), size), deadline)) return false;
        data.remove_prefix(chunk);
    }
    return true;
}

// Decrypts the whole records m_received holds into `out`; a close_notify
// or a record that does not decrypt ends the channel (m_closed).
void TlsChannel::DecryptPending(std::string& out) {
    // Each pass takes one record. If two and a half have arrived, two passes append plain text and
    // the third stops at the incomplete half, which stays in m_received for the next read to
    // complete.
    while (!m_received.empty() && !m_closed) {
        SecBuffer buffers[4] = {{static_cast<unsigned long>(m_received.size()), SECBUFFER_DATA, m_received.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = ::DecryptMessage(&m_context, &message, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) break;
        if (status == SEC_I_CONTEXT_EXPIRED) {  // close_notify
            m_closed = true;
            return;
        }
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
            m_closed = true;  // a record that does not decrypt: nothing after it can be trusted
            return;
        }
        // Decryption happens inside m_received, and the returned buffers point into it. The
        // remainder is therefore copied out before m_received is replaced.
        std::string extra;
        for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
                out.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
            } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
                extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
            }
        }
        m_received = std::move(extra);
        // TLS 1.3's post-handshake messages (a session ticket) come as
        // "renegotiate": they are handed back to the context, which
        // consumes them (no reply is due from a client).
        if (status == SEC_I_RENEGOTIATE) {
            // At this point m_received holds the bytes Schannel handed back as extra, which are
            // the input the context now needs.
            SecBuffer inBuffers[2] = {{static_cast<unsigned long>(m_received.size()), SECBUFFER_TOKEN, m_received.data()},
                                      {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc in{SECBUFFER_VERSION, 2, inBuffers};
            ContextBuffer token;
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &token.buffer};
            ULONG attributes = 0;
            TimeStamp expiry;
            const SECURITY_STATUS again = ::InitializeSecurityContextA(&m_credentials, &m_context, nullptr, kContextFlags, 0, 0,
                                                                       &in, 0, nullptr, &outDesc, &attributes, &expiry);
            if (again != SEC_E_OK && again != SEC_I_CONTINUE_NEEDED) {
                m_closed = true;
                return;
            }
            // What the context did not use are further records, and the loop goes on to decrypt
            // them.
            if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0)
                m_received = m_received.substr(m_received.size() - inBuffers[1].cbBuffer);
            else
                m_received.clear();
        }
    }
}

// Returns Data only when plain text was added to out, which may be more than maxBytes. A partial
// record, or one with only a session ticket, leads to another read under the same deadline.
ReadOutcome TlsChannel::Read(Transport& transport, std::string& out, std::size_t maxBytes, Deadline deadline) {
    // Every whole record read is decrypted at once, so that what is left
    // waits for the socket: a caller's wait on it then stays right.
    (void)maxBytes;
    const std::size_t before = out.size();
    for (;;) {
        // Decrypting comes before reading because Handshake may have left application records in
        // m_received. Waiting on the socket first could miss data already here.
        DecryptPending(out);
        // Checked before m_closed, so data that arrived together with a close_notify is delivered
        // first and the next call reports Closed.
        if (out.size() > before) return ReadOutcome::Data;
        if (m_closed) return ReadOutcome::Closed;
        const ReadOutcome outcome = transport.ReadRaw(m_received, kReadBytes, deadline);
        if (outcome != ReadOutcome::Data) return outcome;
    }
}

// Tells the peer that the stream ends here on purpose. Does nothing without a context or once the
// channel is closed, so a second call is harmless.
void TlsChannel::Shutdown(Transport& transport) {
    if (!m_haveContext || m_closed) return;
    // The control token sends nothing itself; it makes the next InitializeSecurityContext call
    // produce the close_notify message.
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    if (::ApplyControlToken(&m_context, &controlDesc) != SEC_E_OK) return;
    ContextBuffer token;
    SecBufferDesc out{SECBUFFER_VERSION, 1, &token.buffer};
    ULONG attributes = 0;
    TimeStamp expiry;
    ::InitializeSecurityContextA(&m_credentials, &m_context, nullptr, kContextFlags, 0, 0, nullptr, 0, nullptr, &out,
                                 &attributes, &expiry);
    // The outcome is judged by whether a token came back, not by the status. The send gets its own
    // 500 ms limit, so a peer that no longer reads cannot hold up closing for long.
    if (token.buffer.cbBuffer > 0 && token.buffer.pvBuffer)
        transport.SendRaw(std::string_view(static_cast<const char*>(token.buffer.pvBuffer), token.buffer.cbBuffer),
                          Deadline::In(500));
    // From here on Read returns Closed without touching the socket.
    m_closed = true;
}

}  // namespace net
