// TEMPORARY: stand-ins for parts that other branches bring (the report page,
// the pair check, the folder check), so that the survey builds and runs
// before they are merged. Removed with the merge.
#include "survey/PairCheck.h"
#include "survey/Report.h"

#if !__has_include("survey/Report.cpp")
#include <fstream>
#include "survey/Console.h"
namespace survey {
struct ReportWriter::State {
    std::ofstream out;
};
ReportWriter::ReportWriter(std::string path, std::string title) : m_state(new State) {
    m_state->out.open(Utf8ToWide(path).c_str(), std::ios::binary);
    m_state->out << "<!doctype html><meta charset=utf-8><title>" << title << "</title><table>\n";
}
ReportWriter::~ReportWriter() = default;
bool ReportWriter::ok() const { return bool(m_state->out); }
void ReportWriter::Add(const ReportRow& row) {
    m_state->out << "<tr><td>" << row.address << "<td>" << row.camera << "<td>" << row.streamType << "<td>"
                 << OutcomeName(row.outcome) << "<td>" << row.outcomeText << "<td>" << row.mediaTypeFile << "<td>"
                 << row.sampleFile << "\n";
}
bool ReportWriter::Finish(double) {
    m_state->out << "</table>\n";
    m_state->out.close();
    return true;
}
std::string OutcomeName(Outcome outcome) { return std::to_string(static_cast<int>(outcome)); }
}  // namespace survey
#endif

#if !__has_include("survey/PairCheck.cpp")
namespace survey {
PairFacts CheckPair(std::string_view mediaType, std::string_view, std::string_view, std::string_view) {
    PairFacts facts;
    facts.ok = mediaType.size() >= 4 && mediaType.substr(0, 4) == "LVMT";
    if (!facts.ok) facts.problems.push_back("stub: not LVMT");
    return facts;
}
}  // namespace survey
#endif

#if !__has_include("survey/CheckFolder.cpp")
#include <ostream>
namespace survey {
int CheckFolder(const std::string&, const std::string&, std::ostream& console) {
    console << "check: not merged yet\n";
    return 2;
}
}  // namespace survey
#endif
