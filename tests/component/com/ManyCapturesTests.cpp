// Many captures at once in one process, as a survey of a site's cameras runs
// them: each on a thread of its own (multithreaded and single-threaded
// apartments mixed), each with its own object, the dialog tool's steps
// (create by ProgID, advise, URL and credentials, connect, start, the first
// usable sample saved, stop, release), MJPEG and MPEG-4 mixed, against
// simulated cameras on addresses of their own (with-cameras.sh). Checked:
// every capture saved its sample, every session wrote a log of its own, and
// neither handles nor private bytes grow with the number of captures.
#include "ComponentDriver.h"

#include "component/media/video/Jpeg.h"
#include "component/media/video/Mpeg4Video.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

using namespace component_test;

namespace {

struct Camera {
    std::string address;
    int port = 0;
};

// LVP_CAMERAS: "ADDRESS:PORT ..." as with-cameras.sh exports it.
std::vector<Camera> CamerasFromEnvironment() {
    std::vector<Camera> cameras;
    std::istringstream list(EnvOr("LVP_CAMERAS", ""));
    for (std::string item; list >> item;) {
        const std::size_t colon = item.rfind(':');
        if (colon == std::string::npos) continue;
        cameras.push_back({item.substr(0, colon), std::atoi(item.c_str() + colon + 1)});
    }
    return cameras;
}

// Saves the first usable sample to a file, as the tool's sink does, and
// lets the capture's thread know.
class SavingSink final : public IDispatch {
public:
    explicit SavingSink(std::wstring path) : m_path(std::move(path)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, mediaparser::kEventsIid)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id == mediaparser::kEventError && params->cArgs == 1) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_error = params->rgvarg[0].lVal;
            m_changed.notify_all();
            return S_OK;
        }
        if (id != mediaparser::kEventVideoSample || params->cArgs != 6) return S_OK;
        const VARIANT* a = params->rgvarg;  // last argument first
        const long type = a[3].lVal;
        if (type == mediaparser::kSampleConfigOnly || type == mediaparser::kSampleDamaged) return S_OK;
        if (a[0].vt != (VT_ARRAY | VT_UI1)) return S_OK;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_saved) return S_OK;
        LONG low = 0, high = -1;
        ::SafeArrayGetLBound(a[0].parray, 1, &low);
        ::SafeArrayGetUBound(a[0].parray, 1, &high);
        raii::safearray_access access;
        if (FAILED(access.lock(a[0].parray))) return S_OK;
        HANDLE file = ::CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return S_OK;
        DWORD written = 0;
        ::WriteFile(file, access.data(), static_cast<DWORD>(high - low + 1), &written, nullptr);
        ::CloseHandle(file);
        m_saved = true;
        m_savedType = type;
        m_changed.notify_all();
        return S_OK;
    }

    // True once a sample is saved; false after `ms`, or at once on an error event.
    bool WaitSaved(int ms) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_saved || m_error != 0; });
        return m_saved;
    }
    long Error() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_error;
    }
    long SavedType() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_savedType;
    }

private:
    ~SavingSink() = default;

    std::atomic<ULONG> m_refs{1};
    const std::wstring m_path;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_saved = false;
    long m_savedType = -1;
    long m_error = 0;
};

