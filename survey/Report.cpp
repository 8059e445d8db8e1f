#include "survey/Report.h"

#include <array>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace survey {

static_assert(sizeof("ж") == 3, "the page is UTF-8: build this file with a UTF-8 execution character set");

namespace {

constexpr const char* kRowsSuffix = ".rows.tmp";

// Text for element content and quoted attribute values. Bytes that are not
// UTF-8 (a file name from another system) become U+FFFD, so that the page
// stays valid text; control characters other than tab and line end go.
std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (c >= 0x20 || c == '\n' || c == '\t')
                    out += static_cast<char>(c);
                else if (c != '\r')
                    out += "\xEF\xBF\xBD";
            }
            ++i;
            continue;
        }
        // A well-formed sequence (RFC 3629: no overlongs, no surrogates, at most U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        bool good = length != 0 && i + length <= n;
        for (std::size_t k = 1; good && k < length; ++k) {
            const unsigned char t = p[i + k];
            good = k == 1 ? (t >= low && t <= high) : (t >= 0x80 && t <= 0xBF);
        }
        if (good) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Line ends of a multi-line text as <br>, after escaping.
std::string EscapeLines(std::string_view text)
{
    std::string escaped = Escape(text);
    std::string out;
    for (char c : escaped) {
        if (c == '\n')
            out += "<br>";
        else
            out += c;
    }
    return out;
}

// A relative link to a file: every byte but the unreserved ones and '/'
// percent-encoded (so no "javascript:" or other scheme can come through), a
// Windows separator as '/', and never a leading '/' (which would make
// "//host" a link to another machine).
std::string FileHref(std::string_view file)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : file) {
        if (c == '\\')
            c = '/';
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    if (!out.empty() && out[0] == '/')
        out.insert(0, ".");
    return out;
}

