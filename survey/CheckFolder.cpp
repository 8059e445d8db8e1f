/*
 * Checks the .bin files found under one folder and reports each result both on the console and as
 * a row of a page. CheckFolder first makes sure that the folder can be opened and the report
 * created. Walk::Collect then groups the files into a map by folder and pair key, and it must
 * finish before Walk::Check runs, because a pair's two files can turn up in either order. Check
 * sends an entry to Misnamed, Orphan or Pair, which share the counters of Walk. Summary turns
 * those counters into the exit code and so runs last, after the page is finished.
 */
#include "survey/CheckFolder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "survey/PairCheck.h"
#include "survey/Report.h"

namespace survey {

// In UTF-8 the letter takes two bytes, and the terminating zero makes three. A single-byte
// character set such as Windows-1251 would give 2 and stop the build here.
static_assert(sizeof("ж") == 3, "console and page texts are UTF-8: build with a UTF-8 execution character set");

namespace {

namespace fs = std::filesystem;

// A real media-type file is under 140 KiB and a sample a few hundred; what
// is far larger is not one, and is not read into memory.
constexpr std::uintmax_t kMaxFileBytes = 64ull * 1024 * 1024;
// Pictures larger than this are linked, not put inline into the page.
constexpr std::size_t kMaxInlineJpegBytes = 2 * 1024 * 1024;

const char* kPatterns = "<камера>_<ширина><высота>_MT<тип>.bin и <камера>_<ширина><высота>_<тип>.bin";

// An empty path means that this half of the pair was not found. Check decides between Orphan and
// Pair by that alone.
struct Slot {
    fs::path path;
    PairFileName name;
};

// One pair's place in the walk: both files when the pair is whole, one when
// the other is missing; a misnamed file has its own entry.
struct Entry {
    Slot mediaType;
    Slot sample;
    // When this is set, both slots are empty.
    fs::path misnamed;
};

// Folds ASCII capitals, so 1.BIN is collected as well. ParsePairFileName accepts only the
// lower-case extension, so such a file is then listed as misnamed. A file called just .bin has no
// extension for std::filesystem and is passed over.
bool HasBinExtension(const fs::path& path)
{
    // u8string() gives a std::string up to C++17. From C++20 it gives a std::u8string, and this
    // line would no longer compile.
    std::string ext = path.extension().u8string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ext == ".bin";
}

enum class ReadOutcome { Ok, Failed, TooLarge };

// The size is asked for before the file is opened, so an oversized file costs no memory. After any
// outcome but Ok the content of `bytes` is not to be used: it may be old or partial.
ReadOutcome ReadWholeFile(const fs::path& path, std::string& bytes)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        return ReadOutcome::Failed;
    if (size > kMaxFileBytes)
        return ReadOutcome::TooLarge;
    std::FILE* file = OpenFileUtf8(path.u8string(), "rb");
    if (!file)
        return ReadOutcome::Failed;
    bytes.clear();
    char buffer[64 * 1024];
    std::size_t got = 0;
    // The limit is tested again because the file may grow while it is read. `bytes` can pass the
    // limit by one buffer at the most, which is enough for the last line to answer TooLarge.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() <= kMaxFileBytes)
        bytes.append(buffer, got);
    // Has to be asked before fclose, after which the stream may no longer be touched.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return ReadOutcome::Failed;
    return bytes.size() > kMaxFileBytes ? ReadOutcome::TooLarge : ReadOutcome::Ok;
}

// Expects an outcome other than Ok: whatever is not TooLarge is worded as unreadable.
std::string ReadProblem(ReadOutcome outcome, const std::string& name)
{
    if (outcome == ReadOutcome::TooLarge)
        return "файл «" + name + "» больше 64 МиБ: это не файл настроек, не проверен";
    return "файл «" + name + "» не читается";
}

// The digit comes from a file name and may be any number, so a type such as 7 is shown as "?".
std::string StreamTypeName(int streamType)
{
    if (streamType == 0)
        return "MJPEG";
    if (streamType == 1)
        return "MPEG4";
    return "?";
}

std::string Join(const std::vector<std::string>& lines, const char* separator)
{
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty())
            out += separator;
        out += line;
    }
    return out;
}

