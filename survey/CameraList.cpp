/*
 * Reads a camera list saved as CSV and turns each row into a checked camera entry or a problem
 * text in Russian that names its line. The stream is read twice: a first pass rejects files that
 * are not text, settles the encoding and counts records, then the stream is rewound for the header
 * and the rows. Records are split as raw bytes and their fields converted to UTF-8 afterwards. The
 * header fixes the separator, the column order and the field count that every later row is held
 * to, so Open must succeed before Next is called.
 */
#include "survey/CameraList.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace survey {

namespace {

// Windows-1251 0x80..0xBF (0xC0..0xFF are U+0410..U+044F in order). 0x98 is
// unassigned; Windows maps it to U+0098 as well.
const char16_t k1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C,
    0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A,
    0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9,
    0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Writes one code point in one to four bytes: the lead byte carries the length and the top bits,
// each following byte six more. U+0410 gives 0x410 >> 6 = 0x10, so 0xD0, then 0x10 again in the
// low six bits, so 0x90.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// RFC 3629 section 4: no overlong forms, no surrogates, nothing past U+10FFFF.
class Utf8Validator {
public:
    // Takes one byte at a time and keeps its state between calls, so a character split over two
    // chunks of the scan is still judged whole. The first bad byte settles the answer for good.
    void Feed(unsigned char b) {
        if (!m_valid) return;
        if (m_need == 0) {
            if (b < 0x80) return;
            // A lead byte sets how many bytes must follow and the range of the next one. Only the
            // second byte of a character ever has a narrowed range: after E0 it starts at A0,
            // which shuts out overlong forms, and after ED it ends at 9F, which shuts out
            // surrogates.
            if (b >= 0xC2 && b <= 0xDF) { m_need = 1; m_low = 0x80; m_high = 0xBF; return; }
            if (b == 0xE0) { m_need = 2; m_low = 0xA0; m_high = 0xBF; return; }
            if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) { m_need = 2; m_low = 0x80; m_high = 0xBF; return; }
            if (b == 0xED) { m_need = 2; m_low = 0x80; m_high = 0x9F; return; }
            if (b == 0xF0) { m_need = 3; m_low = 0x90; m_high = 0xBF; return; }
            if (b >= 0xF1 && b <= 0xF3) { m_need = 3; m_low = 0x80; m_high = 0xBF; return; }
            if (b == 0xF4) { m_need = 3; m_low = 0x80; m_high = 0x8F; return; }
            m_valid = false;
            return;
        }
        if (b < m_low || b > m_high) { m_valid = false; return; }
        // The narrowed range held for the second byte only; later ones may be anything from 80 to
        // BF.
        m_low = 0x80;
        m_high = 0xBF;
        --m_need;
    }
    // A character still waiting for bytes at the end of the file counts as invalid.
    bool valid() const { return m_valid && m_need == 0; }

private:
    bool m_valid = true;
    int m_need = 0;
    unsigned char m_low = 0x80, m_high = 0xBF;
};

// Decodes UTF-8 that the scan found valid.
std::u32string DecodeUtf8(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        ++i;
        // The size test stops a sequence cut short at the end of the string from being read past
        // its end.
        for (; extra > 0 && i < s.size(); --extra, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        out += c;
    }
    return out;
}

// Beside space and tab, the no-break space, the narrow no-break space and the figure space count
// as blanks.
bool IsBlank(char32_t c) { return c == U' ' || c == U'\t' || c == 0xA0 || c == 0x202F || c == 0x2007; }

// Works on code points because a no-break space takes two bytes in UTF-8 and could not be matched
// byte by byte. Blanks inside the text stay.
std::string TrimBlanks(const std::string& utf8) {
    const std::u32string text = DecodeUtf8(utf8);
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    std::string out;
    for (size_t i = begin; i < end; ++i) AppendUtf8(out, text[i]);
    return out;
}

