// The report page: what reaches it from rows is escaped, the rows go to disk
// as they come, the summary counts them, and a picture comes back whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "survey/Report.h"
#include "tests/survey/check/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using survey::Outcome;
using survey::ReportRow;
using survey::ReportWriter;

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / ("lvp-report-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string PagePath(const std::string& name = "report.html") const { return (m_dir / name).string(); }
    std::string Page(const std::string& name = "report.html") const
    {
        return survey::fixtures::ReadFileBytes(PagePath(name));
    }

    fs::path m_dir;
};

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::string DecodeBase64(const std::string& text)
{
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        value = (value << 6) | static_cast<unsigned>(kAlphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

TEST_F(ReportTest, EveryTextFromARowIsEscaped)
{
    ReportWriter writer(PagePath(), "Камеры <объекта> & \"склада\"");
    ReportRow row;
    row.address = "<script>alert(1)</script>' onmouseover='x";
    row.camera = "214\"><img src=x onerror=alert(2)>";
    row.streamType = "MJPEG<br>";
    row.outcome = Outcome::PairBroken;
    row.outcomeText = "строка 1 <b>жирно</b>\nстрока 2 & ещё";
    row.mediaTypeFile = "javascript:alert(3)";
    row.sampleFile = "//evil.example/x\"><script>.bin";
    row.seconds = -1;
    writer.Add(row);
    ReportRow bytes;
    bytes.address = std::string("127.0.0.1 \xFF\xC0\xAF x\x01y");  // not UTF-8, and a control character
    bytes.camera = "1";
    bytes.sampleFile = "почта/1_176144_0.bin";
    writer.Add(bytes);
    ASSERT_TRUE(writer.Finish(1.5));

    const std::string page = Page();
    // The only elements are the page's own.
    EXPECT_EQ(Count(page, "<script"), 0u);
    EXPECT_EQ(Count(page, "<img"), 0u);
    EXPECT_EQ(Count(page, "<b>"), 0u);
    EXPECT_EQ(Count(page, "onmouseover='"), 0u);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&#39; onmouseover=&#39;x"), std::string::npos);
    EXPECT_NE(page.find("<title>Камеры &lt;объекта&gt; &amp; &quot;склада&quot;</title>"), std::string::npos);
    EXPECT_NE(page.find("строка 1 &lt;b&gt;жирно&lt;/b&gt;<br>строка 2 &amp; ещё"), std::string::npos);
    // Links stay relative: no scheme, no other host.
    EXPECT_NE(page.find("href=\"javascript%3Aalert%283%29\""), std::string::npos);
    EXPECT_NE(page.find("href=\".//evil.example/x%22%3E%3Cscript%3E.bin\""), std::string::npos);
    EXPECT_NE(page.find("href=\"%D0%BF%D0%BE%D1%87%D1%82%D0%B0/1_176144_0.bin\">почта/1_176144_0.bin</a>"),
              std::string::npos);
    EXPECT_NE(page.find("127.0.0.1 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD x\xEF\xBF\xBDy"), std::string::npos);
    // And nothing would run or load even if something slipped through.
    EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
}

TEST_F(ReportTest, AnAddressIsShownWithoutCredentials)
{
    ReportWriter writer(PagePath(), "t");
    for (const char* address : {"admin:secret@127.0.0.1", "rtsp://root:secret@127.0.0.1:554/mpeg4/1/media.amp",
                                "http://a@b:secret@127.0.0.1/?q=x@y"}) {
        ReportRow row;
        row.address = address;
        writer.Add(row);
    }
    ASSERT_TRUE(writer.Finish(0));
    const std::string page = Page();
    EXPECT_EQ(page.find("secret"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"addr\">127.0.0.1</td>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"addr\">rtsp://127.0.0.1:554/mpeg4/1/media.amp</td>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"addr\">http://127.0.0.1/?q=x@y</td>"), std::string::npos);
}

TEST_F(ReportTest, SummaryCountsEachOutcomeAndRowsKeepTheirOrder)
{
    ReportWriter writer(PagePath(), "Обход");
    const Outcome outcomes[] = {Outcome::Saved, Outcome::NoConnection, Outcome::Saved, Outcome::StreamError,
                                Outcome::WriteFailed, Outcome::Saved};
    int camera = 100;
    for (Outcome outcome : outcomes) {
        ReportRow row;
        row.camera = std::to_string(camera++);
        row.outcome = outcome;
        row.seconds = 2.25;
        writer.Add(row);
    }
    ASSERT_TRUE(writer.Finish(75));
    const std::string page = Page();
    auto summaryCount = [&](Outcome outcome) {
        const std::regex line("<td class=\"[a-z]+\">" + survey::OutcomeName(outcome) + "</td><td class=\"n\">([0-9]+)<");
        std::smatch m;
        return std::regex_search(page, m, line) ? std::stoi(m[1]) : 0;
    };
    EXPECT_EQ(summaryCount(Outcome::Saved), 3);
    EXPECT_EQ(summaryCount(Outcome::NoConnection), 1);
    EXPECT_EQ(summaryCount(Outcome::StreamError), 1);
    EXPECT_EQ(summaryCount(Outcome::WriteFailed), 1);
    EXPECT_EQ(summaryCount(Outcome::PairOk), 0);  // outcomes that did not occur are not listed
    EXPECT_NE(page.find("<td>Всего</td><td class=\"n\">6</td>"), std::string::npos);
    EXPECT_NE(page.find("Длительность: 1 мин 15 с."), std::string::npos);
    EXPECT_NE(page.find("<td class=\"t\">2,3 с</td>"), std::string::npos);
    // The summary comes before the rows, and the rows in the order given.
    EXPECT_LT(page.find("Всего"), page.find("<td>100</td>"));
    EXPECT_LT(page.find("<td>100</td>"), page.find("<td>105</td>"));
}

TEST_F(ReportTest, RowsStreamToATemporaryFileThatFinishRemoves)
{
    const std::string path = PagePath("отчёт обхода.html");
    const std::string rows = path + ".rows.tmp";
    constexpr int kRows = 100000;
    std::uintmax_t written = 0;
    {
        ReportWriter writer(path, "Большой обход");
        ASSERT_TRUE(writer.ok());
        ReportRow row;
        row.address = "127.0.0.1";
        row.streamType = "MPEG4";
        row.outcome = Outcome::NoConnection;
        row.outcomeText = "Файлы конфигураций для камеры не были сохранены. причина - невозможно подключиться к камере";
        for (int i = 0; i < kRows; ++i) {
            row.camera = std::to_string(i);
            writer.Add(row);
        }
        ASSERT_TRUE(fs::exists(rows));
        EXPECT_FALSE(fs::exists(path));
        written = fs::file_size(rows);
        // All but what the C library still buffers is on disk, not in memory.
        EXPECT_GT(written, kRows * row.outcomeText.size());
        ASSERT_TRUE(writer.Finish(3600));
        EXPECT_FALSE(fs::exists(rows));
        EXPECT_FALSE(writer.Finish(1));  // once only
    }
    const std::string page = survey::fixtures::ReadFileBytes(path);
    EXPECT_EQ(Count(page, "<tr class=\"warn\">"), static_cast<std::size_t>(kRows));
    EXPECT_GE(page.size(), written);
    EXPECT_NE(page.find("<td>99999</td>"), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
}

TEST_F(ReportTest, AWriterThatIsNotFinishedLeavesNothingBehind)
{
    {
        ReportWriter writer(PagePath(), "t");
        writer.Add(ReportRow{});
    }
    EXPECT_TRUE(fs::is_empty(m_dir));
    ReportWriter nowhere((m_dir / "missing" / "report.html").string(), "t");
    EXPECT_FALSE(nowhere.ok());
    EXPECT_FALSE(nowhere.Finish(0));
}

TEST_F(ReportTest, PicturesInlineAndWhatAVolSays)
{
    const std::string jpeg = survey::fixtures::LoadJpeg(LVP_CAMERA_MEDIA_DIR, "176x144", 1);
    ReportWriter writer(PagePath(), "t");
    for (std::size_t cut : {0, 1, 2}) {  // every base64 tail
        ReportRow row;
        row.streamType = "MJPEG";
        row.jpeg = jpeg.substr(0, jpeg.size() - cut);
        writer.Add(row);
    }
    ReportRow mpeg4;
    mpeg4.streamType = "MPEG4";
    mpeg4.facts.codec = 2;
    mpeg4.facts.volWidth = 640;
    mpeg4.facts.volHeight = 480;
    mpeg4.facts.profileLevel = "Simple Profile, level 1";
    mpeg4.facts.intraVop = true;
    mpeg4.facts.decodesAlone = true;
    writer.Add(mpeg4);
    ASSERT_TRUE(writer.Finish(0));
    const std::string page = Page();

    const std::regex image("src=\"data:image/jpeg;base64,([A-Za-z0-9+/=]+)\"");
    std::size_t cut = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), image); it != std::sregex_iterator(); ++it, ++cut)
        EXPECT_EQ(DecodeBase64((*it)[1]), jpeg.substr(0, jpeg.size() - cut)) << "cut " << cut;
    EXPECT_EQ(cut, 3u);
    EXPECT_NE(page.find("<li>VOL: 640×480</li><li>Simple Profile, level 1</li><li>VOL в снимке: нет</li>"
                        "<li>I-VOP: да</li><li>декодируется сам: да</li>"),
              std::string::npos);
}

}  // namespace
