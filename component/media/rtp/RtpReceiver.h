// RtpReceiver.h: the reception of one RTP video stream (RFC 3550, RFC 3016)
// as an engine without I/O.
//   RtpReceiverSettings  every limit and time of reception, so tests and fuzzers can shrink them
//   ReceptionPath        what SETUP's answer says about where RTP comes from
//   RtpPacketFate        what became of one packet
//   ReceptionFailure     why the stream cannot go on (sticky)
//   RtpReceiver          fed RTP and RTCP (datagrams with their sender, or
//                        interleaved frames by channel) and the time; gives
//                        samples, the receiver report that is due, its next
//                        deadline and its failure
//
// Inside, knowing no codec: the source filter (only the camera's stream:
// anything else could inject pictures), reception statistics for RTCP, the
// samples' times on the camera's clock, the bounded queue of samples and,
// once delivery has started, the no-RTP and no-picture timeouts and the
// camera's BYE. The track's codec (RtpVideoCodec, chosen once from the SDP's
// encoding) depacketises, classifies each picture, learns the size and
// configuration and decides what decodes alone: it makes each sample whole,
// and nothing here changes it after.
//
//   Idle --SetTrack--> Described --SetPath--> Receiving --Start--> Delivering
//                                    ^  |                              |
//                         DropSource |  v                              v
//                                  (UDP gone)              Failed(kind, text)
//
// The caller owns the sockets and the clock: it feeds what arrives, calls
// OnTimer when NextDeadline has come, takes samples after every call and
// sends the report TakeReport gives (over the RTCP socket or channel).
#pragma once

#include "component/media/common/Address.h"
#include "component/media/common/Bytes.h"
#include "component/media/video/RtpVideoCodec.h"
#include "component/media/rtp/Rtcp.h"
#include "component/media/rtp/RtpSource.h"
#include "component/media/common/Sample.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

struct RtpReceiverSettings {
    Micros noRtpTimeout = 10 * 1000 * 1000;      // after Start: no RTP of the stream for this long fails it
    Micros noPictureTimeout = 10 * 1000 * 1000;  // after Start: no whole picture for this long fails it
    Micros reportInterval = 5 * 1000 * 1000;     // RTCP receiver reports (RFC 3550 §6.2 minimum)
    Micros pollInterval = 20 * 1000;             // the depacketiser's held packets looked at this often
    std::size_t maxPendingSamples = 64;          // samples not yet taken, at most
    // The depacketiser's hold from the handshake (SetPathFigures): twice the
    // largest round trip and this margin, at least holdFloor, at most
    // depacketizer.maxHoldUs.
    Micros holdMargin = 20 * 1000;
    Micros holdFloor = 30 * 1000;
    DepacketizerLimits depacketizer;
};

struct ReceptionPath {
    bool interleaved = false;            // RTP on the RTSP connection: the connection is the camera
    std::uint8_t rtpChannel = 0;
    std::uint8_t rtcpChannel = 1;
    std::optional<IpAddress> source;     // source=
    std::optional<IpAddress> rtspPeer;   // where the RTSP connection goes
    std::optional<std::uint32_t> ssrc;      // ssrc=
    // server_port=: the camera's own RTP and RTCP sockets (RFC 2326 §12.39).
    std::optional<std::uint16_t> serverRtpPort;
    std::optional<std::uint16_t> serverRtcpPort;
    bool canReport = false;              // somewhere to send receiver reports to
    bool playPending = false;            // PLAY is yet to be answered: RTP waits for OnPlay
    std::uint32_t ourSsrc = 0;
    std::string cname;
};

enum class RtpPacketFate {
    Taken,             // an RTP packet of the video stream, from the camera
    NotRtp,            // does not parse as RTP (RTCP on a wrong channel, garbage)
    WrongPayloadType,  // another payload type than the video track's
    DroppedBySource,   // not from the camera's address, port or SSRC
    HeldBack,          // from another address than the camera's: taken later if the camera sends nothing
    OtherChannel,      // an interleaved frame of another track
};

enum class ReceptionFailureKind { SessionEnded, NoRtp, NoPicture };