// A header cell reduced to the form the name table holds: lower case (Latin
// and Cyrillic, ё as е), '_', '-' and '.' as blanks, one blank between words,
// no '№' and no colon at the end (the dialog's own labels end in one).
std::string NormaliseName(const std::string& utf8) {
    // "IP-Адрес камеры:" becomes "ip адрес камеры", which the name table maps to column 0.
    std::u32string words;
    for (char32_t c : DecodeUtf8(utf8)) {
        if (c >= U'A' && c <= U'Z') c += 0x20;
        else if (c >= 0x0410 && c <= 0x042F) c += 0x20;
        // Ё (U+0401) lies outside the А..Я range shifted above, so both of its cases are mapped
        // here directly to е.
        if (c == 0x0401 || c == 0x0451) c = 0x0435;
        if (c == U'_' || c == U'-' || c == U'.' || c == U':' || c == 0x2116 || IsBlank(c)) c = U' ';
        // Leading and repeated blanks never get in, so at most one blank is left to remove at the
        // end.
        if (c == U' ' && (words.empty() || words.back() == U' ')) continue;
        words += c;
    }
    while (!words.empty() && words.back() == U' ') words.pop_back();
    std::string out;
    for (char32_t c : words) AppendUtf8(out, c);
    return out;
}

// Several names may lead to one column; the entry with a null name ends the table.
struct ColumnName {
    int column;
    const char* name;  // normalised
};

// Column numbers as CameraListReader::Column.
const ColumnName kColumnNames[] = {
    {0, u8"address"}, {0, u8"ip"}, {0, u8"ip address"}, {0, u8"camera address"}, {0, u8"host"},
    {0, u8"адрес"}, {0, u8"ip адрес"}, {0, u8"адрес камеры"}, {0, u8"ip адрес камеры"},
    {1, u8"camera"}, {1, u8"camera number"}, {1, u8"number"}, {1, u8"камера"}, {1, u8"номер"},
    {1, u8"номер камеры"},
    {2, u8"port"}, {2, u8"rtsp port"}, {2, u8"порт"}, {2, u8"порт rtsp"},
    {3, u8"user"}, {3, u8"user name"}, {3, u8"username"}, {3, u8"login"}, {3, u8"пользователь"},
    {3, u8"имя пользователя"}, {3, u8"логин"},
    {4, u8"password"}, {4, u8"пароль"},
    {5, u8"stream"}, {5, u8"stream type"}, {5, u8"поток"}, {5, u8"тип потока"},
    {-1, nullptr},
};

// Indexed by the same column numbers as the name table; these are the titles shown in messages.
const char* const kColumnTitles[6] = {u8"адрес", u8"номер камеры", u8"порт", u8"пользователь", u8"пароль",
                                      u8"тип потока"};

// Accepts an optional sign and decimal digits only, with no blanks, so callers trim first. The
// limit of 12 characters keeps the number far inside long long, so strtoll cannot overflow before
// the range is checked. On failure the value is left as it was.
bool ParseInt(const std::string& text, long long low, long long high, int& value) {
    if (text.empty()) return false;
    size_t i = 0;
    if (text[0] == '+' || text[0] == '-') i = 1;
    if (i == text.size() || text.size() > 12) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

// Hyphens, spaces and letter case do not matter: "mpeg-4" and "MPEG 4" both reduce to "MPEG4" and
// give 1. On failure the value is left as it was.
bool ParseStreamType(const std::string& text, int& value) {
    std::string t;
    for (char c : text) {
        if (c == '-' || c == ' ') continue;
        t += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
    }
    if (t == "MJPEG" || t == "0") { value = 0; return true; }
    if (t == "MPEG4" || t == "1") { value = 1; return true; }
    return false;
}

std::string LinePrefix(int line) { return u8"строка " + std::to_string(line) + u8": "; }

// Record reading states (RFC 4180, and Excel's way with blanks before a quote).
enum class CsvState { FieldStart, Unquoted, Quoted, QuoteInQuoted };

}  // namespace

// The reader keeps a reference, so the stream must outlive it, and it must be seekable because the
// list is read twice.
CameraListReader::CameraListReader(std::istream& in) : m_in(in) {}

