#include "survey/SurveyRun.h"

#include "survey/CameraList.h"
#include "survey/PairCheck.h"
#include "survey/Report.h"

#include "capture/CaptureRun.h"
#include "framework/Exceptions.h"

#include <objbase.h>
#include <shlobj.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace survey {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "3,4 с": the decimal comma of Russian texts.
std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    std::string s = text;
    for (char& c : s)
        if (c == '.') c = ',';
    return s + u8" с";
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD m = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(m);
    return full;
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::wstring NameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring StemOf(const std::wstring& name) {
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

std::wstring Lower(std::wstring s) {
    ::CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
    for (wchar_t& c : s)
        if (c == L'/') c = L'\\';
    while (s.size() > 3 && s.back() == L'\\') s.pop_back();
    return s;
}

std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = text ? text : L"";
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return WideToUtf8(message) + " (" + std::to_string(error) + ")";
}

// A file created and removed again: what a capture does, without its names.
bool CanWriteFolder(const std::wstring& folder, DWORD& error) {
    const std::wstring probe = folder + L"\\~LiveViewSurvey-" + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return false;
    }
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(file, "x", 1, &written, nullptr);
    error = wrote ? 0 : ::GetLastError();
    ::CloseHandle(file);
    return wrote && written == 1;
}

// An address pasted from a browser may carry "user:password@": the component
// drops it unread, and nothing of it is shown or written here.
std::string RedactAddress(const std::string& address) {
    const size_t scheme = address.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t pathStart = address.find_first_of("/?#", hostStart);
    const size_t at = address.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
    if (at == std::string::npos || at < hostStart) return address;
    return address.substr(0, hostStart) + "***@" + address.substr(at + 1);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool ReadWholeFile(const char* name, std::string& bytes) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void Wipe(std::string& secret) {
    if (!secret.empty()) ::SecureZeroMemory(secret.data(), secret.size());
    secret.clear();
}

void SleepForReal(DWORD milliseconds) { ::Sleep(milliseconds); }

Outcome ReportOutcome(CaptureOutcomeKind kind) {
    switch (kind) {
    case CaptureOutcomeKind::Saved: return Outcome::Saved;
    case CaptureOutcomeKind::NoConnection: return Outcome::NoConnection;
    case CaptureOutcomeKind::WriteFailed: return Outcome::WriteFailed;
    case CaptureOutcomeKind::Error:
    case CaptureOutcomeKind::NoMessage: break;
    }
    return Outcome::StreamError;
}

// Rows waiting for a worker: at most as many as there are workers, so the
// list's size never shows in memory.
class JobQueue {
public:
    explicit JobQueue(size_t capacity) : m_capacity(capacity) {}

    // Waits while the queue is full.
    void Push(CameraEntry entry) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notFull.wait(lock, [&] { return m_jobs.size() < m_capacity; });
        m_jobs.push_back(std::move(entry));
        m_notEmpty.notify_one();
    }

    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_notEmpty.notify_all();
    }

    // False once the queue is closed and empty.
    bool Pop(CameraEntry& entry) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [&] { return !m_jobs.empty() || m_closed; });
        if (m_jobs.empty()) return false;
        entry = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_notFull.notify_one();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_notFull, m_notEmpty;
    std::deque<CameraEntry> m_jobs;
    size_t m_capacity;
    bool m_closed = false;
};

// What the run has shown so far, and where it goes: the console, the report.
class Progress {
public:
    Progress(ConsoleOut& console, ReportWriter& report, int total, Clock::time_point start)
        : m_console(console), m_report(report), m_total(total), m_start(start) {}

