// Media.h: the pictures the camera serves, loaded once at start.
//   Mpeg4Picture  - one VOP with the VOS/VO/VOL/GOV headers sent before it
//   Media         - JPEG pictures and the MPEG-4 stream of one size
//   SplitMpeg4Stream, RewriteVolSize, LoadMedia
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera/Options.h"

namespace camera {

using Bytes = std::vector<uint8_t>;

struct Mpeg4Picture {
  Bytes bytes;         // headers (if any) followed by the VOP, start codes included
  size_t vopOffset;    // where 00 00 01 B6 starts inside bytes
  bool intra;          // vop_coding_type 0
};

struct Media {
  std::vector<Bytes> jpegs;
  Bytes mpeg4Config;   // VOS, VO, VOL (and user data) up to the first GOV or VOP
  std::vector<Mpeg4Picture> mpeg4Pictures;
  int profileLevel = 1;  // from the VOS header, for profile-level-id
};

// Splits an elementary stream at start codes: after a VOP (00 00 01 B6) the
// next start code begins the next picture, whatever it is (VOS B0, VO 00-1F,
// VOL 20-2F, GOV B3, user data B2 or another VOP). Returns an error text, or
// empty on success.
std::string SplitMpeg4Stream(const Bytes& stream, Media& media);

// The VOL in `config` (VOS/VO/VOL headers) made to name newWidth x newHeight:
// video_object_layer_width and _height, 13 bits each between marker bits
// (14496-2 6.2.3), found as the pattern "1 width 1 height 1" for the size the
// stream was encoded at and overwritten in place. Error text, or empty.
std::string RewriteVolSize(Bytes& config, int width, int height, int newWidth, int newHeight);

// Loads <dir>/<W>x<H>/jpeg/*.jpg and <dir>/<W>x<H>/r<fps>-g<intra>.m4v,
// running the media script first when the stream is not there yet.
std::string LoadMedia(const Options& options, Media& media);

}  // namespace camera
