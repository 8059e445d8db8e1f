// A stand-in for the Axis media parser that a test process registers itself.
//
// FakeEvent                    one event the fake fires at its sink (video or
//                              audio sample, error, trigger data)
// FakeMediaParser              the script the fake follows and the record of
//                              what was done to it; one per test
// FakeMediaParserRegistration  RAII: the fake's class factory registered with
//                              CoRegisterClassObject and the media parser's
//                              ProgID pointed at it, both undone on destruction
// ScopedProgId                 RAII: the ProgID pointed at a class, or removed,
//                              and the previous registration restored
//
// Written with plain COM on purpose: it tests the framework's automation
// client, so it must not lean on it. Every instance the factory creates
// follows the same script and writes the same log. Calls on the fake come from
// the test's thread; the fake fires its events from threads of its own, like
// the real component, and its stop and unadvise wait for event calls in flight.
//
// The tests that use it change what the ProgID resolves to, so they run under
// the CTest property RESOURCE_LOCK mediaparser-progid.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lvptest {

// The class the fake registers under: {7C3E5A10-4B1D-4F6E-9A42-1D2C3B4A5F60}.
inline constexpr CLSID kFakeMediaParserClsid = {
    0x7C3E5A10, 0x4B1D, 0x4F6E, {0x9A, 0x42, 0x1D, 0x2C, 0x3B, 0x4A, 0x5F, 0x60}};

struct FakeEvent {
    DISPID id = 0;                 // mediaparser::kEvent...
    long sampleType = 0;           // samples: the third integer
    std::vector<BYTE> bytes;       // samples: the safe array's content
    HRESULT errorCode = S_OK;      // errors: the code

    static FakeEvent VideoSample(long sampleType, std::vector<BYTE> bytes);
    static FakeEvent AudioSample(long sampleType, std::vector<BYTE> bytes);
    static FakeEvent Error(HRESULT code);
    static FakeEvent TriggerData();
};

// When the scripted events are fired.
enum class FireAt {
    Never,          // only when the test calls FireNow
    DuringConnect,  // from a thread of the fake while connect runs; connect returns after them
    DuringStart,    // from a thread of the fake while start runs; start returns after them
    AfterStart,     // from a thread that start starts and leaves running; stop ends it
};

// How the buffer argument of a sample event is passed.
enum class SampleArgument {
    ByValue,          // the VARIANT holds VT_ARRAY|VT_UI1 itself
    ByRefVariant,     // VT_BYREF|VT_VARIANT pointing at the fake's own VARIANT
};

// What connect puts into its VARIANT argument.
enum class MediaTypeShape {
    Bytes,            // VT_ARRAY|VT_UI1, one dimension, the scripted bytes
    Empty,            // VT_EMPTY
    TwoDimensional,   // VT_ARRAY|VT_UI1 with two dimensions
    Longs,            // VT_ARRAY|VT_I4, one dimension, one element per scripted byte
};

class FakeMediaParser {
public:
    FakeMediaParser();
    ~FakeMediaParser();
    FakeMediaParser(const FakeMediaParser&) = delete;
    FakeMediaParser& operator=(const FakeMediaParser&) = delete;

// Script (set before the client runs; read by the fake on every call)
    std::vector<BYTE> mediaType{0x4D, 0x54, 0x00, 0x01, 0xFF};  // what connect returns
    MediaTypeShape mediaTypeShape = MediaTypeShape::Bytes;
    long pictureWidth = 640;                                    // what picture size returns
    long pictureHeight = 480;
    // The state bits the state property reports; unset: kStateCanStart once
    // connected and not started, kStateCanStop from start until stop.
    std::optional<long> state;
    // The state property answers with this text (VT_BSTR) instead of a number.
    std::optional<std::wstring> stateAsText;
    std::vector<FakeEvent> events;                              // fired at `fireAt`
    FireAt fireAt = FireAt::Never;
    std::chrono::milliseconds eventInterval{0};                // pause before each event
    SampleArgument sampleArgument = SampleArgument::ByValue;
    HRESULT createResult = S_OK;                                // of the class factory
    HRESULT adviseResult = S_OK;                                // of IConnectionPoint::Advise

    // Member `dispid` (1-7, 9) answers DISP_E_EXCEPTION with this description,
    // wCode 0 and `scode` in its EXCEPINFO; with `deferred` the EXCEPINFO is
    // filled only through pfnDeferredFillIn. The call has no other effect.
    void Raise(DISPID dispid, const std::wstring& description, HRESULT scode = E_FAIL, bool deferred = false);
    // Member `dispid` returns `hr` and has no other effect.
    void Fail(DISPID dispid, HRESULT hr);
    void ClearFailures();

// Operations
    // Fires `toFire` now at every advised sink of every live instance, from a
    // thread of the fake, and returns when they have been delivered. Returns
    // the number of sink calls made.
    int FireNow(const std::vector<FakeEvent>& toFire);

// Record
    // Every call made on the fake, in order: "create", "advise", "put 5 <text>",
    // "put 6 <text>", "put 7 <text>", "invoke 1", "invoke 2", "get 9",
    // "invoke 3", "invoke 4", "unadvise", "release" (the last reference went).
    // Texts are shown in Windows-1251, as the tests' own literals are compiled.
    std::vector<std::string> Log() const;
    std::string LogText() const;                // the log joined with "\n"
    void ClearLog();
    // The last text received by put `dispid`, exactly as it arrived.
    std::optional<std::wstring> LastPut(DISPID dispid) const;
    // The two integers connect received, as they came in.
    long connectArgument1 = 0;
    long connectArgument2 = 0;
    int LiveInstances() const;                   // created and not yet released
    int AdvisedSinks() const;                    // connections still open, all instances
    int EventCallsMade() const;                  // sink calls made so far
    std::vector<HRESULT> EventResults() const;   // what each sink call returned, in order
    // Sample events whose buffer VARIANT the sink did not leave as it was given.
    int SampleVariantsChanged() const;

    // Implementation, shared with the COM objects in FakeMediaParser.cpp.
    struct Shared;
    std::shared_ptr<Shared> shared() const { return m_shared; }

private:
    std::shared_ptr<Shared> m_shared;
};

// Points a ProgID at a class (or removes it, with a null class) under
// HKLM\Software\Classes, the only place Wine looks, and restores whatever was
// there before on destruction.
class ScopedProgId {
public:
    ScopedProgId(const wchar_t* progId, const CLSID* clsid);
    ~ScopedProgId();
    ScopedProgId(const ScopedProgId&) = delete;
    ScopedProgId& operator=(const ScopedProgId&) = delete;

private:
    std::wstring m_progId;
    bool m_hadKey = false;
    bool m_hadClsidKey = false;
    std::optional<std::wstring> m_previousClsid;
};

// Registers the fake's class factory and points the media parser's ProgID at
// it. Enters the multithreaded apartment for its own lifetime (the factory is
// registered in it).
class FakeMediaParserRegistration {
public:
    explicit FakeMediaParserRegistration(FakeMediaParser& script);
    ~FakeMediaParserRegistration();
    FakeMediaParserRegistration(const FakeMediaParserRegistration&) = delete;
    FakeMediaParserRegistration& operator=(const FakeMediaParserRegistration&) = delete;

    bool ok() const { return m_registerResult == S_OK; }
    HRESULT registerResult() const { return m_registerResult; }

private:
    HRESULT m_initResult;
    HRESULT m_registerResult = E_FAIL;
    DWORD m_cookie = 0;
    IClassFactory* m_factory = nullptr;
    std::unique_ptr<ScopedProgId> m_progId;
};

}  // namespace lvptest
