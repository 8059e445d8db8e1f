#include "component/net/MjpegSession.h"

#include "component/media/Jpeg.h"
#include "component/net/Errors.h"

#include <algorithm>
#include <utility>

namespace net {

namespace {

constexpr int kMaxAttempts = 5;  // requests per connect: the first and the answers to challenges
constexpr int kMaxRedirects = 3;  // as many as a camera's web server puts in front of its stream
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::size_t kMaxReadyPictures = 32;

std::uint64_t Since100ns(Clock::time_point origin, Clock::time_point t) {
    if (t <= origin) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t - origin).count()) * 10;
}

}  // namespace

std::string UrlWithoutCredentials(const media::MediaUrl& url) {
    std::string text = url.scheme + "://" + url.host;
    if (url.portGiven) text += ":" + std::to_string(url.port);
    return text + url.path;
}

MjpegSession::MjpegSession(media::MediaUrl url, std::string user, std::string password)
    : m_url(std::move(url)), m_auth(std::move(user), std::move(password)) {
    m_codec = kCodecMjpeg;
}

namespace {

// Whether the connection can carry the next request once this response's
// body has been read (RFC 7230 §6.3).
bool KeepsConnection(const media::ResponseHead& head) {
    const std::string* connection = head.Find("Connection");
    const bool close = connection && media::EqualsNoCase(media::Trim(*connection), "close");
    const bool keepAlive = connection && media::EqualsNoCase(media::Trim(*connection), "keep-alive");
    if (head.versionMajor == 1 && head.versionMinor >= 1) return !close;
    return keepAlive;
}

}  // namespace

// Reads and drops the body of an answer we do not use (a 401 page), so that
// the next request can go over the same connection. False when the
// connection cannot be reused.
bool MjpegSession::SkipBody(std::string& pending, Deadline deadline) {
    auto framing = media::DetermineBodyFraming(m_head);
    if (!framing.ok() || !KeepsConnection(m_head)) return false;
    media::ChunkedDecoder chunks;
    std::uint64_t left = framing.value().kind == media::BodyFraming::Length ? framing.value().length : 0;
    if (framing.value().kind == media::BodyFraming::UntilClose || left > media::kMaxBodyBytes) return false;
    std::string discarded;
    for (;;) {
        if (framing.value().kind == media::BodyFraming::Chunked) {
            discarded.clear();
            auto fed = chunks.Feed(pending, discarded);
            if (fed.invalid()) return false;
            if (fed.ok()) {
                pending.erase(0, fed.value());
                return true;
            }
            pending.clear();
        } else {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, pending.size()));
            pending.erase(0, take);
            left -= take;
            if (left == 0) return true;
        }
        if (m_tcp.Read(pending, kReadBytes, deadline) != ReadOutcome::Data) return false;
    }
}

