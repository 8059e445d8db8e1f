// Latency of one capture through the product's own path: CMediaParserClient
// and the registered media parser component, exactly as the results dialog
// drives them (Start, then wait for the sink's saved flag, Stop, Teardown),
// except that the wait polls every millisecond instead of every 100 ms, so
// the figure is the component's and not the dialog's sleep.
//
//   lvp-latency.exe --address A [--port P] --stream 0|1 [--repeat N]
//                   [--timeout-ms T] [--camera N] [--hold-com 1]
//
// Stream 0 is MJPEG over HTTP (the address may carry ":port", as a user may
// type it), 1 MPEG-4 over RTSP/RTP at --port. Each repetition is a new client
// (new component instance, new connection); the media-type and sample files
// land in the working directory. Prints per repetition
//   capture I start_ms S saved_ms T cpu_ms C ok 0|1 size WxH done_ms D
// with the times from just before Start(): S when Start() returned (connect,
// media-type file, start), T when the saved flag was seen, D when Stop() and
// Teardown() had returned (the dialog's last steps before its text); C is this
// process's user+kernel time from constructing the client to its teardown
// (all threads, the component's included; Wine's start-up excluded). Then
//   median start_ms S saved_ms T cpu_ms C mean_cpu_ms M ok K of N
// (GetProcessTimes counts in the host's 10 ms ticks under Wine: the mean
// over many captures is the useful CPU figure).
// Exit status 0 when every capture saved its sample.
//
// --hold-com 1 keeps one COM initialisation of the main thread for the whole
// run, so that the client's CoUninitialize never unloads the component:
// the difference to the default shows what loading and initialising COM and
// the DLL cost in each capture (a diagnostic; the product does not do this).
#include "capture/MediaParserClient.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Options {
    const char* address = "127.0.0.1";
    int port = 80;
    int stream = 0;
    int repeat = 5;
    int timeoutMs = 10000;
    int camera = 214;
    bool holdCom = false;
};

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// User plus kernel time of this process so far, all threads.
double ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: lvp-latency --address A [--port P] --stream 0|1 [--repeat N] [--timeout-ms T] [--camera N]\n");
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc) Usage();
        const char* name = argv[i];
        const char* value = argv[++i];
        if (!std::strcmp(name, "--address")) options.address = value;
        else if (!std::strcmp(name, "--port")) options.port = std::atoi(value);
        else if (!std::strcmp(name, "--stream")) options.stream = std::atoi(value);
        else if (!std::strcmp(name, "--repeat")) options.repeat = std::atoi(value);
        else if (!std::strcmp(name, "--timeout-ms")) options.timeoutMs = std::atoi(value);
        else if (!std::strcmp(name, "--camera")) options.camera = std::atoi(value);
        else if (!std::strcmp(name, "--hold-com")) options.holdCom = std::atoi(value) != 0;
        else Usage();
    }
    // Bounded: never more than a few hundred captures, never a wait without end.
    if (options.repeat < 1 || options.repeat > 500 || options.timeoutMs < 1 || options.timeoutMs > 60000) Usage();
    return options;
}

struct Capture {
    double startMs = 0;
    double savedMs = 0;
    double doneMs = 0;
    double cpuMs = 0;
    bool saved = false;
    int width = 0, height = 0;
};

// The client lives exactly as long as the results dialog's does: one capture.
void RunClient(const Options& options, LARGE_INTEGER frequency, Capture& result) {
    CMediaParserClient client;
    client.SetIPAddress(options.address);
    client.m_nCameraNumber = options.camera;
    client.m_nStreamType = options.stream;
    client.m_nPort = options.port;
    client.SetUserName("");
    client.SetPassword("");

    LARGE_INTEGER t0, t1, now;
    ::QueryPerformanceCounter(&t0);
    const int started = client.Start();
    ::QueryPerformanceCounter(&t1);
    result.startMs = Milliseconds(t0, t1, frequency);
    if (started == 0) {
        for (;;) {
            if (client.m_pEvents && client.m_pEvents->m_bSaved.load()) {
                ::QueryPerformanceCounter(&now);
                result.saved = true;
                break;
            }
            ::QueryPerformanceCounter(&now);
            if (Milliseconds(t0, now, frequency) > options.timeoutMs) break;
            ::Sleep(1);
        }
        result.savedMs = Milliseconds(t0, now, frequency);
    }
    if (client.m_pEvents) {
        result.width = client.m_pEvents->m_nPictureWidth;
        result.height = client.m_pEvents->m_nPictureHeight;
    }
    client.Stop();
    client.Teardown();
    ::QueryPerformanceCounter(&now);
    result.doneMs = Milliseconds(t0, now, frequency);
}

Capture CaptureOnce(const Options& options, LARGE_INTEGER frequency) {
    Capture result;
    const double cpuBefore = ProcessCpuMs();
    RunClient(options, frequency, result);
    result.cpuMs = ProcessCpuMs() - cpuBefore;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    const HRESULT heldCom = options.holdCom ? ::CoInitializeEx(nullptr, COINIT_MULTITHREADED) : E_FAIL;

    std::vector<double> starts, saves, cpus;
    int ok = 0;
    for (int i = 0; i < options.repeat; ++i) {
        Capture capture;
        try {
            capture = CaptureOnce(options, frequency);
        } catch (CException* e) {
            char text[256] = "";
            if (!e->GetErrorMessage(text, sizeof text)) std::snprintf(text, sizeof text, "error 0x%08lx",
                                                                      static_cast<unsigned long>(e->GetResultCode()));
            e->Delete();
            std::printf("capture %d failed: %s\n", i, text);
            continue;
        }
        std::printf("capture %d start_ms %.2f saved_ms %.2f cpu_ms %.1f ok %d size %dx%d done_ms %.2f\n", i,
                    capture.startMs, capture.savedMs, capture.cpuMs, capture.saved ? 1 : 0, capture.width,
                    capture.height, capture.doneMs);
        std::fflush(stdout);
        if (capture.saved) {
            ++ok;
            starts.push_back(capture.startMs);
            saves.push_back(capture.savedMs);
            cpus.push_back(capture.cpuMs);
        }
    }
    double cpuTotal = 0;
    for (double cpu : cpus) cpuTotal += cpu;
    std::printf("median start_ms %.2f saved_ms %.2f cpu_ms %.1f mean_cpu_ms %.2f ok %d of %d\n", Median(starts),
                Median(saves), Median(cpus), cpus.empty() ? 0.0 : cpuTotal / cpus.size(), ok, options.repeat);
    if (SUCCEEDED(heldCom)) ::CoUninitialize();
    return ok == options.repeat ? 0 : 1;
}
