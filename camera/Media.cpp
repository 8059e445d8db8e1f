/*
 * Loads the JPEG pictures and the MPEG-4 stream for the configured size into a Media, and can
 * patch the size named in MPEG-4 headers. LoadMedia runs the media script if files are absent,
 * reads and checks the JPEGs, then passes the stream to SplitMpeg4Stream, which cuts it into
 * configuration headers and pictures. Errors travel up as text, with an empty string for success.
 * Results are appended to the Media, so it should start out empty, and after an error it may be
 * partly filled.
 */
#include "camera/Media.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

extern char** environ;

namespace camera {

namespace {

// An empty file still counts as read, so callers must check the length themselves.
bool ReadFile(const std::string& path, Bytes& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// Runs the media script with an argument vector (no shell parses our values).
bool RunMakeMedia(const Options& options, const std::string& size) {
  // These strings must stay alive until the spawn, because argv only points into them.
  std::string fps = std::to_string(options.fps), intra = std::to_string(options.intraPeriod);
  std::string shell = "/bin/sh";
  std::vector<char*> argv = {shell.data(), const_cast<char*>(options.makeMedia.c_str()),
                             const_cast<char*>(options.mediaDir.c_str()), const_cast<char*>(size.c_str()),
                             fps.data(), intra.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number directly, with 0 for success.
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A script ended by a signal counts as failed, as does a nonzero exit status.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string RewriteVolSize(Bytes& config, int width, int height, int newWidth, int newHeight) {
  // Bits are numbered from the most significant bit of byte 0, so bit 10 is mask 0x20 of byte 1.
  auto bit = [&config](size_t at) { return (config[at / 8] >> (7 - at % 8)) & 1; };
  auto read = [&bit](size_t at, int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | static_cast<unsigned>(bit(at + static_cast<size_t>(i)));
    return value;
  };
  // Sets or clears exactly count bits, highest first, and leaves the neighbouring bits of shared
  // bytes alone. Bits of value above count are ignored, so a 13-bit field holds at most 8191.
  auto write = [&config](size_t at, int count, unsigned value) {
    for (int i = 0; i < count; ++i) {
      size_t position = at + static_cast<size_t>(i);
      uint8_t mask = static_cast<uint8_t>(0x80 >> (position % 8));
      if ((value >> (count - 1 - i)) & 1)
        config[position / 8] |= mask;
      else
        config[position / 8] &= static_cast<uint8_t>(~mask);
    }
  };
  size_t vol = 0;
  // Stops at the first start code from 20 to 2F; the length test comes first so that no index
  // passes the end.
  while (vol + 4 <= config.size() &&
         !(config[vol] == 0 && config[vol + 1] == 0 && config[vol + 2] == 1 && (config[vol + 3] & 0xF0) == 0x20))
    ++vol;
  if (vol + 4 > config.size()) return "no VOL in the configuration";
  const size_t end = config.size() * 8;
  // The fields before the width need not end on a byte boundary, so each bit position is tried.
  // The pattern spans 1+13+1+13+1 = 29 bits, and the bound keeps all of them inside the
  // configuration.
  for (size_t at = (vol + 4) * 8; at + 29 <= end; ++at) {
    if (bit(at) && read(at + 1, 13) == static_cast<unsigned>(width) && bit(at + 14) &&
        read(at + 15, 13) == static_cast<unsigned>(height) && bit(at + 28)) {
      write(at + 1, 13, static_cast<unsigned>(newWidth));
      write(at + 15, 13, static_cast<unsigned>(newHeight));
      return {};
    }
  }
  return "the VOL does not name " + std::to_string(width) + "x" + std::to_string(height);
}

std::string SplitMpeg4Stream(const Bytes& s, Media& media) {
  std::vector<size_t> codes;
  // Stopping three bytes short guarantees that each recorded position has a code byte at offset 3,
  // which the loops below read unchecked.
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      codes.push_back(i);
      i += 2;
    }
  }
  if (codes.empty() || codes[0] != 0) return "the MPEG-4 stream does not begin with a start code";

  // Without a GOV or VOP the whole stream would count as configuration.
  size_t configEnd = s.size();
  for (size_t c : codes) {
    uint8_t code = s[c + 3];
    if (code == 0xB3 || code == 0xB6) {
      configEnd = c;
      break;
    }
    if (code == 0xB0 && c + 4 < s.size()) media.profileLevel = s[c + 4];
  }
  // This is a copy: the first picture also starts at offset 0 and carries the same headers.
  media.mpeg4Config.assign(s.begin(), s.begin() + configEnd);
  bool hasVol = false;
  for (size_t c : codes)
    if (c < configEnd && s[c + 3] >= 0x20 && s[c + 3] <= 0x2F) hasVol = true;
  if (!hasVol) return "no VOL header before the first picture";

  size_t start = 0;
  // SIZE_MAX means that no VOP has been seen yet in the current picture.
  size_t vop = SIZE_MAX;
  // Copies the bytes from start up to end. With start 0, a VOP at 40 and the next code at 900, the
  // picture is 900 bytes long and its vopOffset is 40.
  auto finish = [&](size_t end) {
    Mpeg4Picture picture;
    picture.bytes.assign(s.begin() + start, s.begin() + end);
    picture.vopOffset = vop - start;
    // The coding type is the top two bits after the start code, 0 meaning intra. A VOP cut off
    // right there counts as not intra.
    picture.intra = vop + 4 < s.size() && (s[vop + 4] >> 6) == 0;
    media.mpeg4Pictures.push_back(std::move(picture));
  };
  for (size_t c : codes) {
    uint8_t code = s[c + 3];
    if (vop != SIZE_MAX) {  // the first start code after a VOP begins the next picture
      // Must run before the code itself is examined, since this same code may be the VOP of the
      // next picture.
      finish(c);
      start = c;
      vop = SIZE_MAX;
    }
    if (code == 0xB1) {  // visual_object_sequence_end_code: the loop goes on without it
      start = SIZE_MAX;
      break;
    }
    if (code == 0xB6) vop = c;
  }
  // A stream without an end code still has its last picture open here. Trailing headers with no
  // VOP after them are dropped.
  if (vop != SIZE_MAX && start != SIZE_MAX) finish(s.size());
  if (media.mpeg4Pictures.empty()) return "no VOP in the MPEG-4 stream";
  // A decoder needs an intra picture to start from, as other pictures build on earlier ones.
  if (!media.mpeg4Pictures[0].intra) return "the MPEG-4 stream does not begin with an I-VOP";
  return {};
}

std::string LoadMedia(const Options& options, Media& media) {
  std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
  std::string base = options.mediaDir + "/" + size;
  // Rate and intra period are in the name, so changing either looks for another file: 25 and 50
  // give "r25-g50.m4v".
  std::string m4v = base + "/r" + std::to_string(options.fps) + "-g" + std::to_string(options.intraPeriod) + ".m4v";
  if (!Exists(m4v) || !Exists(base + "/jpeg/001.jpg")) {
    if (!RunMakeMedia(options, size)) return "could not encode media with " + options.makeMedia + " into " + options.mediaDir;
  }
  // Numbering starts at 001 and the first unreadable file ends the loop, so pictures after a gap
  // are not loaded.
  for (int i = 1;; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/jpeg/%03d.jpg", i);
    Bytes jpeg;
    if (!ReadFile(base + name, jpeg)) break;
    // The size test comes first so the subtractions cannot wrap. A whole JPEG starts with FF D8
    // and ends with FF D9.
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[jpeg.size() - 2] != 0xFF ||
        jpeg[jpeg.size() - 1] != 0xD9)
      return base + name + " is not a whole JPEG";
    media.jpegs.push_back(std::move(jpeg));
  }
  if (media.jpegs.empty()) return "no JPEG pictures in " + base + "/jpeg";
  Bytes stream;
  if (!ReadFile(m4v, stream)) return "cannot read " + m4v;
  std::string error = SplitMpeg4Stream(stream, media);
  return error.empty() ? error : m4v + ": " + error;
}

}  // namespace camera
