// MjpegCapture.h: a whole MJPEG-over-HTTP session without I/O: the HTTP
// request (HttpClient) and, once its 200 answer came, reception of its body
// (MjpegReceiver).
//   MjpegCaptureConfig   both engines' settings and connect's budget
//   MjpegCaptureEvent    what the caller must act on
//   MjpegCapture         fed bytes received and the time; gives bytes to
//                        send, connect actions, samples and the next deadline
//
// Connect is done (Ready) once the first whole picture gave the picture
// size; delivery starts with StartDelivery. The failure is sticky and comes
// once, as the Failed event; samples queued before it are still to be taken
// (NextSample) and come first.
//
// A camera that closes the connection after its 200 answer and before the
// first whole picture gets the request once more, over a new connection,
// when connect has retryMinimum left; should that fail too, connect ends
// with the first failure, as a single request would have ended it. The
// retry is a new HttpClient made from what the first one's policy learned
// (PolicyMemory: the target its redirects reached, https staying https, TLS
// on the way), handed over whole; the challenges stay with the Authorizer,
// each tied to the connection it came over.
#pragma once

#include "component/media/http/HttpClient.h"
#include "component/media/mjpeg/MjpegReceiver.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace media {

struct MjpegCaptureConfig {
    HttpClientConfig http;
    MjpegReceiverConfig reception;
    // Start to Ready, whatever the camera does: every phase's deadline (the
    // TCP connect, each head, the first picture) is cut from it, and a
    // retry spends the same budget.
    Duration connectBudget = Duration::Seconds(14);
    Duration retryMinimum = Duration::Seconds(2);  // left of the budget for a second request after a close
};

struct MjpegCaptureEvent {
    enum class Kind {
        Connect,       // close the connection, open one to target within deadline, then OnConnected
        AttemptEnded,  // ended: why an attempt of connect ended (a retry follows, or Failed)
        Ready,         // the picture size is known: connect is done
        Failed,        // failure(): the session cannot go on
    };
    Kind kind = Kind::Failed;
    HttpTarget target;
    Instant deadline;
    Failure ended;
};

class MjpegCapture {
public:
    MjpegCapture(MjpegCaptureConfig config, Authorizer& authorizer);

    // Inputs. `now` never goes back.
    void Start(Instant now);
    void OnConnected(Instant now);
    void OnReceived(std::string_view bytes, Instant now);
    void OnConnectionClosed(Instant now);
    // The connection asked for could not be opened (`why`: refused, timed
    // out, the TLS handshake failed). A retry's ends connect with the first
    // request's failure; the first request's with this one.
    void OnConnectFailed(Failure why, Instant now);
    void OnTimer(Instant now);
    void StartDelivery(Instant now);

    // Outputs.
    // The request may hold an Authorization: the caller wipes its copy once sent.
    std::string TakeOutput() { return m_http->TakeOutput(); }
    std::optional<MjpegCaptureEvent> NextEvent();
    std::optional<MjpegSample> NextSample();
    std::optional<Instant> NextDeadline() const;

    // State.
    bool ready() const { return m_receiver && m_receiver->sizeKnown(); }
    bool failed() const { return m_failure.has_value(); }
    const Failure* failure() const { return m_failure ? &*m_failure : nullptr; }
    int width() const { return m_receiver ? m_receiver->width() : 0; }
    int height() const { return m_receiver ? m_receiver->height() : 0; }
    const std::string* contentType() const { return m_http->head().Find("Content-Type"); }
    const HttpClient& http() const { return *m_http; }
    const MjpegReceiver* receiver() const { return m_receiver ? &*m_receiver : nullptr; }
    const Budget& budget() const { return m_budget; }
    int attempt() const { return m_attempt; }
    // Connect is on its second request (the first closed by the camera).
    bool retrying() const { return m_first && !m_readySent && !failed(); }
    bool retried() const { return m_first.has_value(); }

private:
    void Update(Instant now);
    void OnResponse(Instant now);
    void PassBody(Instant now);
    void EndAttempt(const Failure& why);
    void Fail(Failure failure);
    bool MayRetry(const Failure& cause, Instant now) const;
    void Retry(Instant now);

    MjpegCaptureConfig m_config;
    Authorizer& m_authorizer;
    std::optional<HttpClient> m_http;  // one per attempt, from what the last one learned
    Budget m_budget;
    int m_attempt = 1;
    std::optional<Failure> m_first;  // the first request's, once retried
    std::optional<MjpegReceiver> m_receiver;
    std::deque<MjpegCaptureEvent> m_events;
    bool m_readySent = false;
    std::optional<Failure> m_failure;
};

}  // namespace media
