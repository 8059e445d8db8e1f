// Parsing throughput of the component's pure parsers over a large capture.
//
//   parse_throughput --media-dir DIR [--size 640x480] [--megabytes 256]
//                    [--repeat 3] [--out DIR]
//
// Builds two captures in memory from the simulated camera's ffmpeg-encoded
// media (DIR/<size>/jpeg/*.jpg and DIR/<size>/r25-g25.m4v):
//  - an MJPEG body as lvp-camera sends it (--myboundary, Content-Type,
//    Content-Length, the JPEG, CRLF), the 25 pictures looped;
//  - an RTP/UDP datagram stream of the MPEG-4 elementary stream, looped,
//    packetised per RFC 3016 section 3 (headers before a VOP travel with it,
//    a VOP larger than the MTU is fragmented, the marker bit ends it).
// and times, each the best of --repeat runs, with a plain steady_clock loop:
//  - memcpy of the same bytes in the same pieces (the floor of any parser
//    that keeps what it reads);
//  - MultipartSplitter fed in socket-sized pieces, every part taken;
//  - ParseRtpPacket + Mpeg4Depacketizer Push/PopPicture, Poll as the
//    component's receive loop calls it;
//  - RtspStreamReader over reads of empty "$" frames (256 KiB, 1 MiB,
//    4 MiB, each fed whole as one read): the time per frame stays the same
//    as the read grows (it grew with the read when each frame was erased
//    from the front of the buffer).
// With --out it also writes body.mjpg (the multipart body) and stream.m4v
// (the looped elementary stream, the RTP payloads without their headers), so
// that ffmpeg can demux the same bytes from a file (scripts/bench does that).
//
// Output: one line per measurement, "name bytes seconds MB/s units", then
// machine-readable "result ..." lines for scripts/bench.
#include "component/media/video/Mpeg4Depacketizer.h"
#include "component/media/video/Mpeg4Video.h"
#include "component/media/mjpeg/Multipart.h"
#include "component/media/rtp/Rtp.h"
#include "component/media/rtsp/Interleaved.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMtuPayload = 1400 - 12;   // lvp-camera's default --mtu, less the RTP header
constexpr std::uint32_t kRtpClock = 90000;       // RFC 3016 section 5.1: 90 kHz unless signalled
constexpr std::uint32_t kFps = 25;
constexpr std::uint64_t kPollEveryUs = 20000;    // how often the component's receive loop polls

// A value the optimiser must assume is used.
volatile std::uint64_t g_sink = 0;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "parse_throughput: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const char* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "parse_throughput: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// The MJPEG body exactly as lvp-camera frames each part.
std::string BuildMultipartBody(const std::vector<std::string>& jpegs, std::size_t target, std::size_t& parts)
{
    std::string body;
    body.reserve(target + 64 * 1024);
    parts = 0;
    while (body.size() < target) {
        const std::string& jpeg = jpegs[parts % jpegs.size()];
        body += "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: ";
        body += std::to_string(jpeg.size());
        body += "\r\n\r\n";
        body += jpeg;
        body += "\r\n";
        ++parts;
    }
    return body;
}

// Access units of an elementary stream: each VOP with the headers (VOS, VO,
// VOL, GOV, user data) that come before it.
std::vector<std::string> SplitAccessUnits(const std::string& es)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(es.data());
    const std::size_t size = es.size();
    std::vector<std::string> units;
    std::size_t unitStart = media::FindStartCode(data, size, 0);
    std::size_t pos = unitStart;
    while (pos < size) {
        const std::size_t next = media::FindStartCode(data, size, pos + 3);
        const bool vop = pos + 3 < size && data[pos + 3] == media::mpeg4::kVop;
        if (vop) {
            units.emplace_back(es, unitStart, next - unitStart);
            unitStart = next;
        }
        pos = next;
    }
    return units;
}

struct RtpCapture {
    std::string bytes;                  // the datagrams back to back
    std::vector<std::size_t> offsets;   // start of each datagram; one more entry at the end
    std::vector<std::uint64_t> arrivalUs;
    std::size_t pictures = 0;
    std::size_t payloadBytes = 0;
};

void AppendRtpHeader(std::string& out, bool marker, std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc)
{
    const unsigned char header[12] = {
        0x80, static_cast<unsigned char>((marker ? 0x80 : 0) | 96),
        static_cast<unsigned char>(seq >> 8), static_cast<unsigned char>(seq),
        static_cast<unsigned char>(ts >> 24), static_cast<unsigned char>(ts >> 16),
        static_cast<unsigned char>(ts >> 8), static_cast<unsigned char>(ts),
        static_cast<unsigned char>(ssrc >> 24), static_cast<unsigned char>(ssrc >> 16),
        static_cast<unsigned char>(ssrc >> 8), static_cast<unsigned char>(ssrc)};
    out.append(reinterpret_cast<const char*>(header), sizeof header);
}

