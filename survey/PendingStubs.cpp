// TEMPORARY: stand-ins for parts that other branches bring (the shared
// capture run, the report page, the pair check, the folder check), so that
// the survey builds and runs before they are merged. Removed with the merge.
#include "survey/PairCheck.h"
#include "survey/Report.h"

#if __has_include("capture/CaptureRun.h")
#include "capture/CaptureRun.h"
#else
#include "survey/CaptureRunStandIn.h"
#include "capture/ConfigurationFile.h"
#include "capture/MediaParserClient.h"

CaptureOutcome RunCapture(const CaptureRequest& request, CaptureSleep sleep) {
    CMediaParserClient client;
    client.SetIPAddress(request.address);
    client.m_nCameraNumber = request.cameraNumber;
    client.m_nStreamType = request.streamType;
    client.m_nPort = request.port;
    client.SetPassword(request.password);
    client.SetUserName(request.userName);
    const int started = client.Start();
    if (started == 0) {
        for (int sleeps = 0;; ++sleeps) {
            if (client.m_pEvents && client.m_pEvents->m_bSaved.load()) break;
            if (client.m_pEvents && client.m_pEvents->m_bSampleWriteFailed.load()) break;
            if (sleeps == 1000) break;
            sleep(100);
        }
    }
    CaptureOutcome o{CaptureOutcomeKind::NoMessage, 0, -1, -1, {}, {}, {}, {}};
    bool saved = false, sampleFailed = false;
    if (auto* e = client.m_pEvents) {
        saved = e->m_bSaved.load();
        o.errorStatus = e->m_nErrorStatus.load();
        o.width = e->m_nPictureWidth;
        o.height = e->m_nPictureHeight;
        sampleFailed = e->m_bSampleWriteFailed.load();
    }
    const bool mtWritten = client.m_bMediaTypeFileWritten;
    client.Stop();
    client.Teardown();
    const int c = request.cameraNumber;
    const char* a = request.address.GetString();
    o.mediaTypeFile = MediaTypeFileName(c, o.width, o.height, request.streamType);
    o.sampleFile = SampleFileName(c, o.width, o.height, request.streamType);
    auto failed = [&](const CString& name) {
        o.kind = CaptureOutcomeKind::WriteFailed;
        o.failedFile = name;
        o.text.Format("\xD4\xE0\xE9\xEB\xFB \xEA\xEE\xED\xF4\xE8\xE3\xF3\xF0\xE0\xF6\xE8\xE9 Axis %d IP:%s - write failed %s.", c, a, name.GetString());
    };
    if (saved) {
        if (!mtWritten) failed(o.mediaTypeFile);
        else if (sampleFailed) failed(o.sampleFile);
        else {
            o.kind = CaptureOutcomeKind::Saved;
            o.text.Format("Axis %d IP:%s %d x %d %s saved. (%s  %s)", c, a, o.width, o.height,
                          request.streamType ? "MPEG4" : "MJPEG", o.mediaTypeFile.GetString(), o.sampleFile.GetString());
        }
    } else if (started != 0) {
        o.kind = CaptureOutcomeKind::NoConnection;
        o.text.Format("Axis %d IP:%s no connection.", c, a);
    } else if (!mtWritten) {
        failed(o.mediaTypeFile);
    } else if (sampleFailed) {
        failed(o.sampleFile);
    } else {
        o.kind = CaptureOutcomeKind::Error;
        o.text.Format("Axis %d IP:%s error %d.", c, a, o.errorStatus);
    }
    return o;
}
#endif

#if !__has_include("survey/Report.cpp")
#include <fstream>
namespace survey {
struct ReportWriter::State {
    std::ofstream out;
};
ReportWriter::ReportWriter(std::string path, std::string title) : m_state(new State) {
    m_state->out.open(path, std::ios::binary);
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