// Leaves the stream just behind any byte order mark, ready for ReadHeader. When it returns false,
// m_fatal holds the reason.
bool CameraListReader::Scan() {
    constexpr size_t kChunk = 64 * 1024;
    std::vector<char> buffer(kChunk);
    Utf8Validator utf8;
    bool first = true;
    int line = 1;
    CsvState state = CsvState::FieldStart;
    bool recordHasText = false;
    bool prevCr = false;
    int records = 0;
    for (;;) {
        m_in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const size_t got = static_cast<size_t>(m_in.gcount());
        if (got == 0) break;
        size_t start = 0;
        if (first) {
            first = false;
            const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
            if (got >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
                m_fatal = {0, u8"файл в кодировке UTF-16 («Текст Юникод»): сохраните список в Excel как "
                              u8"«CSV UTF-8 (разделитель — запятая)» или «CSV (разделитель — точка с запятой)»"};
                return false;
            }
            // An .xlsx workbook is a ZIP archive, and these four bytes open one.
            if (got >= 4 && b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4) {
                m_fatal = {0, u8"это книга Excel (.xlsx), а не CSV: сохраните её в Excel как "
                              u8"«CSV UTF-8 (разделитель — запятая)» или «CSV (разделитель — точка с запятой)»"};
                return false;
            }
            // Were the mark's bytes fed to the loop below, they would put the first field into the
            // Unquoted state, and a quote opening the header would no longer count as one.
            if (got >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) start = 3;
        }
        for (size_t i = start; i < got; ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer[i]);
            // Bytes from 0x80 up pass, since either encoding may use them; other control
            // characters, NUL among them, do not occur in a text list. Byte 0x1B is reported as
            // "0x1B", from its high and low four bits.
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
                char code[8];
                static const char kHex[] = "0123456789ABCDEF";
                code[0] = '0'; code[1] = 'x'; code[2] = kHex[c >> 4]; code[3] = kHex[c & 15]; code[4] = 0;
                m_fatal = {0, u8"файл не текстовый (байт " + std::string(code) + u8" в строке " +
                                  std::to_string(line) + u8"): нужен список CSV, сохранённый из Excel"};
                return false;
            }
            utf8.Feed(c);
            const bool newline = c == '\n' || c == '\r';
            if (newline) {
                // A CR LF pair counts as one line and a lone CR or LF as one each. This stands
                // before the test for quotes because a line break inside a quoted field ends a
                // line of the file but no record.
                if (!(c == '\n' && prevCr)) ++line;
                prevCr = c == '\r';
            } else {
                prevCr = false;
            }
            // Counting only: both separators end a field here.
            if (state == CsvState::Quoted) {
                if (c == '"') state = CsvState::QuoteInQuoted;
                continue;
            }
            if (c == '"' && state != CsvState::Unquoted) {
                // Opens a quoted field, or is the second of a doubled quote.
                state = CsvState::Quoted;
                recordHasText = true;
            } else if (c == ',' || c == ';') {
                state = CsvState::FieldStart;
            } else if (newline) {
                // Lines holding nothing but separators, spaces and tabs are not counted.
                if (recordHasText) ++records;
                recordHasText = false;
                state = CsvState::FieldStart;
            } else if (c != ' ' && c != '\t') {
                state = CsvState::Unquoted;
                recordHasText = true;
            }
        }
    }
    // The last record may lack a line end.
    if (recordHasText) ++records;
    // One invalid sequence anywhere makes the whole list Windows-1251. "порт" in that encoding is
    // EF EE F0 F2: EF calls for a byte from 80 to BF, and EE is not one. A list of plain ASCII
    // counts as UTF-8 and reads the same either way.
    m_encoding = utf8.valid() ? ListEncoding::Utf8 : ListEncoding::Windows1251;
    // The header is taken off. Rows that Next will report as problems are still included.
    m_recordCount = records > 0 ? records - 1 : 0;
    // Reading to the end left the stream in a failed state, in which the seek would do nothing.
    m_in.clear();
    m_in.seekg(0);
    if (!m_in) {
        m_fatal = {0, u8"список не удалось прочитать ещё раз"};
        return false;
    }
    // The byte order mark is no part of the first column's name.
    const int b0 = m_in.peek();
    // 0xEF may also be the letter "п" of a Windows-1251 list, as in "порт", so the next two bytes
    // decide; if they are not BB BF, the stream goes back to the start.
    if (b0 == 0xEF) {
        char bom[3] = {};
        m_in.read(bom, 3);
        if (!(static_cast<unsigned char>(bom[1]) == 0xBB && static_cast<unsigned char>(bom[2]) == 0xBF)) {
            m_in.clear();
            m_in.seekg(0);
        }
    }
    return true;
}

