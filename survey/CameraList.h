// CameraList.h: the survey's list of cameras, a CSV file as operators make
// it in Excel, read one row at a time.
//   CameraEntry        one camera: the six fields of the dialog, as UTF-8
//   ListProblem        what is wrong, in Russian (UTF-8), with its line
//   CameraListReader   finds the file's encoding and separator, reads the
//                      header, then gives rows and problems one by one
//
// The file is read twice: once to learn its encoding (UTF-8 if every byte
// sequence is valid UTF-8, else Windows-1251), whether it is text at all and
// how many rows it has; then row by row. Memory does not grow with the list:
// only the current record and, for the duplicate check, one small key per row
// are kept.
//
// Pure C++ over std::istream: no files, Win32 or I/O of its own, so it builds
// natively for tests.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

namespace survey {

struct CameraEntry {
    int line = 0;            // where the record starts in the file (1 = header)
    std::string address;     // as typed (UTF-8), never trimmed: the component reads it as the dialog's field
    int cameraNumber = 0;
    int port = 0;            // 1..65535
    std::string userName;    // UTF-8
    std::string password;    // UTF-8
    int streamType = 0;      // 0 MJPEG, 1 MPEG4
};

struct ListProblem {
    int line = 0;            // 0: the file as a whole
    std::string text;        // Russian, UTF-8, starting with "строка N: " when line > 0
};

enum class ListEncoding { Utf8, Windows1251 };

class CameraListReader {
public:
// Construction
    // `in` is read from its start and must be seekable (a file or a string).
    explicit CameraListReader(std::istream& in);

// Operations
    // Scans the whole file, then reads the header. False when the list cannot
    // be used at all (not text, no header, a column missing or unknown):
    // fatal() says why and no row is given.
    bool Open();

    enum class Item { Row, Problem, End };
    // The next data record: a camera (into `entry`), or a record refused
    // (into `problem`; the rows after it are still read), or the end.
    Item Next(CameraEntry& entry, ListProblem& problem);

// Attributes
    const ListProblem& fatal() const { return m_fatal; }
    ListEncoding encoding() const { return m_encoding; }
    char separator() const { return m_separator; }
    // Records after the header that hold anything (found by Open).
    int recordCount() const { return m_recordCount; }

    // A record may hold at most this many bytes: a quote left open would
    // otherwise take the rest of the file into one field.
    static constexpr size_t kMaxRecordBytes = 64 * 1024;

// Implementation
private:
    enum class Column { Address, Camera, Port, User, Password, Stream };
    struct Record {
        int line = 0;
        std::vector<std::string> fields;  // as in the file, still in its encoding
        bool tooLong = false;
        bool quoteOpen = false;           // the file ended inside quotes
    };

    bool Scan();
    bool ReadRecord(Record& record);
    int Get();
    std::string ToUtf8(const std::string& raw) const;
    bool ReadHeader();

    std::istream& m_in;
    ListEncoding m_encoding = ListEncoding::Utf8;
    char m_separator = ',';
    int m_recordCount = 0;
    int m_line = 1;
    bool m_pendingCr = false;
    ListProblem m_fatal;
    std::vector<int> m_columnOf;          // file column -> Column, -1 when ignored
    int m_columnIndex[6] = {-1, -1, -1, -1, -1, -1};
    size_t m_columnCount = 0;
    // Camera number and stream type -> the first line that has them: two rows
    // with the same pair would write the same two files.
    std::unordered_map<uint64_t, int> m_seen;
};

}  // namespace survey
