// SurveyRun.h: one run of the survey over a list of cameras.
//   SurveyOptions   the list, the output folder, the report page, the
//                   parallelism
//   RunSurvey       reads the list row by row and captures each camera on a
//                   worker thread, at most `parallel` at once, exactly as the
//                   dialog tool captures one; prints a line per camera and a
//                   progress line, writes the report page; returns the exit
//                   code (0 every camera saved, 1 some not, 2 bad input)
//
// Every capture writes its two files into the process's current directory,
// so the output folder becomes that directory once, before the first
// capture, and stays so.
#pragma once

#include "survey/Console.h"

#include <string>

namespace survey {

struct SurveyOptions {
    std::wstring listPath;
    std::wstring outputFolder;   // empty: the list's own folder
    std::wstring reportPath;     // empty: <output folder>\<list name>-report.html
    int parallel = 16;

    static constexpr int kDefaultParallel = 16;
    static constexpr int kMaxParallel = 128;
};

int RunSurvey(const SurveyOptions& options, ConsoleOut& console);

}  // namespace survey
