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
// with the first failure, as a single request would have ended it.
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
    Micros connectBudget = 14 * 1000 * 1000;  // Start to Ready, whatever the camera does
    Micros retryMinimum = 2000 * 1000;        // left of the budget for a second request after a close
};

struct MjpegCaptureEvent {
    enum class Kind {
        Connect,  // close the connection, open one to target within deadline, then OnConnected
        Ready,    // the picture size is known: connect is done
        Failed,   // failure(): the session cannot go on
    };
    Kind kind = Kind::Failed;
    HttpTarget target;
    Micros deadline = 0;
};

class MjpegCapture {
public:
    MjpegCapture(MjpegCaptureConfig config, Authorizer& authorizer);

    // Inputs. `now` never goes back.
    void Start(Micros now);
    void OnConnected(Micros now);
    void OnReceived(std::string_view bytes, Micros now);
    void OnConnectionClosed(Micros now);
    // The connection a retry asked for could not be opened: connect ends
    // with the first request's failure.
    void OnConnectFailed(Micros now);
    void OnTimer(Micros now);
    void StartDelivery(Micros now);

    // Outputs.
    std::string TakeOutput() { return m_http->TakeOutput(); }
    std::optional<MjpegCaptureEvent> NextEvent();
    std::optional<MjpegSample> NextSample();
    Micros NextDeadline() const;  // 0: none

    // State.
    bool ready() const { return m_receiver && m_receiver->sizeKnown(); }
    bool failed() const { return m_failure.kind != HttpFailureKind::None; }
    const HttpFailure& failure() const { return m_failure; }
    int width() const { return m_receiver ? m_receiver->width() : 0; }
    int height() const { return m_receiver ? m_receiver->height() : 0; }
    const std::string* contentType() const { return m_http->head().Find("Content-Type"); }
    const HttpClient& http() const { return *m_http; }
    const MjpegReceiver* receiver() const { return m_receiver ? &*m_receiver : nullptr; }
    // Connect is on its second request (the first closed by the camera).
    bool retrying() const { return m_first && !m_readySent && !failed(); }
    bool retried() const { return m_first.has_value(); }

private:
    void Update(Micros now);
    void OnResponse(Micros now);
    void PassBody(Micros now);
    void Fail(HttpFailure failure);
    bool MayRetry(const HttpFailure& cause, Micros now) const;
    void Retry(Micros now);

    MjpegCaptureConfig m_config;
    Authorizer& m_authorizer;
    std::optional<HttpClient> m_http;  // a new one for the retry
    Micros m_connectEnds = 0;
    std::optional<HttpFailure> m_first;  // the first request's, once retried
    std::optional<MjpegReceiver> m_receiver;
    std::deque<MjpegCaptureEvent> m_events;
    bool m_readySent = false;
    HttpFailure m_failure;
};

}  // namespace media
