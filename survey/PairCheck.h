// PairCheck.h: what a media-type file and its sample file say, read back
// without the camera: for the survey's report of a fresh capture and for the
// check of files that operators sent.
//   PairFacts   the pair's codec, size, and what the sample is
//   CheckPair   reads both files' bytes against each other and their names
//
// Pure C++ over byte spans: no files, Win32 or I/O, so it builds natively for
// tests and fuzzers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace survey {

struct PairFacts {
    bool ok = false;                   // every check below passed
    std::vector<std::string> problems; // in Russian, UTF-8, one per failed check
    int version = 0;                   // of the media-type description; 0 when unreadable
    int codec = 0;                     // 1 MJPEG, 2 MPEG-4 Part 2; 0 when unreadable
    int width = 0;                     // from the description
    int height = 0;
    std::string url;                   // as stored (never holds credentials)
    // MJPEG
    bool wholeJpeg = false;            // SOI .. EOI with a frame header of the description's size
    // MPEG-4
    std::string profileLevel;          // "Simple Profile, level 1" style text from the VOS, or empty
    bool hasVol = false;               // the sample carries its own VOL
    bool intraVop = false;             // the sample's first VOP is an intra VOP
    bool decodesAlone = false;         // intra VOP with a VOL in the sample or the description's configuration
    int volWidth = 0;                  // the size the VOL in force gives
    int volHeight = 0;
};

// `mediaTypeName` and `sampleName` are the files' own names (no folder), to
// be checked against what the files hold (camera number, size, stream type).
PairFacts CheckPair(std::string_view mediaType, std::string_view sample, std::string_view mediaTypeName,
                    std::string_view sampleName);

}  // namespace survey