void MjpegSession::OpenStream(Deadline overall) {
    media::MediaUrl target = m_url;  // where the request goes: the operator's URL until a redirect
    // Credentials only ever go to the camera the operator named: a redirect
    // to another host or port is asked without them, and a challenge from
    // there ends the connect as unauthorized.
    Authenticator stranger("", "");
    Authenticator* auth = &m_auth;
    int redirects = 0;
    std::string pending;  // bytes read past the previous response
    bool reuse = false;
    for (int attempt = 0; attempt < kMaxAttempts + kMaxRedirects; ++attempt) {
        if (!reuse) {
            m_tcp.Close();
            pending.clear();
            m_tcp.Connect(Resolve(target.host, target.port), Deadline::Earliest(Deadline::In(kPhaseMs), overall));
        }

        std::vector<media::Header> headers = {
            {"Host", media::HostHeader(target)},
            {"User-Agent", "LiveViewPlayer-MediaParser/1.0"},
            {"Accept", "multipart/x-mixed-replace, image/jpeg, */*"},
        };
        if (auto authorization = auth->Header("GET", target.path)) headers.push_back({"Authorization", *authorization});
        auto request = media::BuildRequest("GET", target.path, media::Protocol::Http, headers);
        if (!request.ok()) Fail(kErrBadUrl, "the media URL cannot be sent in a request (" + request.error().what + ")");
        m_tcp.SendAll(request.value(), Deadline::Earliest(Deadline::In(kPhaseMs), overall));

        media::ResponseHeadParser parser(media::Protocol::Http);
        std::string data = std::move(pending);
        pending.clear();
        std::string rest;
        bool any = false;
        const Deadline answer = Deadline::Earliest(Deadline::In(kPhaseMs), overall);
        for (;;) {
            if (data.empty()) {
                const ReadOutcome outcome = m_tcp.Read(data, kReadBytes, answer);
                if (outcome == ReadOutcome::TimedOut)
                    Fail(kErrTimeout, any ? "camera sent no complete response head within 5 s"
                                          : "no response from camera within 5 s");
                if (outcome != ReadOutcome::Data)
                    Fail(any ? kErrProtocol : kErrConnectFailed,
                         any ? "camera closed the connection in the middle of its response"
                             : "camera closed the connection without answering");
            }
            any = true;
            auto fed = parser.Feed(data);
            if (fed.invalid())
                Fail(kErrProtocol, "malformed response from camera (" + fed.error().what + " at byte " +
                                       std::to_string(fed.error().offset) + ")");
            if (fed.ok()) {
                rest = data.substr(fed.value());
                break;
            }
            data.clear();
        }
        m_head = parser.TakeHead();
        if (m_head.status == 401) {
            auth->OnUnauthorized(m_head);
            pending = std::move(rest);
            reuse = SkipBody(pending, answer);
            continue;
        }
        auth->OnAnswered();
        if (media::IsRedirectStatus(m_head.status)) {
            if (++redirects > kMaxRedirects)
                Fail(kErrServerStatus, "camera redirected more than " + std::to_string(kMaxRedirects) + " times");
            const std::string* location = m_head.Find("Location");
            if (!location) Fail(kErrProtocol, "camera answered " + std::to_string(m_head.status) + " without a Location");
            auto next = media::ResolveRedirect(target, *location);
            if (!next.ok())
                Fail(kErrUnsupported, "camera redirected to a URL that cannot be followed (" +
                                          (next.invalid() ? next.error().what : std::string("incomplete")) + ")");
            target = next.value();
            auth = media::SameHost(target, m_url) ? &m_auth : &stranger;
            reuse = false;
            continue;
        }
        if (m_head.status == 404) Fail(kErrNotFound, "stream not found (404)");
        if (m_head.status != 200)
            Fail(kErrServerStatus, "camera answered " + std::to_string(m_head.status) + " " + m_head.reason);

        auto framing = media::DetermineBodyFraming(m_head);
        if (!framing.ok()) Fail(kErrProtocol, "camera's response has a malformed body length (" + framing.error().what + ")");
        m_framing = framing.value();

        const std::string* contentType = m_head.Find("Content-Type");
        auto format = media::StreamFormatFromContentType(contentType);
        if (!format.ok()) Fail(kErrProtocol, "camera sent a malformed Content-Type");
        if (format.value().kind == media::StreamFormat::Kind::Unsupported)
            Fail(kErrUnsupported, "unsupported stream: camera sent " +
                                      media::ParseContentType(*contentType).value().MediaType() + ", not MJPEG");
        m_splitter.emplace(format.value());
        m_chunks.Reset();
        m_bodyRead = 0;
        if (!rest.empty()) FeedBody(rest);
        return;
    }
    Fail(kErrUnauthorized, "401 Unauthorized: wrong user name or password");
}

void MjpegSession::FeedBody(std::string_view raw) {
    if (m_ended) return;
    if (m_framing.kind == media::BodyFraming::Length) {
        const std::uint64_t left = m_framing.length - m_bodyRead;
        if (raw.size() > left) raw = raw.substr(0, static_cast<std::size_t>(left));
        m_bodyRead += raw.size();
        if (m_bodyRead >= m_framing.length) m_ended = true;
    }
    std::string decoded;
    std::string_view body = raw;
    if (m_framing.kind == media::BodyFraming::Chunked) {
        auto fed = m_chunks.Feed(raw, decoded);
        if (fed.invalid()) Fail(kErrStreamData, "camera's chunked stream is malformed (" + fed.error().what + ")");
        if (fed.ok()) m_ended = true;
        body = decoded;
    }
    auto fed = m_splitter->Feed(body);
    if (fed.invalid())
        Fail(kErrStreamData, "camera's multipart stream is beyond recovery (" + fed.error().what + " at byte " +
                                 std::to_string(fed.error().offset) + ")");
    if (fed.ok()) m_ended = true;
    if (m_ended) m_splitter->Finish();
}

void MjpegSession::TakeParts(Clock::time_point arrival) {
    while (m_splitter && m_splitter->HasPart()) TakePart(m_splitter->TakePart(), arrival);
}