RtpCapture BuildRtpCapture(const std::vector<std::string>& units, std::size_t target, std::string& es)
{
    RtpCapture capture;
    capture.bytes.reserve(target + 64 * 1024);
    es.clear();
    es.reserve(target + 64 * 1024);
    std::uint16_t seq = 0x1234;
    std::uint32_t ts = 0x10000000;
    const std::uint32_t ssrc = 0x4c565031;
    std::uint64_t pictureUs = 0;
    while (capture.bytes.size() < target) {
        const std::string& unit = units[capture.pictures % units.size()];
        es += unit;
        for (std::size_t at = 0; at < unit.size(); at += kMtuPayload) {
            const std::size_t n = std::min(kMtuPayload, unit.size() - at);
            capture.offsets.push_back(capture.bytes.size());
            // Packets of one picture arrive back to back, 100 us apart.
            capture.arrivalUs.push_back(pictureUs + (at / kMtuPayload) * 100);
            AppendRtpHeader(capture.bytes, at + n == unit.size(), seq++, ts, ssrc);
            capture.bytes.append(unit, at, n);
            capture.payloadBytes += n;
        }
        ts += kRtpClock / kFps;
        pictureUs += 1000000 / kFps;
        ++capture.pictures;
    }
    capture.offsets.push_back(capture.bytes.size());
    return capture;
}

struct Measurement {
    double seconds = 0;
    std::uint64_t units = 0;  // parts or pictures delivered
};

Measurement Best(int repeat, const std::function<std::uint64_t()>& run)
{
    Measurement best;
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        const std::uint64_t units = run();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (i == 0 || seconds < best.seconds) best = {seconds, units};
    }
    return best;
}

void Report(const char* name, std::size_t bytes, const Measurement& m, const char* unitName)
{
    const double mbps = bytes / 1e6 / m.seconds;
    std::printf("%-34s %11zu bytes %8.4f s %9.1f MB/s %8llu %s (%.0f per s)\n", name, bytes, m.seconds, mbps,
                static_cast<unsigned long long>(m.units), unitName, m.units / m.seconds);
    std::printf("result %s %zu %.6f %.1f %llu\n", name, bytes, m.seconds, mbps,
                static_cast<unsigned long long>(m.units));
}

std::uint64_t ReadEmptyFrames(const std::string& read)
{
    media::RtspStreamReader reader;
    if (!reader.Feed(read).ok()) {
        std::fprintf(stderr, "parse_throughput: interleaved frames invalid\n");
        std::exit(1);
    }
    media::RtspItem item;
    std::uint64_t frames = 0;
    while (reader.Next(item)) ++frames;
    return frames;
}

std::uint64_t SplitMultipart(const std::string& body, std::size_t chunk)
{
    media::MultipartSplitter splitter("myboundary");
    std::uint64_t parts = 0, bodyBytes = 0;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::size_t n = std::min(chunk, body.size() - at);
        const media::Result<std::size_t> r = splitter.Feed(std::string_view(body.data() + at, n));
        if (r.invalid()) {
            std::fprintf(stderr, "parse_throughput: multipart invalid at %zu: %s\n", r.error().offset,
                         r.error().what.c_str());
            std::exit(1);
        }
        while (splitter.HasPart()) {
            const media::MultipartPart part = splitter.TakePart();
            bodyBytes += part.body.size();
            ++parts;
        }
    }
    splitter.Finish();
    while (splitter.HasPart()) {
        bodyBytes += splitter.TakePart().body.size();
        ++parts;
    }
    g_sink = g_sink + bodyBytes;
    return parts;
}

std::uint64_t Depacketize(const RtpCapture& capture)
{
    media::Mpeg4Depacketizer depacketizer;
    media::Mpeg4Picture picture;
    std::uint64_t pictures = 0, bytes = 0, nextPollUs = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(capture.bytes.data());
    const std::size_t count = capture.offsets.size() - 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = capture.offsets[i];
        const media::Result<media::RtpPacket> packet = media::ParseRtpPacket(data + begin, capture.offsets[i + 1] - begin);
        if (!packet.ok()) {
            std::fprintf(stderr, "parse_throughput: RTP packet %zu invalid\n", i);
            std::exit(1);
        }
        const std::uint64_t now = capture.arrivalUs[i];
        depacketizer.Push(packet.value(), now);
        if (now >= nextPollUs) {
            depacketizer.Poll(now);
            nextPollUs = now + kPollEveryUs;
        }
        while (depacketizer.PopPicture(picture)) {
            if (picture.damaged) {
                std::fprintf(stderr, "parse_throughput: picture %llu damaged\n",
                             static_cast<unsigned long long>(pictures));
                std::exit(1);
            }
            bytes += picture.bytes.size();
            ++pictures;
        }
    }
    depacketizer.Flush();
    while (depacketizer.PopPicture(picture)) {
        bytes += picture.bytes.size();
        ++pictures;
    }
    g_sink = g_sink + bytes;
    return pictures;
}