// An address as shown: user information ("user:password@") is dropped, in
// case a caller ever hands one over.
std::string WithoutCredentials(std::string_view address)
{
    std::size_t start = address.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    const std::size_t end = address.find_first_of("/?#", start);
    const std::string_view authority =
        address.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(address);
    return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

std::string Base64(std::string_view bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = p[i] << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Seconds with a decimal comma, as Russian text writes them.
std::string Seconds(double seconds)
{
    if (seconds < 0)
        return "<span class=\"none\">—</span>";
    if (seconds >= 60) {
        const long whole = static_cast<long>(seconds + 0.5);
        return std::to_string(whole / 60) + " мин " + std::to_string(whole % 60) + " с";
    }
    const long tenths = static_cast<long>(seconds * 10 + 0.5);
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " с";
}

std::string Size(int width, int height)
{
    if (width <= 0 || height <= 0)
        return "<span class=\"none\">—</span>";
    return std::to_string(width) + "×" + std::to_string(height);
}

long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long SecondsOf(const std::tm& t)
{
    return DaysFromCivil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) *
               86400 +
           t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// Local time with its offset from UTC worked out here: strftime's %z gives
// a zone name in the ANSI code page on Windows.
std::string LocalTimeText(std::time_t when)
{
    std::tm local{}, utc{};
#ifdef _WIN32
    localtime_s(&local, &when);
    gmtime_s(&utc, &when);
#else
    localtime_r(&when, &local);
    gmtime_r(&when, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
    const long long offset = (SecondsOf(local) - SecondsOf(utc)) / 60;
    const long long magnitude = offset < 0 ? -offset : offset;
    char zone[16];
    std::snprintf(zone, sizeof zone, "UTC%c%02lld:%02lld", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return std::string(text) + " (" + zone + ")";
}

const char* OutcomeClass(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Saved:
    case Outcome::PairOk:
        return "good";
    case Outcome::NoConnection:
    case Outcome::StreamError:
        return "warn";
    default:
        return "bad";
    }
}

constexpr std::array<Outcome, 6> kOutcomes = {Outcome::Saved,       Outcome::StreamError, Outcome::NoConnection,
                                              Outcome::WriteFailed, Outcome::PairOk,      Outcome::PairBroken};

const char* kStyle = R"(
body { font-family: "Segoe UI", Tahoma, "Liberation Sans", Arial, sans-serif; font-size: 14px; line-height: 1.4;
       margin: 1.2em; color: #1a1a1a; background: #fff; }
h1 { font-size: 1.45em; margin: 0 0 0.2em; }
.when { color: #555; margin: 0 0 1em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #c8c8c8; padding: 0.3em 0.55em; text-align: left; vertical-align: top; }
th { background: #eef0f3; font-weight: 600; }
.summary { margin-bottom: 1.2em; }
.summary td.n { text-align: right; min-width: 3em; }
.summary tr.total td { font-weight: 600; background: #f7f7f7; }
.rows tbody tr:nth-child(even) { background: #fafafa; }
.rows td.n { text-align: right; color: #666; }
.rows td.t { white-space: nowrap; }
.rows td.addr { overflow-wrap: anywhere; max-width: 16em; }
.outcome { font-weight: 600; }
.good .outcome, .summary .good { color: #1e7b34; }
.warn .outcome, .summary .warn { color: #a65e00; }
.bad .outcome, .summary .bad { color: #b3261e; }
tr.good td.mark { border-left: 5px solid #3a9d52; }
tr.warn td.mark { border-left: 5px solid #e0a030; }
tr.bad td.mark { border-left: 5px solid #c94a3f; }
.text { white-space: normal; margin-top: 0.2em; max-width: 30em; }
.files a { display: block; font-family: Consolas, "Liberation Mono", monospace; font-size: 0.92em;
           color: #1a4fa0; text-decoration: none; white-space: nowrap; }
.files a:hover { text-decoration: underline; }
img.shot { display: block; max-width: 160px; max-height: 120px; border: 1px solid #999; }
ul.vol { margin: 0; padding-left: 1.1em; }
.none { color: #888; }
)";

}  // namespace

std::string OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Saved: return "Файлы сохранены";
    case Outcome::StreamError: return "Ошибка во время приёма";
    case Outcome::NoConnection: return "Не удалось подключиться";
    case Outcome::WriteFailed: return "Не удалось записать файл";
    case Outcome::PairOk: return "Пара цела";
    case Outcome::PairBroken: return "Пара с ошибками";
    }
    return "Неизвестный итог";
}

std::FILE* OpenFileUtf8(const std::string& pathUtf8, const char* mode)
{
#ifdef _WIN32
    const std::wstring name = std::filesystem::u8path(pathUtf8).wstring();
    std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(name.c_str(), wideMode.c_str());
#else
    return std::fopen(pathUtf8.c_str(), mode);
#endif
}

struct ReportWriter::State {
    std::string path;
    std::string rowsPath;
    std::string title;
    std::time_t started = 0;
    std::FILE* rows = nullptr;
    bool ok = true;
    bool finished = false;
    std::size_t count = 0;
    std::map<Outcome, std::size_t> outcomes;

    bool Write(std::FILE* file, const std::string& text)
    {
        if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
            ok = false;
        return ok;
    }

    void CloseAndRemoveRows()
    {
        if (rows) {
            std::fclose(rows);
            rows = nullptr;
        }
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::u8path(rowsPath), ignored);
    }
};

ReportWriter::ReportWriter(std::string path, std::string title) : m_state(std::make_unique<State>())
{
    m_state->path = std::move(path);
    m_state->rowsPath = m_state->path + kRowsSuffix;
    m_state->title = std::move(title);
    m_state->started = std::time(nullptr);
    // Read back by Finish through the same stream, so nothing else need open it.
    m_state->rows = OpenFileUtf8(m_state->rowsPath, "w+b");
    m_state->ok = m_state->rows != nullptr;
}

ReportWriter::~ReportWriter()
{
    m_state->CloseAndRemoveRows();
}

bool ReportWriter::ok() const
{
    return m_state->ok;
}

void ReportWriter::Add(const ReportRow& row)
{
    State& s = *m_state;
    if (s.finished || !s.rows)
        return;
    ++s.count;
    ++s.outcomes[row.outcome];

    std::string html;
    html += "<tr class=\"";
    html += OutcomeClass(row.outcome);
    html += "\"><td class=\"n mark\">" + std::to_string(s.count) + "</td>";
    html += "<td class=\"addr\">" + Escape(WithoutCredentials(row.address)) + "</td>";
    html += "<td>" + Escape(row.camera) + "</td>";
    html += "<td>" + Escape(row.streamType) + "</td>";
    html += "<td><div class=\"outcome\">" + Escape(OutcomeName(row.outcome)) + "</div>";
    if (!row.outcomeText.empty())
        html += "<div class=\"text\">" + EscapeLines(row.outcomeText) + "</div>";
    html += "</td>";
    html += "<td>" + Size(row.width, row.height) + "</td>";
    html += "<td class=\"files\">";
    for (const std::string* file : {&row.mediaTypeFile, &row.sampleFile}) {
        if (!file->empty())
            html += "<a href=\"" + Escape(FileHref(*file)) + "\">" + Escape(*file) + "</a>";
    }
    if (row.mediaTypeFile.empty() && row.sampleFile.empty())
        html += "<span class=\"none\">—</span>";
    html += "</td>";
    html += "<td class=\"t\">" + Seconds(row.seconds) + "</td>";
    html += "<td>";
    const PairFacts& f = row.facts;
    if (!row.jpeg.empty()) {
        html += "<img class=\"shot\" alt=\"" + Escape("Снимок камеры " + row.camera) +
                "\" src=\"data:image/jpeg;base64," + Base64(row.jpeg) + "\">";
    } else if (f.codec == 2 || (row.streamType == "MPEG4" && (f.hasVol || f.intraVop || f.volWidth))) {
        auto yesNo = [](bool v) { return v ? "да" : "нет"; };
        html += "<ul class=\"vol\">";
        html += "<li>VOL: " + Size(f.volWidth, f.volHeight) + "</li>";
        html += "<li>" + (f.profileLevel.empty() ? std::string("профиль не указан") : Escape(f.profileLevel)) +
                "</li>";
        html += std::string("<li>VOL в снимке: ") + yesNo(f.hasVol) + "</li>";
        html += std::string("<li>I-VOP: ") + yesNo(f.intraVop) + "</li>";
        html += std::string("<li>декодируется сам: ") + yesNo(f.decodesAlone) + "</li>";
        html += "</ul>";
    } else {
        html += "<span class=\"none\">—</span>";
    }
    html += "</td></tr>\n";
    s.Write(s.rows, html);
}

bool ReportWriter::Finish(double elapsedSeconds)
{
    State& s = *m_state;
    if (s.finished)
        return false;
    s.finished = true;
    bool good = s.ok && s.rows && std::fflush(s.rows) == 0 && std::fseek(s.rows, 0, SEEK_SET) == 0;

    std::FILE* page = good ? OpenFileUtf8(s.path, "wb") : nullptr;
    if (page) {
        std::string head;
        head += "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n";
        head += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
        // Nothing on the page is fetched or run: the pictures are inline.
        head += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
                "style-src 'unsafe-inline'\">\n";
        head += "<title>" + Escape(s.title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
        head += "<h1>" + Escape(s.title) + "</h1>\n";
        head += "<p class=\"when\">Начало: " + Escape(LocalTimeText(s.started)) +
                ". Длительность: " + Seconds(elapsedSeconds) + ".</p>\n";
        head += "<table class=\"summary\">\n<tr><th>Итог</th><th>Строк</th></tr>\n";
        for (Outcome outcome : kOutcomes) {
            const auto found = s.outcomes.find(outcome);
            if (found == s.outcomes.end())
                continue;
            head += "<tr><td class=\"" + std::string(OutcomeClass(outcome)) + "\">" + Escape(OutcomeName(outcome)) +
                    "</td><td class=\"n\">" + std::to_string(found->second) + "</td></tr>\n";
        }
        head += "<tr class=\"total\"><td>Всего</td><td class=\"n\">" + std::to_string(s.count) + "</td></tr>\n";
        head += "</table>\n";
        head += "<table class=\"rows\">\n<thead><tr><th>№</th><th>Адрес</th><th>Камера</th><th>Поток</th>"
                "<th>Итог</th><th>Размер</th><th>Файлы</th><th>Время</th><th>Снимок</th></tr></thead>\n<tbody>\n";
        good = s.Write(page, head);

        std::array<char, 64 * 1024> buffer;
        while (good) {
            const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), s.rows);
            if (got && std::fwrite(buffer.data(), 1, got, page) != got)
                good = false;
            if (got < buffer.size()) {
                good = good && !std::ferror(s.rows);
                break;
            }
        }
        good = good && s.Write(page, "</tbody>\n</table>\n</body>\n</html>\n");
        good = std::fclose(page) == 0 && good;
    } else {
        good = false;
    }
    s.CloseAndRemoveRows();
    s.ok = good;
    return good;
}

}  // namespace survey
