// The pair check on files made from the simulated camera's media: the table
// of good and broken pairs, what it reports of each kind of sample, and the
// name and profile readers.
#include <gtest/gtest.h>

#include "survey/PairCheck.h"
#include "tests/survey/check/Fixtures.h"

namespace {

using survey::CheckPair;
using survey::PairFacts;
namespace fx = survey::fixtures;

std::string Problems(const PairFacts& facts)
{
    std::string text;
    for (const std::string& p : facts.problems)
        text += "\n  " + p;
    return text.empty() ? " none" : text;
}

const std::vector<fx::PairCase>& Cases()
{
    static const std::vector<fx::PairCase> cases = fx::PairCases(LVP_CAMERA_MEDIA_DIR, LVP_TEST_DATA_DIR);
    return cases;
}

const fx::PairCase& Case(const std::string& name)
{
    for (const fx::PairCase& c : Cases()) {
        if (c.name == name)
            return c;
    }
    throw std::runtime_error("no case " + name);
}

PairFacts Check(const fx::PairCase& c)
{
    return CheckPair(c.files.mediaType, c.files.sample, c.files.mediaTypeName, c.files.sampleName);
}

TEST(PairCheck, GoodPairsPassAndEachBrokenOneHasItsOneProblem)
{
    for (const fx::PairCase& c : Cases()) {
        if (c.files.mediaTypeName.empty() || c.files.sampleName.empty())
            continue;  // a file without its pair: the folder check's
        const PairFacts facts = Check(c);
        EXPECT_EQ(facts.ok, c.ok) << c.name << ": problems" << Problems(facts);
        EXPECT_EQ(facts.ok, facts.problems.empty()) << c.name;
        if (c.ok)
            continue;
        ASSERT_EQ(facts.problems.size(), 1u) << c.name << ": problems" << Problems(facts);
        EXPECT_NE(facts.problems[0].find(c.problem), std::string::npos)
            << c.name << ": expected a problem with \"" << c.problem << "\", got" << Problems(facts);
    }
}

TEST(PairCheck, WhatEachSampleIs)
{
    struct Row {
        const char* name;
        int codec, width, height;
        bool wholeJpeg, hasVol, intraVop, decodesAlone;
        int volWidth, volHeight;
        const char* profile;
    };
    static const Row kRows[] = {
        {"MJPEG", 1, 176, 144, true, false, false, false, 0, 0, ""},
        {"MPEG-4 with its VOL", 2, 176, 144, false, true, true, true, 176, 144, "Simple Profile, level 1"},
        {"MPEG-4, VOL only in the description", 2, 176, 144, false, false, true, true, 176, 144,
         "Simple Profile, level 1"},
        {"MPEG-4 1280x720", 2, 1280, 720, false, true, true, true, 1280, 720, "Simple Profile, level 1"},
        {"MPEG-4 Advanced Simple", 2, 176, 144, false, true, true, true, 176, 144, "Advanced Simple Profile, level 1"},
        {"truncated JPEG", 1, 176, 144, false, false, false, false, 0, 0, ""},
        {"P-VOP sample", 2, 176, 144, false, false, false, false, 176, 144, "Simple Profile, level 1"},
        {"configuration of another size", 2, 176, 144, false, false, true, false, 320, 240, "Simple Profile, level 1"},
    };
    for (const Row& row : kRows) {
        const PairFacts f = Check(Case(row.name));
        EXPECT_EQ(f.codec, row.codec) << row.name;
        EXPECT_EQ(f.version, 1) << row.name;
        EXPECT_EQ(f.width, row.width) << row.name;
        EXPECT_EQ(f.height, row.height) << row.name;
        EXPECT_EQ(f.wholeJpeg, row.wholeJpeg) << row.name;
        EXPECT_EQ(f.hasVol, row.hasVol) << row.name;
        EXPECT_EQ(f.intraVop, row.intraVop) << row.name;
        EXPECT_EQ(f.decodesAlone, row.decodesAlone) << row.name;
        EXPECT_EQ(f.volWidth, row.volWidth) << row.name;
        EXPECT_EQ(f.volHeight, row.volHeight) << row.name;
        EXPECT_EQ(f.profileLevel, row.profile) << row.name;
        if (row.codec == 1) {
            EXPECT_EQ(f.jpegWidth, 176) << row.name;
            EXPECT_EQ(f.jpegHeight, 144) << row.name;
        }
    }
    EXPECT_EQ(Check(Case("MJPEG")).url, "axmphttp://127.0.0.1/mjpg/1/video.mjpg");
}

TEST(PairCheck, UnreadableDescriptionsSayWhyAndLeakNothing)
{
    const PairFacts version = Check(Case("unknown version"));
    EXPECT_EQ(version.version, 2);
    EXPECT_EQ(version.codec, 0);
    // The sample is still read as the names' stream type says.
    EXPECT_EQ(version.jpegWidth, 176);

    const PairFacts user = Check(Case("credentials in the URL"));
    EXPECT_TRUE(user.url.empty());
    for (const std::string& p : user.problems)
        EXPECT_EQ(p.find("secret"), std::string::npos) << p;

    const fx::PairCase& good = Case("MJPEG");
    struct Row {
        const char* name;
        std::string mediaType;
        const char* problem;
    } rows[] = {
        {"empty", "", "пуст"},
        {"not ours", "GIF89a" + std::string(40, '\0'), "подписи LVMT"},
        {"header cut", good.files.mediaType.substr(0, 20), "короче заголовка: 20 из 28 байт"},
        {"trailing bytes", good.files.mediaType + "xx", "не совпадает"},
    };
    for (const Row& row : rows) {
        const PairFacts f = CheckPair(row.mediaType, good.files.sample, good.files.mediaTypeName, good.files.sampleName);
        ASSERT_FALSE(f.problems.empty()) << row.name;
        EXPECT_NE(f.problems[0].find(row.problem), std::string::npos) << row.name << ":" << Problems(f);
    }
}

TEST(PairCheck, SamplesThatAreNotPictures)
{
    const fx::PairCase& mpeg4 = Case("MPEG-4 with its VOL");
    const fx::PairCase& mjpeg = Case("MJPEG");
    const fx::Mpeg4Stream stream = fx::LoadMpeg4(LVP_CAMERA_MEDIA_DIR, "176x144");
    struct Row {
        const char* name;
        const fx::PairCase& pair;
        std::string sample;
        const char* problem;
    } rows[] = {
        {"empty sample", mjpeg, "", "файл снимка пуст"},
        {"MPEG-4 in an MJPEG pair", mjpeg, stream.intraWithVol, "поток MPEG-4, а не картинка JPEG"},
        {"text", mjpeg, "hello", "нет маркера SOI"},
        {"headers only", mpeg4, stream.config, "только заголовки"},
        {"no start code", mpeg4, "hello world", "нет стартовых кодов"},
    };
    for (const Row& row : rows) {
        const PairFacts f =
            CheckPair(row.pair.files.mediaType, row.sample, row.pair.files.mediaTypeName, row.pair.files.sampleName);
        ASSERT_EQ(f.problems.size(), 1u) << row.name << ":" << Problems(f);
        EXPECT_NE(f.problems[0].find(row.problem), std::string::npos) << row.name << ":" << Problems(f);
        EXPECT_FALSE(f.decodesAlone || f.wholeJpeg) << row.name;
    }
}

TEST(PairCheck, FileNames)
{
    struct Row {
        const char* name;
        bool valid, mediaType;
        const char* camera;
        const char* size;
        int type;
    };
    static const Row kRows[] = {
        {"214_640480_MT1.bin", true, true, "214", "640480", 1},
        {"214_640480_1.bin", true, false, "214", "640480", 1},
        {"-3_1280720_0.bin", true, false, "-3", "1280720", 0},
        {"7_176144_MT5.bin", true, true, "7", "176144", 5},
        {"214_640480_MT1.BIN", false, false, "", "", -1},
        {"214_640480.bin", false, false, "", "", -1},
        {"214_640x480_1.bin", false, false, "", "", -1},
        {"cam_640480_1.bin", false, false, "", "", -1},
        {"214_640480_MT.bin", false, false, "", "", -1},
        {"214_640480_1 (2).bin", false, false, "", "", -1},
        {".bin", false, false, "", "", -1},
    };
    for (const Row& row : kRows) {
        const survey::PairFileName n = survey::ParsePairFileName(row.name);
        EXPECT_EQ(n.valid, row.valid) << row.name;
        if (!row.valid)
            continue;
        EXPECT_EQ(n.mediaType, row.mediaType) << row.name;
        EXPECT_EQ(n.camera, row.camera) << row.name;
        EXPECT_EQ(n.sizeDigits, row.size) << row.name;
        EXPECT_EQ(n.streamType, row.type) << row.name;
    }
    EXPECT_EQ(survey::ParsePairFileName("9_11_MT0.bin").key, survey::ParsePairFileName("9_11_0.bin").key);
}

TEST(PairCheck, ProfileAndLevelNames)
{
    EXPECT_EQ(survey::ProfileLevelName(0x01), "Simple Profile, level 1");
    EXPECT_EQ(survey::ProfileLevelName(0x08), "Simple Profile, level 0");
    EXPECT_EQ(survey::ProfileLevelName(0x04), "Simple Profile, level 4a");
    EXPECT_EQ(survey::ProfileLevelName(0xF5), "Advanced Simple Profile, level 5");
    EXPECT_EQ(survey::ProfileLevelName(0x91), "Advanced Real Time Simple Profile, level 1");
    EXPECT_EQ(survey::ProfileLevelName(0x00), "0x00");
    EXPECT_EQ(survey::ProfileLevelName(0x07), "0x07");
    EXPECT_EQ(survey::ProfileLevelName(0xFF), "0xFF");
}

}  // namespace