void MjpegSession::TakePart(media::MultipartPart part, Clock::time_point arrival) {
    Sample sample;
    sample.start100ns = m_started ? Since100ns(m_deliveryStart, arrival) : 0;
    sample.stop100ns = sample.start100ns;
    bool whole = false;
    // Whatever the part's framing said, a picture that runs from its SOI to
    // its EOI is whole, and only those bytes are the picture.
    auto picture = media::PictureInPart(part);
    if (picture.ok()) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(picture.value().data());
        auto frame = media::ParseJpegFrameHeader(bytes, picture.value().size());
        if (frame.ok() && frame.value().width > 0) {
            whole = true;
            part.body = std::string(picture.value());
            if (m_width == 0) {
                m_width = frame.value().width;
                m_height = frame.value().height;
            }
        }
    }
    if (part.body.empty()) {
        m_damagedBefore = true;
        return;
    }
    if (whole) {
        sample.type = kSampleJpeg;
        sample.flags = kFlagKeyPicture | (m_damagedBefore ? kFlagDiscontinuity : 0);
        m_damagedBefore = false;
        m_lastPicture = arrival;
    } else {
        sample.type = kSampleDamaged;
        m_damagedBefore = true;
        // Before the size is known a damaged part is of no use to anybody.
        if (m_width == 0) return;
    }
    sample.bytes.assign(part.body.begin(), part.body.end());
    if (m_ready.size() >= kMaxReadyPictures) {
        m_ready.pop_front();
        m_ready.front().flags |= kFlagDiscontinuity;  // a picture before it was dropped
    }
    m_ready.push_back(std::move(sample));
}

void MjpegSession::Connect() {
    const Deadline overall = Deadline::In(kConnectBudgetMs);
    OpenStream(overall);
    TakeParts(Clock::now());
    const Deadline firstPicture = Deadline::Earliest(Deadline::In(kPhaseMs), overall);
    std::string data;
    while (m_width == 0) {
        if (m_ended) Fail(kErrStreamData, "camera's stream ended before a whole picture");
        data.clear();
        const ReadOutcome outcome = m_tcp.Read(data, kReadBytes, firstPicture);
        if (outcome == ReadOutcome::TimedOut) Fail(kErrTimeout, "no whole picture from camera within 5 s");
        if (outcome != ReadOutcome::Data) {
            m_splitter->Finish();
            Fail(kErrConnectionLost, "camera closed the connection before a whole picture");
        }
        FeedBody(data);
        TakeParts(Clock::now());
    }

    MediaTypeFields fields;
    fields.width = static_cast<std::uint32_t>(m_width);
    fields.height = static_cast<std::uint32_t>(m_height);
    if (const std::string* contentType = m_head.Find("Content-Type")) fields.streamDescription = *contentType;
    fields.url = UrlWithoutCredentials(m_url);
    m_mediaType = BuildMediaTypeBuffer(fields);
}

void MjpegSession::Start() {
    m_started = true;
    m_deliveryStart = Clock::now();
    m_lastPicture = m_deliveryStart;
}

void MjpegSession::EndOfStream(bool closedByPeer) {
    // A close before the body's own end (close delimiter, last chunk,
    // Content-Length) is a lost connection, not the camera ending the stream.
    if (closedByPeer && !m_ended) m_connectionLost = true;
    if (m_splitter) m_splitter->Finish();
    TakeParts(Clock::now());
    m_ended = true;
}

void MjpegSession::Pump(std::vector<Sample>& out) {
    while (!m_ready.empty()) {
        out.push_back(std::move(m_ready.front()));
        m_ready.pop_front();
    }
    if (!out.empty()) return;
    if (m_ended) {
        if (m_connectionLost) Fail(kErrConnectionLost, "connection to the camera lost");
        Fail(kErrSessionEnded, "camera ended the stream");
    }

    std::string data;
    const ReadOutcome outcome = m_tcp.Read(data, kReadBytes, Deadline::In(kWaitSliceMs * 2));
    const Clock::time_point now = Clock::now();
    if (outcome == ReadOutcome::Data) {
        FeedBody(data);
        TakeParts(now);
    } else if (outcome == ReadOutcome::Closed) {
        EndOfStream(true);
        while (!m_ready.empty()) {
            out.push_back(std::move(m_ready.front()));
            m_ready.pop_front();
        }
        return;  // the error follows on the next step, after any samples
    }
    while (!m_ready.empty()) {
        out.push_back(std::move(m_ready.front()));
        m_ready.pop_front();
    }
    if (now - m_lastPicture > std::chrono::milliseconds(kNoPictureMs))
        Fail(kErrNoPicture, "no picture from camera for 10 s");
}

void MjpegSession::Close() noexcept { m_tcp.Close(); }

}  // namespace net
