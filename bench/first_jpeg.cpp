// A minimal client-side reader for the MJPEG peer figure: reads a
// multipart/x-mixed-replace body on stdin (as curl -N writes it), saves the
// first JPEG (SOI to EOI) to the file named on the command line, and exits,
// which ends curl at its next write. Inside a JPEG's entropy-coded data every
// 0xFF is stuffed or a marker, so the first FF D9 after SOI ends the picture.
//
//   curl -s -N URL | first_jpeg out.jpg       exit 0 once the picture is saved
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: first_jpeg OUT.jpg < multipart-body\n");
        return 2;
    }
    constexpr std::size_t kLimit = 16 * 1024 * 1024;  // a body without a whole JPEG ends here
    std::vector<unsigned char> data;
    std::size_t start = std::string::npos, scanned = 0;
    unsigned char chunk[16384];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
        if (got == 0 || data.size() > kLimit) return 1;
        data.insert(data.end(), chunk, chunk + got);
        for (; scanned + 1 < data.size(); ++scanned) {
            if (data[scanned] != 0xFF) continue;
            if (start == std::string::npos && data[scanned + 1] == 0xD8) start = scanned;
            else if (start != std::string::npos && data[scanned + 1] == 0xD9) {
                std::FILE* out = std::fopen(argv[1], "wb");
                if (!out) return 1;
                const std::size_t length = scanned + 2 - start;
                const bool written = std::fwrite(data.data() + start, 1, length, out) == length;
                return std::fclose(out) == 0 && written ? 0 : 1;
            }
        }
    }
}
