/*
 * Couples the media::MjpegCapture engine to one TCP connection: bytes read, closures and the clock
 * go in; requests, events and pictures come out. Connect steps the engine on the caller's thread
 * until it reports Ready, builds the media type, then starts NetworkThread, which owns engine and
 * socket until it is joined. Start and Pump never touch the engine: they exchange the start time,
 * the samples and the failure with that thread under m_mutex.
 */
#include "component/net/MjpegSession.h"

#include "component/net/Authenticator.h"
#include "component/net/Tls.h"

#include <algorithm>
#include <utility>

namespace net {

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;
constexpr int kSendMs = 1000;

media::MjpegCaptureConfig CaptureConfig(const media::MediaUrl& url) {
    media::MjpegCaptureConfig config;
    config.http.url = url;
    config.http.phaseTimeout = media::Duration::Millis(kPhaseMs);
    config.http.allowTls = true;  // TcpStream::StartTls (Schannel)
    config.reception.noPictureTimeout = media::Duration::Millis(kNoPictureMs);
    config.connectBudget = media::Duration::Millis(kConnectBudgetMs);
    return config;
}

// What the log keeps of a failure: the engine's text with where it happened.
std::string LogText(const media::Failure& failure) {
    // A second attempt that failed in phase "TCP connect" with status 0 gives "attempt 2, TCP
    // connect: " and the engine's text; an empty phase or zero status is left out.
    std::string text = "attempt " + std::to_string(failure.attempt);
    if (!failure.phase.empty()) text += ", " + failure.phase;
    if (failure.status) text += " (status " + std::to_string(failure.status) + ")";
    return text + ": " + failure.text;
}

// A socket's failure to connect as the engine takes it; the code stays the
// socket's own.
media::FailureKind KindOf(HRESULT code) {
    if (code == kErrTimeout) return media::FailureKind::Timeout;
    if (code == kErrConnectionLost) return media::FailureKind::ConnectionLost;
    if (code == kErrProtocol) return media::FailureKind::Protocol;
    if (code == kErrUnsupported) return media::FailureKind::Unsupported;
    return media::FailureKind::ConnectFailed;
}

// Codes the engine may judge as a failed connection. Open rethrows the others, such as kErrSystem,
// so they bypass the engine and end Connect or the network thread's loop.
bool EngineKnows(HRESULT code) {
    return code == kErrTimeout || code == kErrConnectionLost || code == kErrProtocol || code == kErrUnsupported ||
           code == kErrConnectFailed;
}

}  // namespace

std::string UrlWithoutCredentials(const media::MediaUrl& url) { return media::MediaUrlText(url); }

// m_url is declared before m_log, so the log already sees the moved-in URL; the engine is built
// last because it takes m_authorizer.
MjpegSession::MjpegSession(media::MediaUrl url, std::string user, std::string password)
    : m_url(std::move(url)),
      m_log(UrlWithoutCredentials(m_url), media::HeadScanner::Stream::Http),
      m_authorizer(std::move(user), std::move(password), CryptoAuthProviders()) {
    m_codec = kCodecMjpeg;
    m_capture.emplace(CaptureConfig(m_url), m_authorizer);
}

MjpegSession::~MjpegSession() { Close(); }

// Microseconds since m_origin: every instant given to the engine, from either thread, counts from
// the same zero.
media::Instant MjpegSession::Now() const {
    return media::Instant::FromMicros(static_cast<media::Micros>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_origin).count()));
}

Deadline MjpegSession::DeadlineAt(media::Instant at) const {
    // Rounded up to whole milliseconds: 1500 us left become 2 ms, and 1 us becomes 1 ms. Rounding
    // down would end the wait just before the engine's deadline and make Step spin. An instant
    // already past gives 0.
    const media::Duration left = at - Now();
    return Deadline::In(left.micros() > 0 ? static_cast<int>((left.micros() + 999) / 1000) : 0);
}

