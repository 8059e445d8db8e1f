// The check of a folder of mailed files: pairs found by name in each folder,
// a file without its pair and a misnamed one reported, the page's rows and
// links, the console's lines and the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "survey/CheckFolder.h"
#include "tests/survey/check/Fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace fx = survey::fixtures;

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class CheckFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / ("lvp-checkfolder-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "mail");
        fs::create_directories(m_dir / "report");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The good pairs in a subfolder with a Cyrillic name, the broken ones beside it.
    void WriteCases(bool goodOnly)
    {
        fs::create_directories(m_dir / "mail" / "почта 2");
        for (const fx::PairCase& c : fx::PairCases(LVP_CAMERA_MEDIA_DIR, LVP_TEST_DATA_DIR)) {
            if (goodOnly && !c.ok)
                continue;
            const fs::path folder = c.ok ? m_dir / "mail" / "почта 2" : m_dir / "mail";
            if (!c.files.mediaTypeName.empty())
                fx::WriteFileBytes((folder / c.files.mediaTypeName).string(), c.files.mediaType);
            if (!c.files.sampleName.empty())
                fx::WriteFileBytes((folder / c.files.sampleName).string(), c.files.sample);
        }
    }

    int Run(const fs::path& folder, const fs::path& report)
    {
        m_console.str("");
        return survey::CheckFolder(folder.string(), report.string(), m_console);
    }

    fs::path m_dir;
    std::ostringstream m_console;
};

TEST_F(CheckFolderTest, EveryPairOrphanAndMisnamedFileHasItsRowAndLine)
{
    WriteCases(false);
    fx::WriteFileBytes((m_dir / "mail" / "письмо.txt").string(), "not a pair");
    const fs::path report = m_dir / "report" / "проверка.html";
    ASSERT_EQ(Run(m_dir / "mail", report), 1);
    const std::string console = m_console.str();
    EXPECT_NE(console.find("Пар: 14, целых: 5, с ошибками: 9, файлов без пары: 4, с именем не по образцу: 1."),
              std::string::npos)
        << console;
    EXPECT_EQ(Count(console, "в порядке  "), 5u) << console;
    EXPECT_EQ(Count(console, "ОШИБКА     "), 14u) << console;
    EXPECT_NE(console.find("в порядке  почта 2/217_1280720_MT1.bin + 217_1280720_1.bin: MPEG-4 1280×720, "
                           "Simple Profile, level 1, I-VOP с VOL в снимке, декодируется сам"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("ОШИБКА     302_176144_MT1.bin + 302_176144_1.bin: первый кадр снимка — P-VOP"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("ОШИБКА     313_176144_MT0.bin: нет пары: не хватает файла снимка «313_176144_0.bin»"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("ОШИБКА     312-176144-MT0.bin: имя не по образцу"), std::string::npos) << console;
    EXPECT_EQ(console.find("письмо"), std::string::npos) << console;

    const std::string page = fx::ReadFileBytes(report.string());
    EXPECT_EQ(Count(page, "<tr class=\"good\">"), 5u);
    EXPECT_EQ(Count(page, "<tr class=\"bad\">"), 14u);
    // Links from the page's folder to the files, a space and Cyrillic encoded.
    EXPECT_NE(page.find("href=\"../mail/%D0%BF%D0%BE%D1%87%D1%82%D0%B0%202/214_176144_MT0.bin\""),
              std::string::npos);
    EXPECT_NE(page.find("href=\"../mail/301_176144_0.bin\""), std::string::npos);
    // Whole JPEGs inline (the truncated one too, as far as it goes); the MPEG-4 rows say what the VOL says.
    EXPECT_GE(Count(page, "data:image/jpeg;base64,"), 2u);
    EXPECT_NE(page.find("<li>Advanced Simple Profile, level 1</li>"), std::string::npos);
    EXPECT_EQ(page.find("secret"), std::string::npos);
    EXPECT_FALSE(fs::exists(report.string() + ".rows.tmp"));
}

TEST_F(CheckFolderTest, WholePairsOnlyIsZero)
{
    WriteCases(true);
    EXPECT_EQ(Run(m_dir / "mail", m_dir / "mail" / "report.html"), 0) << m_console.str();
    // A page in the folder checked links its files from there.
    const std::string page = fx::ReadFileBytes((m_dir / "mail" / "report.html").string());
    EXPECT_NE(page.find("href=\"%D0%BF%D0%BE%D1%87%D1%82%D0%B0%202/215_176144_1.bin\""), std::string::npos);
    // Checked again with the page lying there: it is not a .bin and changes nothing.
    EXPECT_EQ(Run(m_dir / "mail", m_dir / "mail" / "report.html"), 0) << m_console.str();
}

TEST_F(CheckFolderTest, FoldersThatCannotBeCheckedAndAnEmptyOne)
{
    EXPECT_EQ(Run(m_dir / "missing", m_dir / "report" / "r.html"), 2);
    EXPECT_NE(m_console.str().find("не найдена"), std::string::npos) << m_console.str();
    fx::WriteFileBytes((m_dir / "file.bin").string(), "x");
    EXPECT_EQ(Run(m_dir / "file.bin", m_dir / "report" / "r.html"), 2);
    EXPECT_NE(m_console.str().find("не папка"), std::string::npos) << m_console.str();
    EXPECT_FALSE(fs::exists(m_dir / "report" / "r.html"));

    WriteCases(true);
    EXPECT_EQ(Run(m_dir / "mail", m_dir / "no such folder" / "r.html"), 2);
    EXPECT_NE(m_console.str().find("записать не удалось"), std::string::npos) << m_console.str();

    fs::create_directories(m_dir / "empty");
    EXPECT_EQ(Run(m_dir / "empty", m_dir / "report" / "r.html"), 0);
    EXPECT_NE(m_console.str().find("В папке нет ни одного файла .bin"), std::string::npos) << m_console.str();
    EXPECT_TRUE(fs::exists(m_dir / "report" / "r.html"));
}

}  // namespace