    void ListProblem(const survey::ListProblem& problem) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_badRows;
        ++m_done;
        Show(u8"список, " + problem.text);
    }

    void Finished(const ReportRow& row, int line, CaptureOutcomeKind kind, const std::string& extra) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_done;
        ++m_byKind[static_cast<int>(kind)];
        m_report.Add(row);
        Show(u8"строка " + std::to_string(line) + u8": " + row.outcomeText + extra);
    }

    void Tick() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_console.isConsole()) m_console.Write("\r" + Status());
    }

    // Clears the progress line and gives the totals.
    std::string Summary() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_console.isConsole()) m_console.Write("\r" + std::string(m_statusWidth, ' ') + "\r");
        const int captures = m_done - m_badRows;
        std::string s = u8"Итого: сохранено " + std::to_string(saved()) + u8" из " + std::to_string(captures);
        s += u8"; ошибка камеры: " + std::to_string(m_byKind[static_cast<int>(CaptureOutcomeKind::Error)] +
                                                     m_byKind[static_cast<int>(CaptureOutcomeKind::NoMessage)]);
        s += u8"; нет подключения: " + std::to_string(m_byKind[static_cast<int>(CaptureOutcomeKind::NoConnection)]);
        s += u8"; файл не записан: " + std::to_string(m_byKind[static_cast<int>(CaptureOutcomeKind::WriteFailed)]);
        s += u8"; строк списка пропущено: " + std::to_string(m_badRows);
        s += u8". Прошло " + SecondsText(SecondsSince(m_start)) + ".\n";
        return s;
    }

    int saved() const { return m_byKind[static_cast<int>(CaptureOutcomeKind::Saved)]; }
    int captures() const { return m_done - m_badRows; }
    int badRows() const { return m_badRows; }

private:
    std::string Status() {
        std::string s = u8"Готово " + std::to_string(m_done) + u8" из " + std::to_string(m_total) + u8", прошло " +
                        SecondsText(SecondsSince(m_start));
        // Wide enough to cover the last one, in characters as the console counts them.
        const size_t width = Utf8ToWide(s).size();
        if (width < m_statusWidth) s += std::string(m_statusWidth - width, ' ');
        m_statusWidth = std::max(m_statusWidth, width);
        return s;
    }

    // On a console the progress line stays below the camera lines; elsewhere
    // each line carries the count.
    void Show(const std::string& line) {
        if (m_console.isConsole()) {
            m_console.Write("\r" + std::string(m_statusWidth, ' ') + "\r" + line + "\n" + Status());
        } else {
            m_console.Write("[" + std::to_string(m_done) + "/" + std::to_string(m_total) + ", " +
                            SecondsText(SecondsSince(m_start)) + "] " + line + "\n");
        }
    }

    ConsoleOut& m_console;
    ReportWriter& m_report;
    std::mutex m_mutex;
    int m_total;
    Clock::time_point m_start;
    int m_done = 0;
    int m_badRows = 0;
    int m_byKind[5] = {};
    size_t m_statusWidth = 0;
};

struct RunPlace {
    std::wstring outputFolder;
    std::string fileLinkPrefix;  // before a file's name in the report: empty when the report is beside the files
};