void MjpegSession::ThrowIfFailed() {
    const media::Failure* failure = m_capture->failure();
    if (!failure) return;
    net::Fail(media::FailureCode(failure->kind), failure->text);
}

void MjpegSession::HandleEvents() {
    // Open reports its result to the engine from inside this loop, so events that result raises
    // are handled in the same pass.
    while (auto event = m_capture->NextEvent()) {
        switch (event->kind) {
        case media::MjpegCaptureEvent::Kind::Connect: Open(*event); break;
        case media::MjpegCaptureEvent::Kind::AttemptEnded: m_log.Note(LogText(event->ended)); break;
        case media::MjpegCaptureEvent::Kind::Ready: m_ready = true; break;
        case media::MjpegCaptureEvent::Kind::Failed: break;  // failed() says so until the samples before it are taken
        }
    }
}

// The engine decided where, over what and by when; a connection that
// cannot be opened is its to judge (a retry's ends connect with the first
// request's failure).
void MjpegSession::Open(const media::MjpegCaptureEvent& event) {
    m_tcp.Close();
    if (m_capture->retrying()) m_log.Note("connect: a new request, once, over a new connection");
    m_log.Connecting(UrlWithoutCredentials(event.target.url));
    try {
        // One deadline spans both steps: with 3 s left, a TCP connect that takes 2 s leaves TLS 1
        // s.
        const Deadline deadline = DeadlineAt(event.deadline);
        m_tcp.Connect(event.target.url.host, event.target.url.port, deadline);
        if (event.target.scheme == media::HttpScheme::Https) {
            m_tcp.StartTls(event.target.serverName, deadline);
            // The camera's certificate is taken unverified (docs/component.md,
            // "HTTPS"): its fingerprint goes where an administrator can compare it
            // with the camera's own page.
            const std::string line = "mediaparser HTTP " + m_tcp.Peer().Text() + ": " + m_tcp.Tls()->Summary();
            ::OutputDebugStringA((line + "\n").c_str());
            m_log.Note(line);
        }
    } catch (const StreamError& error) {
        m_tcp.Close();
        if (!EngineKnows(error.code())) throw;
        media::Failure why;
        why.kind = KindOf(error.code());
        why.text = error.what();
        why.phase = event.target.scheme == media::HttpScheme::Https ? "TCP or TLS connect" : "TCP connect";
        m_capture->OnConnectFailed(std::move(why), Now());
        return;
    }
    m_capture->OnConnected(Now());
}

void MjpegSession::SendOutput() {
    std::string output = m_capture->TakeOutput();
    if (output.empty()) return;
    // Logged before sending, so the request's head is handed to the log even when SendAll throws.
    m_log.Sent(output);  // redacted there
    try {
        m_tcp.SendAll(output, Deadline::In(kSendMs));
    } catch (...) {
        // Unwinding would free the string with its contents still in memory, so the failure path
        // wipes it too.
        media::WipeString(output);
        throw;
    }
    // The request may carry the answer to a challenge.
    media::WipeString(output);
}

void MjpegSession::Step(int waitMs) {
    SendOutput();
    Deadline wait = Deadline::In(waitMs);
    if (const std::optional<media::Instant> deadline = m_capture->NextDeadline())
        wait = Deadline::Earliest(wait, DeadlineAt(*deadline));
    std::string data;
    ReadOutcome outcome = ReadOutcome::TimedOut;
    // Without a connection there is nothing to block on; the sleep, at most kWaitSliceMs, keeps
    // the calling loop from spinning.
    if (m_tcp.IsOpen()) outcome = m_tcp.Read(data, kReadBytes, wait);
    else std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, std::min(wait.RemainingMs(), kWaitSliceMs))));
    // The engine is told nothing here, so a stop is not reported to it as a lost connection.
    if (outcome == ReadOutcome::Stopped) return;
    const media::Instant now = Now();
    if (outcome == ReadOutcome::Data) {
        m_log.Received(data);
        m_capture->OnReceived(data, now);
    } else if (outcome == ReadOutcome::Closed) {
        // Closed once: the engine decides what follows (a new connection, or the end).
        m_tcp.Close();
        m_capture->OnConnectionClosed(now);
    }
    // Called after data as well as after a timeout, so deadlines are still checked while bytes
    // keep arriving; the data goes in first.
    m_capture->OnTimer(now);
    HandleEvents();
    SendOutput();
}