// What a whole pair is, in a few words, for the console and the page.
std::string WholePairText(const PairFacts& f)
{
    std::string size = std::to_string(f.width) + "×" + std::to_string(f.height);
    if (f.codec == 1)
        return "MJPEG " + size + ": целый JPEG";
    std::string text = "MPEG-4 " + size;
    if (!f.profileLevel.empty())
        text += ", " + f.profileLevel;
    text += f.hasVol ? ", I-VOP с VOL в снимке" : ", I-VOP, VOL из описания";
    // Can be said without a test: CheckMpeg4Sample records a problem when the first picture is no
    // I-VOP or the VOL in force is unusable, and this text is made only for a pair without
    // problems.
    text += ", декодируется сам";
    return text;
}

// Keeps references to the console and the report, so both must outlive it. Collect is called once,
// then Check for the entries, then Summary.
class Walk {
public:
    Walk(const fs::path& folder, const fs::path& reportFolder, std::ostream& console, ReportWriter& report)
        : m_folder(folder), m_reportFolder(reportFolder), m_console(console), m_report(report)
    {
    }

    // Files by folder and pair: the map's order is the page's.
    void Collect(std::map<std::string, Entry>& entries)
    {
        std::error_code ec;
        // Subfolders without access are passed over silently. Any other error sets `ec`, which
        // ends the loop and is recorded after it.
        fs::recursive_directory_iterator it(m_folder, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // Kept apart from `ec`, so that one file whose type cannot be read is skipped and the
            // walk goes on.
            std::error_code typeError;
            if (!it->is_regular_file(typeError) || !HasBinExtension(it->path()))
                continue;
            const fs::path& path = it->path();
            const std::string folderKey = path.parent_path().u8string();
            const std::string fileName = path.filename().u8string();
            const PairFileName name = ParsePairFileName(fileName);
            if (!name.valid) {
                // No path holds a zero character, so folder and name cannot run together in the
                // key. Zero also sorts before any other character, which puts a folder's own files
                // ahead of those in its subfolders. This key ends in the extension and a pair's
                // key in a digit, so a misnamed file never lands in a pair's entry.
                entries[folderKey + '\0' + fileName].misnamed = path;
                continue;
            }
            // Creates the entry for whichever file comes first; the other file has the same key
            // and fills the remaining slot.
            Entry& entry = entries[folderKey + '\0' + name.key];
            (name.mediaType ? entry.mediaType : entry.sample) = Slot{path, name};
        }
        if (ec)
            m_unreadable.push_back(ec.value());
    }

    bool WalkFailed() const { return !m_unreadable.empty(); }

    void Check(const Entry& entry)
    {
        // Must come first: a misnamed entry has two empty slots and would otherwise be taken for
        // an orphan.
        if (!entry.misnamed.empty())
            return Misnamed(entry.misnamed);
        if (entry.mediaType.path.empty() || entry.sample.path.empty())
            return Orphan(entry);
        Pair(entry);
    }