int CameraListReader::Get() { return m_in.get(); }

// Called on fields already split: separators, quotes and line ends are single bytes below 0x80 in
// both encodings, so splitting raw bytes finds them correctly. Byte 0xE0 becomes 0x0410 + 0x20 =
// U+0430, "а".
std::string CameraListReader::ToUtf8(const std::string& raw) const {
    if (m_encoding == ListEncoding::Utf8) return raw;
    std::string out;
    out.reserve(raw.size() * 2);
    for (char ch : raw) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) out += ch;
        else if (c < 0xC0) AppendUtf8(out, k1251High[c - 0x80]);
        else AppendUtf8(out, 0x0410 + (c - 0xC0));
    }
    return out;
}

// One record from the stream: the fields split at `m_separator` outside
// quotes, quotes undone. A record too long is skipped to the end of its
// physical line: beyond the limit the quotes can no longer be trusted.
bool CameraListReader::ReadRecord(Record& record) {
    record = Record{};
    record.line = m_line;
    std::string field;
    size_t bytes = 0;
    CsvState state = CsvState::FieldStart;
    std::string pendingBlanks;  // blanks at a field's start, kept unless a quote follows
    bool any = false;
    for (;;) {
        int c = Get();
        if (c == EOF) {
            // Ends the list only if nothing was read for this record, so a line end at the end of
            // the file does not produce an extra empty record.
            if (!any && record.fields.empty() && field.empty() && pendingBlanks.empty()) return false;
            if (state == CsvState::Quoted) record.quoteOpen = true;
            break;
        }
        // The CR has already ended the record or counted the line, and its LF is dropped whenever
        // it turns up, even in the next call. This holds inside quotes too, where a CR LF leaves
        // just the CR in the field.
        if (c == '\n' && m_pendingCr) {  // the LF of a CR LF: that line has ended already
            m_pendingCr = false;
            continue;
        }
        any = true;
        m_pendingCr = c == '\r';
        const bool newline = c == '\n' || c == '\r';
        if (newline) ++m_line;
        if (++bytes > kMaxRecordBytes) {
            record.tooLong = true;
            // Skipped entirely if the byte over the limit is itself a line end, as the next line
            // would otherwise be lost with this one.
            while (!newline) {
                c = Get();
                if (c == EOF) break;
                if (c == '\n' || c == '\r') {
                    m_pendingCr = c == '\r';
                    ++m_line;
                    break;
                }
            }
            return true;
        }
        const char ch = static_cast<char>(c);
        switch (state) {
        case CsvState::FieldStart:
            if (ch == ' ' || ch == '\t') { pendingBlanks += ch; continue; }
            // Blanks before an opening quote are dropped, while those before plain text are kept:
            // ' "a"' gives 'a', but ' a' stays ' a'.
            if (ch == '"') { pendingBlanks.clear(); state = CsvState::Quoted; continue; }
            field += pendingBlanks;
            pendingBlanks.clear();
            [[fallthrough]];
        // The first character of a plain field falls through to here, so an empty field meets its
        // separator or line end in the same code as a filled one.
        case CsvState::Unquoted:
        case CsvState::QuoteInQuoted:
            // A quote right after a closing quote is a literal one: "a""b" in quotes gives a"b.
            // Any other text after a closing quote is appended and the field goes on as unquoted,
            // where further quotes are ordinary characters.
            if (ch == '"' && state == CsvState::QuoteInQuoted) { field += '"'; state = CsvState::Quoted; continue; }
            if (ch == m_separator) {
                record.fields.push_back(std::move(field));
                field.clear();
                state = CsvState::FieldStart;
                continue;
            }
            if (newline) {
                record.fields.push_back(std::move(field));
                return true;
            }
            field += ch;
            state = CsvState::Unquoted;
            continue;
        case CsvState::Quoted:
            if (ch == '"') { state = CsvState::QuoteInQuoted; continue; }
            field += ch;
            continue;
        }
    }
    // The end of the file closes the last field; blanks that met no text or quote belong to it.
    field += pendingBlanks;
    record.fields.push_back(std::move(field));
    return true;
}

