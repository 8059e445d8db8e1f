// Finds the message heads in the bytes of one direction of an HTTP or RTSP
// connection, as they pass, for the diagnostic log.
//
//   HeadScanner   Feed(bytes) -> the heads completed by them, each without
//                 its empty line; skips bodies by Content-Length and RTP
//                 interleaved on an RTSP connection ('$', channel, length,
//                 RFC 2326 §10.12); stops for good where it cannot tell a
//                 head from data (a body whose end is the connection's, a
//                 head past kMaxScannedHead)
//
// It never judges the messages: the sessions' own parsers do that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace media {

inline constexpr std::size_t kMaxScannedHead = 16 * 1024;

class HeadScanner {
public:
    enum class Stream {
        Rtsp,  // RTSP, or the RTSP-over-HTTP tunnel's GET: a message without length has no body
        Http,  // HTTP: a response without length runs to the connection's end (an MJPEG stream)
    };
    explicit HeadScanner(Stream stream) : m_stream(stream) {}
    ~HeadScanner();
    HeadScanner(const HeadScanner&) = delete;
    HeadScanner& operator=(const HeadScanner&) = delete;
    HeadScanner(HeadScanner&&) noexcept = default;
    HeadScanner& operator=(HeadScanner&& other) noexcept;  // wipes the head it held

    // The heads completed by `bytes`. A request head holds its Authorization
    // as sent: the caller wipes them (WipeString) once written; the scanner
    // wipes its own copies.

    std::vector<std::string> Feed(std::string_view bytes);

    bool stopped() const { return m_stopped; }
    const std::string& whyStopped() const { return m_whyStopped; }

private:
    void Append(std::string_view bytes);
    void EndOfHead(std::vector<std::string>& heads);
    void Stop(std::string why);

    Stream m_stream;
    std::string m_head;           // the head being gathered
    std::uint64_t m_skip = 0;     // body or interleaved bytes still to pass
    std::string m_frameHeader;    // an interleaved frame's 4 bytes, while they come
    bool m_stopped = false;
    std::string m_whyStopped;
};

}  // namespace media