// Copies the bytes into a destination of the same size in the given pieces,
// the destination touched beforehand so that page faults are not timed.
std::uint64_t CopyPieces(const std::string& source, std::vector<char>& destination, const std::vector<std::size_t>& offsets)
{
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i)
        std::memcpy(destination.data() + offsets[i], source.data() + offsets[i], offsets[i + 1] - offsets[i]);
    g_sink = g_sink + static_cast<unsigned char>(destination[destination.size() / 2]);
    return offsets.size() - 1;
}

std::vector<std::size_t> EvenPieces(std::size_t size, std::size_t chunk)
{
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < size; at += chunk) offsets.push_back(at);
    offsets.push_back(size);
    return offsets;
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: parse_throughput --media-dir DIR [--size WxH] [--megabytes N] [--repeat N] [--out DIR]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string mediaDir, size = "640x480", outDir;
    std::size_t megabytes = 256;
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) Usage();
        if (arg == "--media-dir") mediaDir = argv[++i];
        else if (arg == "--size") size = argv[++i];
        else if (arg == "--megabytes") megabytes = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--repeat") repeat = std::atoi(argv[++i]);
        else if (arg == "--out") outDir = argv[++i];
        else Usage();
    }
    if (mediaDir.empty() || megabytes == 0 || repeat < 1) Usage();
    const std::size_t target = megabytes * 1000 * 1000;

    std::vector<std::string> jpegs;
    for (int n = 1; n <= 25; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.jpg", n);
        jpegs.push_back(ReadFile(mediaDir + "/" + size + "/jpeg/" + name));
    }
    const std::vector<std::string> units = SplitAccessUnits(ReadFile(mediaDir + "/" + size + "/r25-g25.m4v"));
    if (units.empty()) {
        std::fprintf(stderr, "parse_throughput: no VOP in the elementary stream\n");
        return 1;
    }

    std::size_t parts = 0;
    const std::string body = BuildMultipartBody(jpegs, target, parts);
    std::string es;
    const RtpCapture rtp = BuildRtpCapture(units, target, es);
    if (!outDir.empty()) {
        WriteFile(outDir + "/body.mjpg", body.data(), body.size());
        WriteFile(outDir + "/stream.m4v", es.data(), es.size());
    }
    std::printf("capture %s: MJPEG body %zu bytes, %zu parts of %zu bytes on average; "
                "RTP %zu datagrams, %zu bytes (%zu payload), %zu pictures\n",
                size.c_str(), body.size(), parts, body.size() / parts, rtp.offsets.size() - 1, rtp.bytes.size(),
                rtp.payloadBytes, rtp.pictures);

    std::vector<char> destination(std::max(body.size(), rtp.bytes.size()), 1);
    for (const std::size_t chunk : {std::size_t(1460), std::size_t(16384), std::size_t(65536)}) {
        const std::vector<std::size_t> pieces = EvenPieces(body.size(), chunk);
        const std::string label = std::to_string(chunk);
        Report(("memcpy.mjpeg." + label).c_str(), body.size(),
               Best(repeat, [&] { return CopyPieces(body, destination, pieces); }), "pieces");
        const Measurement split = Best(repeat, [&] { return SplitMultipart(body, chunk); });
        if (split.units != parts) {
            std::fprintf(stderr, "parse_throughput: %llu parts split, %zu built\n",
                         static_cast<unsigned long long>(split.units), parts);
            return 1;
        }
        Report(("multipart." + label).c_str(), body.size(), split, "parts");
    }

    Report("memcpy.rtp", rtp.bytes.size(), Best(repeat, [&] { return CopyPieces(rtp.bytes, destination, rtp.offsets); }),
           "datagrams");
    const Measurement depacketized = Best(repeat, [&] { return Depacketize(rtp); });
    if (depacketized.units != rtp.pictures) {
        std::fprintf(stderr, "parse_throughput: %llu pictures out, %zu sent\n",
                     static_cast<unsigned long long>(depacketized.units), rtp.pictures);
        return 1;
    }
    Report("rtp+mpeg4", rtp.bytes.size(), depacketized, "pictures");

    for (std::size_t kib : {256u, 1024u, 4096u}) {
        const std::string frame = {'$', 0, 0, 0};
        std::string read;
        read.reserve(kib * 1024);
        while (read.size() + frame.size() <= kib * 1024) read += frame;
        const Measurement frames = Best(repeat, [&] { return ReadEmptyFrames(read); });
        Report(("interleaved.empty-frames." + std::to_string(kib) + "k").c_str(), read.size(), frames, "frames");
    }
    return 0;
}