bool CameraListReader::ReadHeader() {
    // The separator is the one of ',' and ';' that the header line holds
    // more of outside quotes: Russian Excel writes ';' (its decimal comma
    // forbids ','), other Excels ','.
    std::streampos start = m_in.tellg();
    const int startLine = m_line;
    int commas = 0, semicolons = 0;
    for (;;) {
        bool inQuotes = false;
        bool any = false;
        commas = semicolons = 0;
        int c;
        // Reads with Get and not ReadRecord, which needs the separator being sought here. A
        // doubled quote flips the flag twice and so changes nothing.
        while ((c = Get()) != EOF) {
            if (c == '"') inQuotes = !inQuotes;
            else if (!inQuotes && (c == '\n' || c == '\r')) break;
            else if (!inQuotes && c == ',') ++commas;
            else if (!inQuotes && c == ';') ++semicolons;
            if (c != ' ' && c != '\t') any = true;
        }
        if (any || c == EOF) break;
        // Blank lines before the header are skipped.
        if (c == '\r' && m_in.peek() == '\n') Get();
        ++m_line;
        start = m_in.tellg();
    }
    const int headerLine = m_line;
    (void)startLine;
    // The header is read a second time, now split properly. A list with only a header line may
    // have reached the end of the file, so the state is cleared before the seek.
    m_in.clear();
    m_in.seekg(start);
    // A tie, including a header with neither sign, gives ','. "адрес;номер камеры;порт;тип потока"
    // has three semicolons and no comma, so ';'.
    m_separator = semicolons > commas ? ';' : ',';
    Record header;
    if (!ReadRecord(header)) {
        m_fatal = {0, u8"список пуст: нет строки заголовка"};
        return false;
    }
    header.line = headerLine;
    if (header.tooLong || header.quoteOpen) {
        m_fatal = {header.line, LinePrefix(header.line) + u8"заголовок не читается (не закрыта кавычка?)"};
        return false;
    }
    // Cells without a name count too, because rows carry a field for them as well.
    m_columnCount = header.fields.size();
    m_columnOf.assign(m_columnCount, -1);
    std::string unknown;
    for (size_t i = 0; i < m_columnCount; ++i) {
        const std::string name = NormaliseName(ToUtf8(header.fields[i]));
        if (name.empty()) continue;  // Excel writes empty cells of formatted columns
        int column = -1;
        for (const ColumnName* entry = kColumnNames; entry->name; ++entry)
            if (name == entry->name) column = entry->column;
        // Unknown names are gathered so that a single message lists them all; any one of them
        // makes the list unusable.
        if (column < 0) {
            if (!unknown.empty()) unknown += u8", ";
            unknown += u8"«" + TrimBlanks(ToUtf8(header.fields[i])) + u8"»";
            continue;
        }
        // A column is taken once its index is 0 or more. The message counts columns from 1, hence
        // the additions.
        if (m_columnIndex[column] >= 0) {
            m_fatal = {header.line, LinePrefix(header.line) + u8"столбец «" + kColumnTitles[column] +
                                        u8"» указан дважды (столбцы " + std::to_string(m_columnIndex[column] + 1) +
                                        u8" и " + std::to_string(i + 1) + u8")"};
            return false;
        }
        m_columnIndex[column] = static_cast<int>(i);
        m_columnOf[i] = column;
    }
    if (!unknown.empty()) {
        m_fatal = {header.line, LinePrefix(header.line) + u8"неизвестные столбцы " + unknown +
                                    u8"; нужны: адрес, номер камеры, порт, пользователь, пароль, тип потока "
                                    u8"(или address, camera, port, user, password, stream)"};
        return false;
    }
    std::string missing;
    // User and password (3 and 4) may be absent; Next then leaves those fields empty.
    for (int column : {0, 1, 2, 5}) {
        if (m_columnIndex[column] >= 0) continue;
        if (!missing.empty()) missing += u8", ";
        missing += u8"«" + std::string(kColumnTitles[column]) + u8"»";
    }
    if (!missing.empty()) {
        m_fatal = {header.line, LinePrefix(header.line) + u8"в заголовке нет столбцов " + missing +
                                    u8" (разделитель «" + std::string(1, m_separator) + u8"»)"};
        return false;
    }
    return true;
}

