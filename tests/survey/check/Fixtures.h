// Fixtures.h: media-type and sample files as a capture writes them, made at
// test time from the simulated camera's own media (ffmpeg's encoders) and
// the project's media-type writer, and the broken forms operators mail.
//   PairFiles     the two files' bytes and names
//   Mpeg4Stream   a camera stream cut into configuration and access units
//   PairCase      one row of the table of good and broken pairs
//   PairCases     that table, shared by the tests and survey-pages
#pragma once

#include <string>
#include <vector>

namespace survey::fixtures {

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

struct PairFiles {
    std::string mediaType;
    std::string sample;
    std::string mediaTypeName;  // empty: that file is missing
    std::string sampleName;
};

struct Mpeg4Stream {
    std::string config;          // VOS, VO, VOL (and user data) before the first GOV
    std::string intraWithVol;    // the first access unit: headers, GOV, I-VOP
    std::string intraWithoutVol; // the same from its GOV on (a camera that sends the VOL only in the SDP)
    std::string pVop;            // the access unit after it
    int width = 0, height = 0;
};

// `media` is a folder of make-media.sh's layout; `size` like "176x144".
Mpeg4Stream LoadMpeg4(const std::string& media, const std::string& size);
std::string LoadJpeg(const std::string& media, const std::string& size, int index);
// An elementary stream file as it is (tests/data/mpeg4).
Mpeg4Stream SplitMpeg4(const std::string& stream, int width, int height);

std::string MjpegMediaType(int width, int height);
std::string Mpeg4MediaType(int width, int height, const std::string& config);
std::string PairName(const std::string& camera, int width, int height, int streamType, bool mediaType);

struct PairCase {
    std::string name;          // the case, for messages
    PairFiles files;
    bool ok = false;
    std::string problem;       // a part of the one problem expected; empty when ok
};

// Good pairs (MJPEG; MPEG-4 with and without a VOL in the sample; Advanced
// Simple) and one broken variant per fault. `media`: make-media.sh's folder;
// `testData`: tests/data.
std::vector<PairCase> PairCases(const std::string& media, const std::string& testData);

}  // namespace survey::fixtures
