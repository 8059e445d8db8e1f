// survey-pages: the report pages the browser test opens, from the simulated
// camera's media (no camera, no network).
//   survey-pages folder DIR      the table of good and broken pairs as files in DIR
//   survey-pages check DIR PAGE  CheckFolder on DIR (its console on stdout, its exit code)
//   survey-pages survey PAGE     a site's run as the survey program writes it
//   survey-pages hostile PAGE    rows whose texts try to put markup and links into the page
//   survey-pages seeds DIR       fuzz_paircheck's seeds from the same pairs
#include <filesystem>
#include <iostream>

#include "survey/CheckFolder.h"
#include "survey/PairCheck.h"
#include "survey/Report.h"
#include "tests/survey/check/Fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace fx = survey::fixtures;

const char* kMedia = LVP_CAMERA_MEDIA_DIR;

int WriteFolder(const fs::path& dir)
{
    fs::create_directories(dir);
    for (const fx::PairCase& c : fx::PairCases(kMedia, LVP_TEST_DATA_DIR)) {
        if (!c.files.mediaTypeName.empty())
            fx::WriteFileBytes((dir / c.files.mediaTypeName).string(), c.files.mediaType);
        if (!c.files.sampleName.empty())
            fx::WriteFileBytes((dir / c.files.sampleName).string(), c.files.sample);
    }
    return 0;
}

std::string SavedText(const std::string& camera, const std::string& address, int w, int h, int type)
{
    return "Файлы конфигураций для камеры Axis " + camera + " IP:" + address + " при разрешении " +
           std::to_string(w) + " x " + std::to_string(h) + " поток " + (type ? "MPEG4" : "MJPEG") +
           " были сохранены. (" + fx::PairName(camera, w, h, type, true) + "  " +
           fx::PairName(camera, w, h, type, false) + ")";
}

// A site's cameras: saved MJPEG and MPEG-4 pairs, a camera that does not
// answer, one whose stream broke, a folder that refused the file.
int WriteSurvey(const std::string& page)
{
    survey::ReportWriter writer(page, "Обход камер: склад №2");
    struct Camera {
        const char* address;
        const char* camera;
        const char* size;
        int type;
        survey::Outcome outcome;
        double seconds;
    };
    static const Camera kCameras[] = {
        {"127.0.0.1", "101", "640x480", 0, survey::Outcome::Saved, 1.8},
        {"127.0.0.2:8080", "102", "320x240", 0, survey::Outcome::Saved, 1.2},
        {"127.0.0.3", "103", "640x480", 1, survey::Outcome::Saved, 2.4},
        {"127.0.0.4", "104", "1280x720", 1, survey::Outcome::Saved, 3.1},
        {"127.0.0.5", "105", "640x480", 1, survey::Outcome::NoConnection, 5.0},
        {"127.0.0.6", "106", "640x480", 0, survey::Outcome::StreamError, 100.0},
        {"127.0.0.7", "107", "176x144", 0, survey::Outcome::WriteFailed, 0.9},
    };
    for (const Camera& c : kCameras) {
        const std::string size = c.size;
        const int w = std::stoi(size.substr(0, size.find('x')));
        const int h = std::stoi(size.substr(size.find('x') + 1));
        survey::ReportRow row;
        row.address = c.address;
        row.camera = c.camera;
        row.streamType = c.type ? "MPEG4" : "MJPEG";
        row.outcome = c.outcome;
        row.seconds = c.seconds;
        const std::string prefix = "Файлы конфигураций для камеры Axis " + std::string(c.camera) + " IP:" +
                                   c.address + " не были сохранены. причина - ";
        switch (c.outcome) {
        case survey::Outcome::Saved: {
            row.outcomeText = SavedText(c.camera, c.address, w, h, c.type);
            row.width = w;
            row.height = h;
            row.mediaTypeFile = fx::PairName(c.camera, w, h, c.type, true);
            row.sampleFile = fx::PairName(c.camera, w, h, c.type, false);
            std::string mediaType, sample;
            if (c.type == 0) {
                mediaType = fx::MjpegMediaType(w, h);
                sample = fx::LoadJpeg(kMedia, size, 1);
                row.jpeg = sample;
            } else {
                const fx::Mpeg4Stream stream = fx::LoadMpeg4(kMedia, size);
                mediaType = fx::Mpeg4MediaType(w, h, stream.config);
                sample = stream.intraWithVol;
            }
            row.facts = survey::CheckPair(mediaType, sample, row.mediaTypeFile, row.sampleFile);
            break;
        }
        case survey::Outcome::NoConnection:
            row.outcomeText = prefix + "невозможно подключиться к камере, проверте возможно камера не доступна.";
            break;
        case survey::Outcome::StreamError:
            row.outcomeText = prefix + "ошибка 2.";
            break;
        default:
            row.outcomeText = prefix + "не удалось записать файл " + fx::PairName(c.camera, w, h, c.type, false) + ".";
            break;
        }
        writer.Add(row);
    }
    return writer.Finish(14.6) ? 0 : 1;
}

// What a camera's address, a mailed file's name or a camera's text could
// carry, in every field of a row.
int WriteHostile(const std::string& page)
{
    survey::ReportWriter writer(page, "<script>alert('title')</script>");
    survey::ReportRow row;
    row.address = "127.0.0.8<script>alert(1)</script>";
    row.camera = "108\"><img src=x onerror=alert(2)>";
    row.streamType = "MJPEG</td><script>alert(3)</script>";
    row.outcome = survey::Outcome::PairBroken;
    row.outcomeText = "<iframe src=\"javascript:alert(4)\"></iframe>";
    row.mediaTypeFile = "javascript:alert(5)";
    row.sampleFile = "//127.0.0.9/x\" onclick=\"alert(6).bin";
    row.seconds = 1;
    writer.Add(row);
    return writer.Finish(1) ? 0 : 1;
}

// fuzz_paircheck's input: name lengths and names, the description's length
// and bytes, then the sample.
int WriteSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    int n = 0;
    for (const fx::PairCase& c : fx::PairCases(kMedia, LVP_TEST_DATA_DIR)) {
        // Seeds stay small: only the 176x144 cases, pictures as they are.
        if (c.files.mediaType.size() > 0xFFFF || c.files.sample.size() > 12000)
            continue;
        std::string input;
        input += static_cast<char>(c.files.mediaTypeName.size());
        input += c.files.mediaTypeName;
        input += static_cast<char>(c.files.sampleName.size());
        input += c.files.sampleName;
        input += static_cast<char>(c.files.mediaType.size() & 0xFF);
        input += static_cast<char>(c.files.mediaType.size() >> 8);
        input += c.files.mediaType;
        input += c.files.sample;
        std::string name = c.name;
        for (char& ch : name) {
            if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')))
                ch = '-';
        }
        fx::WriteFileBytes((dir / ("seed-" + name)).string(), input);
        ++n;
    }
    std::cout << n << " seeds in " << dir.string() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "folder" && argc == 3)
            return WriteFolder(argv[2]);
        if (command == "check" && argc == 4)
            return survey::CheckFolder(argv[2], argv[3], std::cout);
        if (command == "survey" && argc == 3)
            return WriteSurvey(argv[2]);
        if (command == "hostile" && argc == 3)
            return WriteHostile(argv[2]);
        if (command == "seeds" && argc == 3)
            return WriteSeeds(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "survey-pages: " << e.what() << "\n";
        return 3;
    }
    std::cerr << "usage: survey-pages folder DIR | check DIR PAGE | survey PAGE | hostile PAGE | seeds DIR\n";
    return 64;
}
