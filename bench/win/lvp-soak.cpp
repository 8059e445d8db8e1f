// Soak of the media parser inside one caller's process: many cycles of
// create, advise, connect, start, receive samples, stop, unadvise, release,
// alternating the two URLs given, in one COM apartment held for the whole
// run, as a host program that keeps the component loaded would do. Every
// other pair of cycles stops while a sample event is being handled (the
// handler holds on for a while, so that Stop has to wait for it); the others
// stop between events.
//
//   lvp-soak.exe --url URL [--url URL]... [--cycles N] [--every K]
//                [--samples S] [--timeout-ms T] [--max-seconds M]
//
// Prints what the process holds before the first cycle, every K cycles and
// after the last one (and once while the first cycle of each URL delivers):
//   figures WHEN handles H threads T private_kb P heap_kb B tcp N udp M seconds S failed F
// and one line per failed cycle ("cycle I failed: why"). Exit status 0 when
// every cycle ran through.
#include "tests/component/com/ComponentDriver.h"
#include "tests/support/ProcessFigures.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using component_test::MediaParserDriver;
using component_test::Outcome;

struct Options {
    std::vector<std::wstring> urls;
    int cycles = 1000;
    int every = 100;
    int samples = 2;
    int timeoutMs = 10000;
    int maxSeconds = 1500;
};

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: lvp-soak --url URL [--url URL]... [--cycles N] [--every K] [--samples S]"
                 " [--timeout-ms T] [--max-seconds M]\n");
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc) Usage();
        const char* name = argv[i];
        const char* value = argv[++i];
        if (!std::strcmp(name, "--url")) options.urls.push_back(component_test::Widen(value));
        else if (!std::strcmp(name, "--cycles")) options.cycles = std::atoi(value);
        else if (!std::strcmp(name, "--every")) options.every = std::atoi(value);
        else if (!std::strcmp(name, "--samples")) options.samples = std::atoi(value);
        else if (!std::strcmp(name, "--timeout-ms")) options.timeoutMs = std::atoi(value);
        else if (!std::strcmp(name, "--max-seconds")) options.maxSeconds = std::atoi(value);
        else Usage();
    }
    // Bounded in count and time: the camera is on loopback, but the loop is ours.
    if (options.urls.empty() || options.cycles < 1 || options.cycles > 10000 || options.every < 1 ||
        options.samples < 1 || options.samples > 100 || options.timeoutMs < 100 || options.timeoutMs > 60000 ||
        options.maxSeconds < 1 || options.maxSeconds > 7200)
        Usage();
    return options;
}

// Counts samples and knows whether a handler is running; holds each handler
// for holdMs when asked, so that a Stop meets an event in flight.
class SoakSink final : public IDispatch {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, mediaparser::kEventsIid)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the cycle's stack
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        ++inHandler;
        if (stopped) ++afterStop;
        if (id == mediaparser::kEventVideoSample) {
            ++samples;
            if (const int hold = holdMs.load()) ::Sleep(static_cast<DWORD>(hold));
        } else if (id == mediaparser::kEventError) {
            ++errors;
        }
        --inHandler;
        return S_OK;
    }

    std::atomic<ULONG> refs{1};
    std::atomic<int> samples{0};
    std::atomic<int> errors{0};
    std::atomic<int> inHandler{0};
    std::atomic<int> holdMs{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};
};

// Polls every millisecond; true when the condition held within the time.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (static_cast<int>(::GetTickCount() - start) > timeoutMs) return false;
        ::Sleep(1);
    }
    return true;
}

std::string Failed(const char* what, const Outcome& outcome) { return std::string(what) + ": " + outcome.Text(); }

// One cycle; an empty string when it ran through.
void PrintFigures(const char* when, double seconds, int failed);