    int Summary(const std::string& reportPath, bool pageWritten)
    {
        // The subtraction cannot wrap, because Pair counts a pair before it may count it as whole.
        m_console << "Пар: " << m_pairs << ", целых: " << m_whole << ", с ошибками: " << (m_pairs - m_whole)
                  << ", файлов без пары: " << m_orphans << ", с именем не по образцу: " << m_misnamed << ".\n";
        if (m_pairs == 0 && m_orphans == 0 && m_misnamed == 0)
            m_console << "В папке нет ни одного файла .bin.\n";
        if (!pageWritten) {
            m_console << "Отчёт «" << reportPath << "» записать не удалось.\n";
            return 2;
        }
        m_console << "Отчёт: " << reportPath << "\n";
        // A folder without any .bin file gives 0, since 0 of 0 pairs are whole. Three pairs with
        // two whole give 1, and so does a single orphan or misnamed file.
        return m_whole == m_pairs && m_orphans == 0 && m_misnamed == 0 ? 0 : 1;
    }

private:
    // Names as the console shows them: relative to the folder checked.
    std::string Shown(const fs::path& path) const
    {
        // Works on the text of the paths alone. The result is empty when no relative path exists,
        // and then the full path is shown.
        const fs::path relative = path.lexically_relative(m_folder);
        return (relative.empty() ? path : relative).generic_u8string();
    }

    // Links in the page: relative to the page's own folder.
    std::string Linked(const fs::path& path) const
    {
        std::error_code ec;
        // Both sides are made absolute, because an absolute and a relative path have no relative
        // path between them. With the page in C:/out and a file in C:/in the link starts with
        // ../in/. A file on another drive keeps its absolute path.
        const fs::path file = fs::absolute(path, ec);
        const fs::path base = fs::absolute(m_reportFolder, ec);
        const fs::path relative = file.lexically_relative(base);
        return (relative.empty() ? file : relative).generic_u8string();
    }

    void Line(bool good, const std::string& files, const std::string& text)
    {
        // Both labels are eleven characters wide, so the file names line up.
        m_console << (good ? "в порядке  " : "ОШИБКА     ") << files << ": " << text << "\n";
    }

    void Misnamed(const fs::path& path)
    {
        ++m_misnamed;
        ReportRow row;
        row.outcome = Outcome::PairBroken;
        row.outcomeText = std::string("имя не по образцу ") + kPatterns + ": файл не проверен";
        // The name does not tell which half of a pair this is, so the sample's field simply
        // carries the link.
        row.sampleFile = Linked(path);
        row.seconds = -1;
        Line(false, Shown(path), row.outcomeText);
        m_report.Add(row);
    }

    void Orphan(const Entry& entry)
    {
        ++m_orphans;
        const Slot& present = entry.mediaType.path.empty() ? entry.sample : entry.mediaType;
        const PairFileName& n = present.name;
        // Builds the partner's name by adding or dropping the MT mark: when only 5_640480_MT0.bin
        // is there, the missing file is 5_640480_0.bin.
        const std::string missing = n.mediaType ? n.camera + "_" + n.sizeDigits + "_" + std::to_string(n.streamType) + ".bin"
                                                : n.camera + "_" + n.sizeDigits + "_MT" + std::to_string(n.streamType) + ".bin";
        ReportRow row;
        row.camera = n.camera;
        row.streamType = StreamTypeName(n.streamType);
        row.outcome = Outcome::PairBroken;
        row.outcomeText = std::string("нет пары: не хватает файла ") + (n.mediaType ? "снимка «" : "описания «") +
                          missing + "»";
        (n.mediaType ? row.mediaTypeFile : row.sampleFile) = Linked(present.path);
        row.seconds = -1;
        Line(false, Shown(present.path), row.outcomeText);
        m_report.Add(row);
    }