void MjpegSession::TakeSamples() {
    bool any = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    while (auto picture = m_capture->NextSample()) {
        m_queue.Push(media::AsSample(std::move(*picture)));
        any = true;
    }
    if (any) m_changed.notify_all();
}

// --- connect ---

void MjpegSession::Connect() {
    try {
        m_capture->Start(Now());
        for (;;) {
            HandleEvents();
            // Checked before m_ready, so a failure raised in the same pass as Ready still makes
            // Connect throw.
            ThrowIfFailed();
            if (m_ready) break;
            Step(kWaitSliceMs);
        }
    } catch (const StreamError& error) {
        m_log.Failure(error.code(), error.what());
        throw;
    }
    MediaTypeFields fields;
    fields.width = static_cast<std::uint32_t>(m_capture->width());
    fields.height = static_cast<std::uint32_t>(m_capture->height());
    m_width = m_capture->width();
    m_height = m_capture->height();
    if (const std::string* contentType = m_capture->contentType()) fields.streamDescription = *contentType;
    fields.url = UrlWithoutCredentials(m_url);
    m_mediaType = BuildMediaTypeBuffer(fields);

    // Cleared first because the thread's loop tests it at once. Starting the thread comes last:
    // from there on m_capture and m_tcp are the network thread's, so the size and content type are
    // read above.
    m_stop = false;
    m_thread = std::thread(&MjpegSession::NetworkThread, this);
}

// --- delivery ---

void MjpegSession::StartIfAsked() {
    // Only the network thread uses m_started. Once it is set, a further Start merely overwrites
    // m_startAt and has no effect on the engine.
    if (m_started) return;
    std::optional<media::Instant> at;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        at = m_startAt;
    }
    if (!at) return;
    m_capture->StartDelivery(*at);
    m_started = true;
}

void MjpegSession::NetworkThread() {
    std::optional<StreamError> failure = RunToFailure(
        [this] {
            while (!m_stop) {
                StartIfAsked();
                Step(kWaitSliceMs);
                // What came before a failure is queued before it.
                TakeSamples();
                ThrowIfFailed();
            }
        },
        "MJPEG");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A loop ended by m_stop leaves no failure, so nothing is logged. Otherwise it is stored
        // under the lock, as Pump's wait reads it.
        if (failure) m_failure = std::move(failure);
        if (m_failure) m_log.Failure(m_failure->code(), m_failure->what());
    }
    m_changed.notify_all();
}

void MjpegSession::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only records the instant; the network thread passes it on at its next turn, with the time of
    // this call and not of the handover.
    m_startAt = Now();
}

void MjpegSession::Pump(std::vector<Sample>& out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The failure (the stream's end included) comes after every sample
    // that came before it.
    if (m_queue.empty() && m_failure) throw *m_failure;
    // Waits at most two slices and may add nothing to `out`. A failure that wakes an empty wait is
    // not thrown by this call but by the next one, and again by each later call, since m_failure
    // stays set.
    if (m_queue.empty())
        m_changed.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs * 2),
                           [this] { return !m_queue.empty() || m_failure.has_value(); });
    m_queue.TakeAll(out);
}

void MjpegSession::Close() noexcept {
    // The flag comes first, or the join would wait on a loop that has no reason to end. The socket
    // is closed after the join because the network thread uses it until then. A second call, such
    // as the destructor's, finds no thread to join.
    m_stop = true;
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    m_tcp.Close();
}

}  // namespace net