// The order matters: ReadHeader needs the encoding that Scan found and the stream it rewound.
// After false, m_fatal says why.
bool CameraListReader::Open() {
    if (!Scan()) return false;
    return ReadHeader();
}

// Returns one row, one problem or the end per call, and reading can go on after a problem. For a
// record that is too long, unclosed or has the wrong number of fields, the entry is left
// untouched.
CameraListReader::Item CameraListReader::Next(CameraEntry& entry, ListProblem& problem) {
    Record record;
    for (;;) {
        if (!ReadRecord(record)) return Item::End;
        bool blank = !record.tooLong && !record.quoteOpen;
        for (const std::string& f : record.fields)
            if (!TrimBlanks(f).empty()) blank = false;
        if (!blank) break;  // Excel ends a list with rows of bare separators
    }
    // Set for good rows too, with just the line prefix, so the text means something only when
    // Item::Problem is returned.
    problem = ListProblem{record.line, LinePrefix(record.line)};
    if (record.tooLong) {
        problem.text += u8"запись длиннее 64 КБ (не закрыта кавычка?); строка пропущена";
        return Item::Problem;
    }
    if (record.quoteOpen) {
        problem.text += u8"кавычка не закрыта до конца файла";
        return Item::Problem;
    }
    if (record.fields.size() != m_columnCount) {
        problem.text += std::to_string(record.fields.size()) + u8" полей вместо " + std::to_string(m_columnCount) +
                        u8" (разделитель «" + std::string(1, m_separator) + u8"»)";
        return Item::Problem;
    }
    auto field = [&](Column column) -> std::string {
        const int index = m_columnIndex[static_cast<int>(column)];
        return index < 0 ? std::string() : ToUtf8(record.fields[static_cast<size_t>(index)]);
    };
    entry = CameraEntry{};
    entry.line = record.line;
    // Address, user name and password are handed over with their blanks as written; the number,
    // port and stream type are trimmed before parsing.
    entry.address = field(Column::Address);
    entry.userName = field(Column::User);
    entry.password = field(Column::Password);
    // Every fault of a row is collected, so one message names them all.
    std::vector<std::string> errors;
    if (TrimBlanks(entry.address).empty()) errors.push_back(u8"пустой адрес");
    const std::string camera = TrimBlanks(field(Column::Camera));
    if (!ParseInt(camera, INT_MIN, INT_MAX, entry.cameraNumber))
        errors.push_back(u8"номер камеры «" + camera + u8"» — не целое число");
    const std::string port = TrimBlanks(field(Column::Port));
    if (!ParseInt(port, 1, 65535, entry.port))
        errors.push_back(u8"порт «" + port + u8"» — не целое число от 1 до 65535");
    const std::string stream = TrimBlanks(field(Column::Stream));
    if (!ParseStreamType(stream, entry.streamType))
        errors.push_back(u8"тип потока «" + stream + u8"» — не MJPEG, MPEG4, 0 или 1");
    if (errors.empty()) {
        // Camera number and stream type packed into one key: camera 7 with MPEG4 gives 7 * 2 + 1 =
        // 15. The cast through uint32_t keeps a negative number from spreading its sign into the
        // upper bits.
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(entry.cameraNumber)) << 1) |
                             static_cast<uint64_t>(entry.streamType);
        // Reached only by rows without other faults, so a rejected row does not block a later
        // correct one. For a duplicate, emplace keeps the earlier entry, whose line the message
        // quotes.
        const auto [it, inserted] = m_seen.emplace(key, entry.line);
        if (!inserted) {
            errors.push_back(u8"камера " + std::to_string(entry.cameraNumber) + u8" с потоком " +
                             (entry.streamType == 0 ? "MJPEG" : "MPEG4") + u8" уже есть в строке " +
                             std::to_string(it->second) +
                             u8": обе записали бы одни и те же файлы, эта строка пропущена");
        }
    }
    if (errors.empty()) return Item::Row;
    for (size_t i = 0; i < errors.size(); ++i) problem.text += (i ? u8"; " : "") + errors[i];
    // The entry of a rejected row keeps its other fields, but the password's characters are
    // overwritten with NULs at the same length.
    entry.password.assign(entry.password.size(), '\0');
    return Item::Problem;
}

}  // namespace survey