// One camera, on a worker thread: the capture as the dialog makes it, then
// what the report shows of it.
void CaptureOne(CameraEntry& entry, const RunPlace& place, Progress& progress) {
    const std::string shownAddress = RedactAddress(entry.address);
    CaptureRequest request{};
    std::string address, user, password;
    const bool fits = Utf8To1251(entry.address, address) & Utf8To1251(entry.userName, user) &
                      Utf8To1251(entry.password, password);
    Wipe(entry.password);
    if (!fits) {
        Wipe(password);
        progress.ListProblem({entry.line, u8"строка " + std::to_string(entry.line) +
                                              u8": в адресе, имени пользователя или пароле есть знаки, которых нет "
                                              u8"в кодировке Windows-1251: инструмент не может их передать"});
        return;
    }
    request.address = CString(address);
    request.cameraNumber = entry.cameraNumber;
    request.port = entry.port;
    request.userName = CString(user);
    request.password = CString(password);
    request.streamType = entry.streamType;
    Wipe(password);

    const Clock::time_point start = Clock::now();
    CaptureOutcome outcome{CaptureOutcomeKind::Error, 0, -1, -1, {}, {}, {}, {}};
    std::string failure;
    try {
        outcome = RunCapture(request, &SleepForReal);
    } catch (CException* e) {
        e->Delete();
        failure = u8"внутренняя ошибка при захвате";
    } catch (...) {
        failure = u8"внутренняя ошибка при захвате";
    }
    const double seconds = SecondsSince(start);
    if (request.password.GetLength() > 0) {
        std::string& secret = const_cast<std::string&>(request.password.str());
        ::SecureZeroMemory(secret.data(), secret.size());
    }

    ReportRow row;
    row.address = shownAddress;
    row.camera = std::to_string(entry.cameraNumber);
    row.streamType = entry.streamType == 0 ? "MJPEG" : "MPEG4";
    row.outcome = ReportOutcome(outcome.kind);
    row.outcomeText = failure.empty() ? ReplaceAll(Text1251ToUtf8(outcome.text.str()), entry.address, shownAddress)
                                      : failure;
    row.seconds = seconds;
    std::string extra;
    if (outcome.kind == CaptureOutcomeKind::Saved && failure.empty()) {
        row.width = outcome.width;
        row.height = outcome.height;
        row.mediaTypeFile = place.fileLinkPrefix + outcome.mediaTypeFile.str();
        row.sampleFile = place.fileLinkPrefix + outcome.sampleFile.str();
        std::string mediaType, sample;
        const bool read = ReadWholeFile(outcome.mediaTypeFile.GetString(), mediaType) &&
                          ReadWholeFile(outcome.sampleFile.GetString(), sample);
        if (read) {
            row.facts = CheckPair(mediaType, sample, outcome.mediaTypeFile.str(), outcome.sampleFile.str());
            if (entry.streamType == 0) row.jpeg = std::move(sample);
        } else {
            row.facts.problems.push_back(u8"файлы не удалось прочитать после записи");
        }
        if (!row.facts.ok && !row.facts.problems.empty()) {
            extra = u8" Проверка файлов: ";
            for (size_t i = 0; i < row.facts.problems.size(); ++i) extra += (i ? u8"; " : "") + row.facts.problems[i];
            extra += ".";
        }
    }
    progress.Finished(row, entry.line, failure.empty() ? outcome.kind : CaptureOutcomeKind::Error, extra);
}

void WorkerThread(JobQueue& jobs, const RunPlace& place, Progress& progress) {
    // Each capture's client enters the apartment too; this keeps the thread
    // in it between captures.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CameraEntry entry;
    while (jobs.Pop(entry)) CaptureOne(entry, place, progress);
    if (SUCCEEDED(com)) ::CoUninitialize();
}

}  // namespace