struct ReceptionFailure {
    ReceptionFailureKind kind = ReceptionFailureKind::NoRtp;
    std::string text;
};

// What reception did, for the log line that says why an attempt ended.
// Every finished picture is counted once, by what became of it:
//   pictures = usable + damaged + withoutReference + configOnly + beforeSize
// and the queue then drops pendingDropped of those samples, making
// pendingUnreferenced more of them damaged.
struct ReceptionCounters {
    RtpSourceCounters source;  // over every UDP set-up of the session
    std::uint64_t wrongPayloadType = 0;
    std::uint64_t frames = 0;  // interleaved frames
    std::uint64_t pendingDropped = 0;  // samples dropped: the queue was full
    std::uint64_t pendingUnreferenced = 0;  // usable samples made damaged by such a drop
    // The stream (codec-neutral).
    std::uint64_t packets = 0;       // RTP packets to the depacketiser
    std::uint64_t sequenceGaps = 0;  // sequence numbers never seen: packets lost
    std::uint64_t reordered = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t late = 0;          // came after their gap was given up
    // The pictures.
    std::uint64_t pictures = 0;          // finished by the depacketiser
    std::uint64_t usable = 0;            // samples a decoder can show
    std::uint64_t damaged = 0;           // loss inside them: delivered as damaged
    std::uint64_t withoutReference = 0;  // whole, predicted, no key picture since the last break: waited through
    std::uint64_t configOnly = 0;
    std::uint64_t beforeSize = 0;        // dropped: nothing had given the picture size yet
    std::uint64_t depacketizerOverflow = 0;  // dropped before they were classified (never, while taken at once)
};

class RtpReceiver {
public:
    explicit RtpReceiver(RtpReceiverSettings settings = {});

    // Inputs. `now` never goes back.
    // The video track from DESCRIBE's SDP: payload type, clock, config=, and
    // the encoding that chooses the codec (none taken: no packet is).
    void SetTrack(int payloadType, std::uint32_t clockRate, const ByteVector& config,
                  std::string_view encoding = "MP4V-ES");
    void SetPath(const ReceptionPath& path, Micros now);
    // The UDP set-up was torn down (fallback to interleaved): its source is forgotten.
    void DropSource();
    RtpPacketFate OnRtp(const std::uint8_t* data, std::size_t size, const SocketAddress& from, Micros now);
    void OnRtcp(const std::uint8_t* data, std::size_t size, const SocketAddress& from, Micros now);
    RtpPacketFate OnInterleaved(std::uint8_t channel, std::string_view payload, Micros now);
    // PLAY was answered; its RTP-Info's seq and rtptime for the track, as
    // far as it gave them. RTP taken before it (a server may send first, and
    // on a path that reorders, datagrams overtake the answer) waited for it,
    // and goes to the depacketiser now in sequence order, so a first packet
    // that came after its successors still starts the first picture; what
    // the source rules held from another address is judged now.
    void OnPlay(const RtpStart& start, Micros now);
    void Start(Micros now);  // delivery begins: the timeouts run from here
    // What the path showed before any RTP: the largest round trip of the
    // RTSP handshake (none: not measured). A packet then waits for a missing
    // predecessor HoldFor that long, not the bound sized for a jittery path,
    // so loss in the first picture is seen (and UDP left) sooner; packets
    // that come out of order or late widen it. Call before PLAY's RTP is
    // taken (e.g. with OnPlay); it outlives DropSource.
    void SetPathFigures(std::optional<Micros> largestRoundTrip);
    // The hold for such figures: the spread of a path is within its largest
    // round trip (both directions' delay varies in it), twice that leaves
    // room for a round trip the handshake did not meet.
    static Micros HoldFor(const RtpReceiverSettings& settings, std::optional<Micros> largestRoundTrip);
    void OnTimer(Micros now);

    // Outputs.
    bool TakeSample(Sample& out);
    // The receiver report when one is due at `now` (RR + SDES CNAME).
    std::optional<ByteVector> TakeReport(Micros now);
    Micros NextDeadline() const;  // 0: none
    const std::optional<ReceptionFailure>& failure() const { return m_failure; }