// One cycle; an empty string when it ran through. `during`, when given, names
// a figures line taken while samples flow, to show what a cycle holds.
std::string RunCycle(const Options& options, const std::wstring& url, bool stopInFlight, const char* during) {
    SoakSink sink;
    std::string failure;
    {
        MediaParserDriver driver;
        HRESULT hr = driver.Create();
        if (FAILED(hr)) return "create: hr=" + std::to_string(static_cast<unsigned long>(hr));
        hr = driver.Advise(&sink);
        if (FAILED(hr)) return "advise: hr=" + std::to_string(static_cast<unsigned long>(hr));
        Outcome outcome = driver.Put(mediaparser::kDispMediaUrl, url);
        if (SUCCEEDED(outcome.hr)) outcome = driver.Put(mediaparser::kDispUserName, L"");
        if (SUCCEEDED(outcome.hr)) outcome = driver.Put(mediaparser::kDispPassword, L"");
        if (FAILED(outcome.hr)) failure = Failed("properties", outcome);
        if (failure.empty()) {
            outcome = driver.Connect();
            if (FAILED(outcome.hr)) failure = Failed("connect", outcome);
        }
        if (failure.empty()) {
            outcome = driver.Start();
            if (FAILED(outcome.hr)) failure = Failed("start", outcome);
        }
        if (failure.empty() &&
            !WaitUntil([&] { return sink.samples.load() >= options.samples; }, options.timeoutMs))
            failure = "fewer than " + std::to_string(options.samples) + " samples in time (" +
                      std::to_string(sink.samples.load()) + ", " + std::to_string(sink.errors.load()) + " errors)";
        if (failure.empty() && during) PrintFigures(during, 0, 0);
        if (failure.empty()) {
            if (stopInFlight) {
                sink.holdMs = 30;
                if (!WaitUntil([&] { return sink.inHandler.load() > 0; }, options.timeoutMs))
                    failure = "no event came to stop in";
            } else {
                WaitUntil([&] { return sink.inHandler.load() == 0; }, options.timeoutMs);
            }
        }
        // Stop whatever happened before, as a caller does on its way out.
        outcome = driver.Stop();
        sink.stopped = true;
        if (failure.empty() && FAILED(outcome.hr)) failure = Failed("stop", outcome);
        if (failure.empty() && sink.inHandler.load() != 0) failure = "an event handler still ran after Stop returned";
        driver.Unadvise();
        driver.Release();
    }
    if (failure.empty() && sink.afterStop.load() != 0) failure = "an event came after Stop returned";
    if (failure.empty() && sink.refs.load() != 1)
        failure = "the component kept " + std::to_string(sink.refs.load() - 1) + " references to the sink";
    return failure;
}

void PrintFigures(const char* when, double seconds, int failed) {
    const lvptest::ProcessFigures figures = lvptest::MeasureProcess(::GetCurrentProcess(), ::GetCurrentProcessId());
    std::printf("figures %s %s seconds %.1f failed %d\n", when, lvptest::FormatFigures(figures).c_str(), seconds,
                failed);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    component_test::ComApartment apartment;
    const DWORD start = ::GetTickCount();
    const auto elapsed = [&] { return (::GetTickCount() - start) / 1000.0; };
    int failed = 0;
    int done = 0;
    PrintFigures("before", 0, 0);
    for (int i = 0; i < options.cycles; ++i) {
        if (elapsed() > options.maxSeconds) {
            std::printf("stopped after %d cycles: --max-seconds %d reached\n", i, options.maxSeconds);
            break;
        }
        const std::wstring& url = options.urls[static_cast<size_t>(i) % options.urls.size()];
        // Every URL meets both ways of stopping.
        const bool stopInFlight = (i / options.urls.size()) % 2 == 1;
        const std::string during = "during-cycle-" + std::to_string(i);
        const bool first = static_cast<size_t>(i) < options.urls.size();
        const std::string failure = RunCycle(options, url, stopInFlight, first ? during.c_str() : nullptr);
        if (!failure.empty()) {
            ++failed;
            std::printf("cycle %d failed: %s\n", i, failure.c_str());
        }
        done = i + 1;
        if (done % options.every == 0 && done != options.cycles) {
            const std::string when = "cycle-" + std::to_string(done);
            PrintFigures(when.c_str(), elapsed(), failed);
        }
    }
    PrintFigures("after", elapsed(), failed);
    std::printf("cycles %d failed %d\n", done, failed);
    return failed == 0 && done == options.cycles ? 0 : 1;
}