    void Pair(const Entry& entry)
    {
        ++m_pairs;
        const std::string mtName = entry.mediaType.path.filename().u8string();
        const std::string sampleName = entry.sample.path.filename().u8string();
        ReportRow row;
        // Camera and type can be taken from either slot, since both names gave the same key.
        row.camera = entry.mediaType.name.camera;
        row.streamType = StreamTypeName(entry.mediaType.name.streamType);
        row.mediaTypeFile = Linked(entry.mediaType.path);
        row.sampleFile = Linked(entry.sample.path);
        row.seconds = -1;

        std::string mediaType, sample;
        const ReadOutcome mtRead = ReadWholeFile(entry.mediaType.path, mediaType);
        const ReadOutcome sampleRead = ReadWholeFile(entry.sample.path, sample);
        std::vector<std::string> problems;
        if (mtRead != ReadOutcome::Ok)
            problems.push_back(ReadProblem(mtRead, mtName));
        if (sampleRead != ReadOutcome::Ok)
            problems.push_back(ReadProblem(sampleRead, sampleName));
        // CheckPair runs only on two files read in full. Otherwise an unreadable file would also
        // be reported as an empty or damaged one.
        if (problems.empty()) {
            row.facts = CheckPair(mediaType, sample, mtName, sampleName);
            problems = row.facts.problems;
            row.address = row.facts.url;
            row.width = row.facts.width;
            row.height = row.facts.height;
            // A width means that the frame header was parsed, so a picture with problems may be
            // inlined too. The sample is moved away here and must not be used below.
            if (row.facts.jpegWidth > 0 && sample.size() <= kMaxInlineJpegBytes)
                row.jpeg = std::move(sample);
        }
        const bool whole = problems.empty();
        if (whole)
            ++m_whole;
        row.outcome = whole ? Outcome::PairOk : Outcome::PairBroken;
        row.outcomeText = whole ? WholePairText(row.facts) : Join(problems, "\n");
        // The page gets one problem per line, the console all of them on a single line.
        Line(whole, Shown(entry.mediaType.path) + " + " + sampleName, whole ? row.outcomeText : Join(problems, "; "));
        m_report.Add(row);
    }

    fs::path m_folder;
    fs::path m_reportFolder;
    std::ostream& m_console;
    ReportWriter& m_report;
    // Error codes of an interrupted walk. Only whether there are any is ever asked.
    std::vector<int> m_unreadable;
    std::size_t m_pairs = 0, m_whole = 0, m_orphans = 0, m_misnamed = 0;
};

}  // namespace

int CheckFolder(const std::string& folderUtf8, const std::string& reportPathUtf8, std::ostream& console)
{
    const auto started = std::chrono::steady_clock::now();
    const fs::path folder = fs::u8path(folderUtf8);
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (ec || !fs::exists(status)) {
        console << "Папка «" << folderUtf8 << "» не найдена.\n";
        return 2;
    }
    if (!fs::is_directory(status)) {
        console << "«" << folderUtf8 << "» — не папка.\n";
        return 2;
    }
    // Collect skips folders without access, and for the top folder that would look like an empty
    // one and end in 0. Opening it once without that option brings the refusal to light.
    fs::directory_iterator probe(folder, ec);
    if (ec) {
        console << "Папку «" << folderUtf8 << "» не прочитать: нет доступа.\n";
        return 2;
    }

    // Created only after the folder checks, so a mistyped folder name does not disturb a report
    // already at that path.
    ReportWriter report(reportPathUtf8, "Проверка файлов настроек: " + folderUtf8);
    if (!report.ok()) {
        console << "Отчёт «" << reportPathUtf8 << "» записать не удалось.\n";
        return 2;
    }
    // A bare file name has no parent path. The dot makes Linked resolve against the current
    // folder.
    fs::path reportFolder = fs::u8path(reportPathUtf8).parent_path();
    if (reportFolder.empty())
        reportFolder = ".";

    Walk walk(folder, reportFolder, console, report);
    std::map<std::string, Entry> entries;
    walk.Collect(entries);
    // After a partial walk, files could be called orphans only because their partner was not
    // reached, so nothing is checked at all.
    if (walk.WalkFailed()) {
        console << "Папку «" << folderUtf8 << "» удалось прочитать не до конца.\n";
        return 2;
    }
    for (const auto& item : entries)
        walk.Check(item.second);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Comes before Summary, which has to know whether the page was written.
    const bool written = report.Finish(seconds);
    return walk.Summary(reportPathUtf8, written);
}

}  // namespace survey