    // State.
    bool sizeKnown() const { return m_codec && m_codec->sizeKnown(); }
    int width() const { return m_codec ? m_codec->width() : 0; }
    int height() const { return m_codec ? m_codec->height() : 0; }
    const ByteVector& config() const;
    // The codec's fields of the media type buffer, and the RTP ones.
    void FillMediaType(MediaTypeDescription& description) const;
    int payloadType() const { return m_payloadType; }
    std::uint32_t clockRate() const { return m_clockRate; }
    bool anyRtp() const { return m_anyRtp; }
    // How long a packet now waits for a missing predecessor.
    Micros hold() const { return m_codec ? m_codec->HoldUs() : m_settings.depacketizer.holdUs; }
    // A whole picture (key or predicted, undamaged) has been made a sample: what
    // connect waits for, as it waits for a whole JPEG over HTTP.
    bool wholePicture() const { return m_wholePicture; }
    // UDP has shown it will not do: the first picture of this set-up came
    // damaged, or the source rules dropped RTP and took none.
    bool udpFailing() const;
    // True once after RTP held back from another address was taken (by a
    // timer or a later packet): the conversation learns it has RTP.
    bool TookHeldRtp();
    // config= named another size than the VOL sent with the pictures.
    bool sdpSizeDisagreed() const { return m_codec && m_codec->sdpSizeDisagreed(); }
    bool byeReceived() const { return m_bye; }
    ReceptionCounters counters() const;
    const RtpSourceFilter& source() const { return m_source; }
    const RtpReceiverSettings& settings() const { return m_settings; }

private:
    RtpPacketFate TakeRtp(const std::uint8_t* data, std::size_t size, const SocketAddress* from, Micros now);
    void TakeRtcp(const std::uint8_t* data, std::size_t size, const SocketAddress* from, Micros now);
    void TakePictures(Micros now);
    void StampTime(std::uint32_t ssrc, std::uint32_t timestamp, Sample& sample);
    RtpPacketFate Accept(const RtpPacket& packet, Micros now);
    RtpPacketFate AcceptOrHold(const RtpPacket& packet, const std::uint8_t* data, std::size_t size, Micros now);
    void ReleaseBeforePlay(Micros now);
    void TakeReleased(Micros now);
    void CheckDelivery(Micros now);
    void SetFailure(ReceptionFailureKind kind, std::string text);
    bool PollDue() const { return m_pollUntil != 0; }

    RtpReceiverSettings m_settings;
    int m_payloadType = -1;
    std::uint32_t m_clockRate = 90000;
    std::unique_ptr<RtpVideoCodec> m_codec;  // from SetTrack

    ReceptionPath m_path;
    bool m_havePath = false;
    RtpSourceFilter m_source;
    RtpSourceCounters m_droppedSources;  // of UDP set-ups torn down
    RtpReceptionStats m_stats;
    Micros m_lastReport = 0;
    Micros m_lastPoll = 0;
    Micros m_pollUntil = 0;  // 0: nothing can be held

    bool m_playAnswered = true;                 // false from a path with playPending to OnPlay
    std::vector<ByteVector> m_beforePlay;       // RTP taken before PLAY's answer, as it came

    SampleQueue m_pending;
    bool m_haveTimestamp = false;
    std::uint32_t m_lastTimestamp = 0;
    std::uint32_t m_lastSsrc = 0;
    std::int64_t m_elapsedTicks = 0;

    bool m_anyRtp = false;
    bool m_wholePicture = false;
    bool m_firstPictureSeen = false;     // of the current set-up
    bool m_firstPictureDamaged = false;
    std::uint64_t m_sourceDropsUnlocked = 0;  // dropped by the source rules before any was taken
    bool m_tookHeld = false;
    bool m_bye = false;
    bool m_started = false;
    Micros m_lastRtp = 0;
    Micros m_lastPicture = 0;
    std::optional<ReceptionFailure> m_failure;
    std::uint64_t m_wrongPayloadType = 0;
    std::uint64_t m_frames = 0;
    ReceptionCounters m_pictures;  // the picture counts (the rest are filled in by counters())
};

}  // namespace media