int RunSurvey(const SurveyOptions& options, ConsoleOut& console) {
    const Clock::time_point start = Clock::now();
    const std::wstring listPath = FullPath(options.listPath);
    const std::string listName = WideToUtf8(NameOf(listPath));

    std::ifstream file(listPath.c_str(), std::ios::binary);
    if (!file) {
        console.Write(u8"Список " + WideToUtf8(listPath) + u8" не открывается: " +
                      SystemMessage(::GetLastError()) + "\n");
        return 2;
    }
    CameraListReader list(file);
    if (!list.Open()) {
        console.Write(u8"Список " + listName + u8" не принят: " + list.fatal().text + "\n");
        return 2;
    }

    RunPlace place;
    place.outputFolder = FullPath(options.outputFolder.empty() ? FolderOf(listPath) : options.outputFolder);
    const std::wstring reportPath =
        FullPath(options.reportPath.empty() ? place.outputFolder + L"\\" + StemOf(NameOf(listPath)) + L"-report.html"
                                            : options.reportPath);
    const std::wstring reportFolder = FolderOf(reportPath);
    if (Lower(reportFolder) != Lower(place.outputFolder)) {
        const std::wstring base = Lower(reportFolder) + L"\\";
        const std::wstring folder = Lower(place.outputFolder) + L"\\";
        if (folder.compare(0, base.size(), base) == 0) {
            std::wstring rest = place.outputFolder.substr(base.size()) + L"\\";
            for (wchar_t& c : rest)
                if (c == L'\\') c = L'/';
            place.fileLinkPrefix = WideToUtf8(rest);
        } else {
            std::wstring all = place.outputFolder + L"\\";
            for (wchar_t& c : all)
                if (c == L'\\') c = L'/';
            place.fileLinkPrefix = "file:///" + WideToUtf8(all);
        }
    }

    // The folder must take files before any camera is asked.
    const int created = ::SHCreateDirectoryExW(nullptr, place.outputFolder.c_str(), nullptr);
    DWORD error = 0;
    if ((created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS && created != ERROR_FILE_EXISTS) ||
        !CanWriteFolder(place.outputFolder, error)) {
        if (error == 0) error = static_cast<DWORD>(created);
        console.Write(u8"В папку " + WideToUtf8(place.outputFolder) + u8" нельзя записать файлы: " +
                      SystemMessage(error) + u8". Ни одна камера не опрошена.\n");
        return 2;
    }
    if (!::SetCurrentDirectoryW(place.outputFolder.c_str())) {
        console.Write(u8"Папка " + WideToUtf8(place.outputFolder) + u8" не открывается: " +
                      SystemMessage(::GetLastError()) + u8". Ни одна камера не опрошена.\n");
        return 2;
    }
    ReportWriter report(WideToUtf8(reportPath), WideToUtf8(StemOf(NameOf(listPath))));
    if (!report.ok()) {
        console.Write(u8"Отчёт " + WideToUtf8(reportPath) + u8" нельзя записать. Ни одна камера не опрошена.\n");
        return 2;
    }

    const int total = list.recordCount();
    const int parallel = std::max(1, std::min(options.parallel, SurveyOptions::kMaxParallel));
    console.Write(u8"Список " + listName + u8": камер " + std::to_string(total) + u8", одновременно до " +
                  std::to_string(parallel) + u8"; файлы в " + WideToUtf8(place.outputFolder) + "\n");

    Progress progress(console, report, total, start);
    JobQueue jobs(static_cast<size_t>(parallel));
    // The elapsed time moves on the console while captures wait for their cameras.
    std::mutex tickMutex;
    std::condition_variable tickWake;
    bool stopTicking = false;
    std::thread ticker;
    if (console.isConsole()) {
        ticker = std::thread([&] {
            std::unique_lock<std::mutex> lock(tickMutex);
            while (!tickWake.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopTicking; })) {
                lock.unlock();
                progress.Tick();
                lock.lock();
            }
        });
    }
    std::vector<std::thread> workers;
    // No more threads than rows: a short list starts only what it needs.
    const int threads = std::min(parallel, std::max(total, 1));
    workers.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(WorkerThread, std::ref(jobs), std::cref(place), std::ref(progress));

    CameraEntry entry;
    survey::ListProblem problem;
    for (;;) {
        const CameraListReader::Item item = list.Next(entry, problem);
        if (item == CameraListReader::Item::End) break;
        if (item == CameraListReader::Item::Problem) {
            progress.ListProblem(problem);
            continue;
        }
        jobs.Push(std::move(entry));
        entry = CameraEntry{};
    }
    jobs.Close();
    for (std::thread& worker : workers) worker.join();
    {
        std::lock_guard<std::mutex> lock(tickMutex);
        stopTicking = true;
    }
    tickWake.notify_all();
    if (ticker.joinable()) ticker.join();

    console.Write(progress.Summary());
    const bool written = report.Finish(SecondsSince(start));
    if (written) console.Write(u8"Отчёт: " + WideToUtf8(reportPath) + "\n");
    else console.Write(u8"Отчёт " + WideToUtf8(reportPath) + u8" записать не удалось.\n");

    if (progress.badRows() > 0 || total == 0) return 2;
    if (progress.saved() < progress.captures() || !written) return 1;
    return 0;
}

}  // namespace survey
