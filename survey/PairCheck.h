// PairCheck.h: what a media-type file and its sample file say, read back
// without the camera: for the survey's report of a fresh capture and for the
// check of files that operators sent.
//   PairFacts          the pair's codec, size, and what the sample is
//   CheckPair          reads both files' bytes against each other and their names
//   PairFileName       what a file's name says (<camera>_<w><h>_MT<t>.bin, <camera>_<w><h>_<t>.bin)
//   ParsePairFileName  the name read against that pattern
//   ProfileLevelName   the VOS's profile_and_level_indication as text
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
    int jpegWidth = 0;                 // the frame header's size; 0 when there is none
    int jpegHeight = 0;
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
// An empty name is not checked (a caller that has no name for the bytes).
// When the description cannot be read, the sample is still checked as the
// names' stream type says, without a size to compare.
PairFacts CheckPair(std::string_view mediaType, std::string_view sample, std::string_view mediaTypeName,
                    std::string_view sampleName);

struct PairFileName {
    bool valid = false;        // follows one of the two patterns
    bool mediaType = false;    // the _MT form
    std::string key;           // "<camera>_<w><h>_<t>": equal for both files of a pair
    std::string camera;        // as written (any decimal number: not checked against the files)
    std::string sizeDigits;    // width and height written one after the other
    int streamType = -1;       // 0 MJPEG, 1 MPEG4; other numbers as written (-1 when unreadable)
};

// `name` without a folder. Width and height cannot be told apart here (the
// digits run together): CheckPair reads them against the description's.
PairFileName ParsePairFileName(std::string_view name);

// "Simple Profile, level 1", "Advanced Simple Profile, level 5", ... after
// ISO/IEC 14496-2 Annex G; a value the table does not name as "0xNN".
std::string ProfileLevelName(std::uint8_t profileAndLevelIndication);

}  // namespace survey