// Holds every capture of a wave after its connect until all have connected
// (or failed to), so that their sessions, and their logs, are alive at once.
// Bounded: a capture that never arrives releases the others after `ms`.
class Rendezvous {
public:
    Rendezvous(std::size_t count, int ms) : m_left(count), m_ms(ms) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_left > 0) --m_left;
        m_all.notify_all();
        m_all.wait_for(lock, std::chrono::milliseconds(m_ms), [this] { return m_left == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_all;
    std::size_t m_left;
    const int m_ms;
};

struct CaptureOrder {
    int index = 0;
    Camera camera;
    bool mpeg4 = false;
    bool singleThreadedApartment = false;
    std::wstring savePath;
};

struct CaptureResult {
    bool saved = false;
    std::string failure;  // empty when every step succeeded
};

std::wstring UrlFor(const CaptureOrder& order) {
    const std::wstring authority = Widen(order.camera.address) + L":" + std::to_wstring(order.camera.port);
    return order.mpeg4 ? L"axrtpu://" + authority + L"/mpeg4/1/media.amp" : L"axmphttp://" + authority + L"/mjpg/1/video.mjpg";
}

// One capture as the dialog tool makes it, on the calling thread.
CaptureResult Capture(const CaptureOrder& order, Rendezvous* afterConnect) {
    CaptureResult result;
    const HRESULT initialised =
        ::CoInitializeEx(nullptr, order.singleThreadedApartment ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
    {
        auto fail = [&](const std::string& what) {
            if (result.failure.empty()) result.failure = what;
        };
        SavingSink* sink = new SavingSink(order.savePath);
        MediaParserDriver driver;
        if (FAILED(driver.Create())) fail("not created");
        else if (FAILED(driver.Advise(sink))) fail("not advised");
        else {
            driver.Put(mediaparser::kDispMediaUrl, UrlFor(order));
            driver.Put(mediaparser::kDispUserName, L"");
            driver.Put(mediaparser::kDispPassword, L"");
        }
        const Outcome connected = result.failure.empty() ? driver.Connect() : Outcome{};
        if (afterConnect) afterConnect->ArriveAndWait();
        if (result.failure.empty() && FAILED(connected.hr)) fail("connect: " + connected.Text());
        if (result.failure.empty()) {
            const Outcome started = driver.Start();
            if (FAILED(started.hr)) fail("start: " + started.Text());
            else if (!sink->WaitSaved(20000)) {
                char text[64];
                std::snprintf(text, sizeof text, "no sample saved (error event 0x%08lX)", static_cast<unsigned long>(sink->Error()));
                fail(text);
            }
            const Outcome stopped = driver.Stop();
            if (FAILED(stopped.hr)) fail("stop: " + stopped.Text());
        }
        driver.Release();
        result.saved = sink->SavedType() >= 0;
        sink->Release();
    }
    if (SUCCEEDED(initialised)) ::CoUninitialize();
    return result;
}

struct Usage {
    DWORD handles = 0;
    SIZE_T privateBytes = 0;
};

// The handles of this process in the system's list (what
// GetProcessHandleCount answers on Windows; Wine answers it with 0).
DWORD HandlesInSystemList() {
    struct Entry {
        ULONG process;
        BYTE type;
        BYTE flags;
        USHORT handle;
        PVOID object;
        ACCESS_MASK access;
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return 0;
    constexpr ULONG kSystemHandleInformation = 16;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (int attempt = 0; attempt < 6; ++attempt, buffer.resize(buffer.size() * 2)) {
        ULONG length = 0;
        if (query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &length) != 0) continue;
        const ULONG count = *reinterpret_cast<const ULONG*>(buffer.data());
        const auto* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(ULONG_PTR));
        DWORD ours = 0;
        for (ULONG i = 0; i < count; ++i)
            if (entries[i].process == ::GetCurrentProcessId()) ++ours;
        return ours;
    }
    return 0;
}

// Committed private memory, region by region (what PrivateUsage counts on
// Windows; Wine leaves that counter at 0).
SIZE_T CommittedPrivateBytes() {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; ::VirtualQuery(at, &region, sizeof region) == sizeof region;) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return total;
}

Usage Measure() {
    Usage usage;
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &usage.handles) || usage.handles == 0)
        usage.handles = HandlesInSystemList();
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
        usage.privateBytes = counters.PrivateUsage;
    if (usage.privateBytes == 0) usage.privateBytes = CommittedPrivateBytes();
    return usage;
}

std::vector<std::uint8_t> ReadFileBytes(const std::wstring& path) {
    std::vector<std::uint8_t> bytes;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    std::uint8_t buffer[65536];
    DWORD n = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    ::CloseHandle(file);
    return bytes;
}

class ManyCaptures : public ::testing::Test {
protected:
    void SetUp() override {
        cameras = CamerasFromEnvironment();
        if (cameras.empty()) GTEST_SKIP() << "runs only under with-cameras.sh";
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        samples = std::wstring(temp) + L"lvp-samples-" + std::to_wstring(::GetCurrentProcessId());
        ::CreateDirectoryW(samples.c_str(), nullptr);
    }
    void TearDown() override {
        for (const std::wstring& path : saved) ::DeleteFileW(path.c_str());
        ::RemoveDirectoryW(samples.c_str());
    }

