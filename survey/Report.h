// Report.h: the survey's report page: self-contained HTML in Russian, one row
// per camera (or per pair of files checked), a summary by outcome on top.
//   ReportRow      one camera's or one pair's line
//   ReportWriter   streams rows to disk as they finish, so memory does not
//                  grow with the list; Finish puts the summary above them
//   OutcomeName    an outcome's name in the summary and the rows
//   OpenFileUtf8   a C stream opened by a UTF-8 name (UTF-16 on Windows)
//
// Pure C++ (the C library's files, no Win32); texts are UTF-8. Credentials
// are never given to it; an address that carries user information anyway
// is shown without it. Every text is escaped: addresses and file names come
// from cameras and mail, and the page is opened by other people.
#pragma once

#include "survey/PairCheck.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace survey {

enum class Outcome {
    Saved,         // both files written
    StreamError,   // the camera reported an error during the stream
    NoConnection,  // the camera could not be reached
    WriteFailed,   // a file could not be written
    PairOk,        // check: a pair that reads back whole
    PairBroken,    // check: a pair with problems, or a file without its pair
};

struct ReportRow {
    std::string address;        // as typed, without credentials
    std::string camera;         // camera number as text
    std::string streamType;     // "MJPEG" or "MPEG4"
    Outcome outcome = Outcome::Saved;
    std::string outcomeText;    // the tool's own sentence, or the check's problems, UTF-8
    int width = 0;
    int height = 0;
    std::string mediaTypeFile;  // file names relative to the report's folder; empty when none
    std::string sampleFile;
    double seconds = 0;         // time taken; < 0 when not measured (check)
    std::string jpeg;           // MJPEG: the sample's bytes, shown inline; empty otherwise
    PairFacts facts;            // MPEG-4: what the VOL says
};

class ReportWriter {
public:
    // `path` is the page to write; rows go to a temporary file beside it
    // until Finish. `title` names the run (the list or the folder checked).
    ReportWriter(std::string path, std::string title);
    ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    bool ok() const;            // the files could be opened and written so far
    void Add(const ReportRow& row);
    // Writes the page: head, summary by outcome, the rows, and removes the
    // temporary file. Returns false when the page could not be written.
    bool Finish(double elapsedSeconds);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The summary's and the table's name for an outcome, in Russian.
std::string OutcomeName(Outcome outcome);

// fopen by a UTF-8 path: on Windows through its UTF-16 name, so that
// Cyrillic folder names work whatever the ANSI code page. Null on failure.
std::FILE* OpenFileUtf8(const std::string& pathUtf8, const char* mode);

}  // namespace survey
