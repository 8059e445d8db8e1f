// Heads found in the bytes of a connection as they pass, however the network
// cuts them, and where the scanner must give up rather than take data for a
// head.
#include "component/media/http/HeadScanner.h"

#include "SplitFeed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using media::HeadScanner;

// Builds one RTSP interleaved frame: a dollar sign, the channel byte, the payload length as two
// bytes with the high one first, then the payload. A payload of 300 bytes gives the length bytes
// 0x01 and 0x2C. The length field holds 16 bits, so a payload above 65535 bytes would be written
// with a wrong length.
std::string Interleaved(unsigned char channel, const std::string& payload) {
    std::string frame = "$";
    frame += static_cast<char>(channel);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
    return frame + payload;
}

struct ScanCase {
    const char* name;
    HeadScanner::Stream stream;
    std::string bytes;
    // Heads are expected without the empty line that closes them, but with their inner line ends
    // as sent, so a head that came with bare LF keeps bare LF.
    std::vector<std::string> heads;
    // Whether the scanner has given up once all bytes are in. A head that causes the stop is still
    // listed in heads: the answer with length 1e3 is reported, the one after it is not.
    bool stops;
};

TEST(HeadScanner, FindsEveryHeadAtEverySplit) {
    // A body that looks like a head must be skipped as a body.
    const std::string sdp = "v=0\r\nRTSP/1.0 999 Not a head\r\n\r\n";
    // Long enough that both length bytes of the frame are non-zero, so a scanner that read just
    // one of them would skip the wrong number of bytes and lose the next head.
    const std::string rtp(300, '\x80');
    const ScanCase cases[] = {
        {"RTSP answers with a body, interleaved RTP between", HeadScanner::Stream::Rtsp,
         "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp +
             Interleaved(0, rtp) + "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n" + Interleaved(1, "$RTSP/1.0 1\r\n\r\n"),
         {"RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: " + std::to_string(sdp.size()), "RTSP/1.0 200 OK\r\nCSeq: 3"},
         false},
        {"our requests with interleaved RTCP", HeadScanner::Stream::Rtsp,
         "PLAY rtsp://cam/m RTSP/1.0\r\nCSeq: 5\r\n\r\n" + Interleaved(1, std::string(28, '\x81')) +
             "GET_PARAMETER rtsp://cam/m RTSP/1.0\r\nCSeq: 6\r\n\r\n",
         {"PLAY rtsp://cam/m RTSP/1.0\r\nCSeq: 5", "GET_PARAMETER rtsp://cam/m RTSP/1.0\r\nCSeq: 6"}, false},
        {"the tunnel's GET answer, then RTSP", HeadScanner::Stream::Rtsp,
         "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n",
         {"HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled", "RTSP/1.0 200 OK\r\nCSeq: 1"}, false},
        {"HTTP: a 401 page, then the stream's head, then pictures", HeadScanner::Stream::Http,
         "HTTP/1.1 401 Unauthorized\r\nContent-Length: 11\r\n\r\nno access\r\n"
         "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: image/jpeg\r\n\r\n\xff\xd8",
         {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 11",
          "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b"},
         true},
        {"HTTP: requests have no body without a length", HeadScanner::Stream::Http,
         "GET /a HTTP/1.1\r\nHost: cam\r\n\r\nGET /b HTTP/1.1\r\nHost: cam\r\n\r\n",
         {"GET /a HTTP/1.1\r\nHost: cam", "GET /b HTTP/1.1\r\nHost: cam"}, false},
        {"LF-only heads and empty lines between", HeadScanner::Stream::Rtsp,
         "RTSP/1.0 200 OK\nCSeq: 1\n\n\r\n\r\nRTSP/1.0 200 OK\nCSeq: 2\n\n", {"RTSP/1.0 200 OK\nCSeq: 1", "RTSP/1.0 200 OK\nCSeq: 2"},
         false},
        {"a chunked body ends the scan", HeadScanner::Stream::Http,
         "HTTP/1.1 401 Unauthorized\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHTTP/\r\n",
         {"HTTP/1.1 401 Unauthorized\r\nTransfer-Encoding: chunked"}, true},
        {"a length that is no number ends the scan", HeadScanner::Stream::Rtsp,
         "RTSP/1.0 200 OK\r\nContent-Length: 1e3\r\n\r\nRTSP/1.0 200 OK\r\n\r\n", {"RTSP/1.0 200 OK\r\nContent-Length: 1e3"}, true},
    };
    for (const ScanCase& c : cases) {
        media::test::ForEachSplit(c.bytes, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            // A scanner carries state from piece to piece, so each way of cutting the bytes starts
            // with a new one.
            HeadScanner scanner(c.stream);
            std::vector<std::string> heads;
            for (std::string_view piece : pieces) {
                // One piece may finish no head, one or several, so the results are gathered over
                // the whole connection before comparing. Pieces are fed even after a stop, which
                // also proves that no further head comes out then.
                for (std::string& head : scanner.Feed(piece)) heads.push_back(std::move(head));
            }
            EXPECT_EQ(c.heads, heads) << c.name << ", " << how;
            EXPECT_EQ(c.stops, scanner.stopped()) << c.name << ", " << how << ": " << scanner.whyStopped();
        });
    }
}

TEST(HeadScanner, GivesUpOnAHeadThatNeverEnds) {
    HeadScanner scanner(HeadScanner::Stream::Rtsp);
    const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    std::vector<std::string> heads;
    // Each line is 1012 bytes and no empty line is sent, so the scanner has to give up within 40
    // lines, or 40480 bytes. The bound on i keeps the loop finite if it does not.
    for (int i = 0; i < 40 && !scanner.stopped(); ++i) {
        for (auto& head : scanner.Feed(line)) heads.push_back(head);
    }
    EXPECT_TRUE(scanner.stopped());
    EXPECT_TRUE(heads.empty());
    // The empty line would close a pending head and a complete answer follows, yet neither may be
    // reported: a stop is final.
    EXPECT_TRUE(scanner.Feed("\r\n\r\nRTSP/1.0 200 OK\r\n\r\n").empty()) << "nothing after giving up";
}

}  // namespace