    // Runs `count` captures at once, capture n on camera n modulo the
    // cameras, MPEG-4 on odd cameras, MJPEG on even ones, every third in a
    // single-threaded apartment; checks each saved its sample.
    void Wave(int first, int count, bool rendezvous) {
        std::vector<CaptureOrder> orders;
        for (int n = first; n < first + count; ++n) {
            CaptureOrder order;
            order.index = n;
            order.camera = cameras[static_cast<std::size_t>(n) % cameras.size()];
            order.mpeg4 = n % cameras.size() % 2 == 1;
            order.singleThreadedApartment = n % 3 == 2;
            order.savePath = samples + L"\\capture-" + std::to_wstring(n) + (order.mpeg4 ? L".m4v" : L".jpg");
            orders.push_back(order);
        }
        Rendezvous together(orders.size(), 30000);
        std::vector<CaptureResult> results(orders.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < orders.size(); ++i)
            threads.emplace_back([&, i] { results[i] = Capture(orders[i], rendezvous ? &together : nullptr); });
        for (std::thread& thread : threads) thread.join();

        for (std::size_t i = 0; i < orders.size(); ++i) {
            const CaptureOrder& order = orders[i];
            const std::string what = "capture " + std::to_string(order.index) + " (" + Narrow(UrlFor(order)) +
                                     (order.singleThreadedApartment ? ", STA" : ", MTA") + ")";
            EXPECT_EQ("", results[i].failure) << what;
            if (!results[i].saved) continue;
            saved.push_back(order.savePath);
            const std::vector<std::uint8_t> bytes = ReadFileBytes(order.savePath);
            if (order.mpeg4) {
                auto unit = media::ClassifyAccessUnit(bytes.data(), bytes.size());
                ASSERT_TRUE(unit.ok()) << what << ": the saved sample is no MPEG-4 access unit";
                EXPECT_EQ(media::Mpeg4AccessUnitKind::IntraVop, unit.value().kind) << what;
            } else {
                auto jpeg = media::FindWholeJpeg(bytes.data(), bytes.size());
                ASSERT_TRUE(jpeg.ok()) << what << ": the saved sample is no whole JPEG";
                EXPECT_EQ(bytes.size(), jpeg.value().length) << what;
            }
        }
    }

    std::vector<Camera> cameras;
    std::wstring samples;
    std::vector<std::wstring> saved;
};

// The camera address (its last octet) every line of a log names.
std::set<std::string> AddressesIn(const std::string& log) {
    std::set<std::string> found;
    const std::string prefix = "127.100.101.";
    for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
        std::size_t end = at + prefix.size();
        while (end < log.size() && std::isdigit(static_cast<unsigned char>(log[end]))) ++end;
        found.insert(log.substr(at, end - at));
    }
    return found;
}

}  // namespace

TEST_F(ManyCaptures, ConcurrentlyAndInWavesEachWithItsOwnLogAndNothingLeftBehind) {
    // No apartment of this thread's: each capture's thread has its own, and
    // COM would unload the DLL whenever the last of them ends.
    LocalAppDataFolder logs;
    const int concurrent = static_cast<int>(cameras.size());

    // One capture first: what the first one loads and keeps (Winsock,
    // CryptoAPI, the DLL itself) is not growth.
    Wave(0, 1, false);
    const Usage afterOne = Measure();
    for (const std::wstring& name : logs.Logs()) ::DeleteFileW((logs.LogFolder() + L"\\" + name).c_str());

    // All cameras at once, their sessions alive together.
    Wave(1, concurrent, true);
    const Usage afterWave = Measure();
    const std::vector<std::wstring> names = logs.Logs();
    EXPECT_EQ(static_cast<std::size_t>(concurrent), names.size()) << "one log for each session";
    std::map<std::string, int> logsPerCamera;
    for (const std::wstring& name : names) {
        const std::string log = logs.Read(name);
        const std::set<std::string> addresses = AddressesIn(log);
        EXPECT_EQ(1u, addresses.size()) << Narrow(name) << " names another session's camera too:\n" << log;
        if (addresses.empty()) continue;
        ++logsPerCamera[*addresses.begin()];
        EXPECT_TRUE(log.find("> GET /mjpg/1/video.mjpg") != std::string::npos ||
                    log.find("> DESCRIBE rtsp://") != std::string::npos)
            << Narrow(name) << " holds no request:\n" << log;
    }
    for (const Camera& camera : cameras)
        EXPECT_EQ(1, logsPerCamera[camera.address]) << "logs of the session with " << camera.address;

    // Then a hundred more, in waves of fewer than the cameras.
    const int kMore = 100;
    const int waveSize = std::max(1, concurrent * 3 / 4);
    for (int done = 0; done < kMore; done += waveSize) Wave(1 + concurrent + done, std::min(waveSize, kMore - done), false);
    const Usage afterAll = Measure();

    std::printf("handles: %lu after one capture, %lu after %d at once, %lu after %d more\n",
                static_cast<unsigned long>(afterOne.handles), static_cast<unsigned long>(afterWave.handles), concurrent,
                static_cast<unsigned long>(afterAll.handles), kMore);
    std::printf("private bytes: %lu KiB after one capture, %lu KiB after %d at once, %lu KiB after %d more\n",
                static_cast<unsigned long>(afterOne.privateBytes / 1024), static_cast<unsigned long>(afterWave.privateBytes / 1024),
                concurrent, static_cast<unsigned long>(afterAll.privateBytes / 1024), kMore);
    // A handle or a thread's stack kept per capture would show as a hundred
    // of them; what a process keeps once (caches, the heap's high-water
    // mark of the concurrent wave) stays within these.
    EXPECT_LE(afterAll.handles, afterOne.handles + 16) << "handles grow with the number of captures";
    EXPECT_LE(afterAll.privateBytes, afterWave.privateBytes + 2 * 1024 * 1024) << "private bytes grow with the number of captures";
}
