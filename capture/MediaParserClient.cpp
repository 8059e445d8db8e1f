#include "capture/MediaParserClient.h"

#include "capture/ConfigurationFile.h"
#include "framework/Connection.h"
#include "framework/Exceptions.h"
#include "framework/SafeArray.h"
#include "mediaparser/MediaParserIds.h"

#include <cstdio>
#include <cstring>

const char* const kMediaUrlSchemes[5] = {"axmphttp", "axrtpu", "axrtpm", "axrtsp", "axrtsphttp"};

namespace {

// Appends `text` of `length` bytes at `used`; false, leaving the buffer
// NUL-terminated and unchanged past `used`, when it would not fit.
bool Append(char (&buffer)[CMediaParserClient::kCompositionBufferSize], size_t& used, const char* text,
            size_t length) {
    if (length >= sizeof buffer - used) return false;
    std::memcpy(buffer + used, text, length);
    used += length;
    buffer[used] = '\0';
    return true;
}

bool Append(char (&buffer)[CMediaParserClient::kCompositionBufferSize], size_t& used, const char* text) {
    return Append(buffer, used, text, std::strlen(text));
}

bool Append(char (&buffer)[CMediaParserClient::kCompositionBufferSize], size_t& used, const CString& text) {
    return Append(buffer, used, text.GetString(), static_cast<size_t>(text.GetLength()));
}

// Copies a credential into the composition buffer on its own.
bool CopyToBuffer(char (&buffer)[CMediaParserClient::kCompositionBufferSize], const CString& text) {
    size_t used = 0;
    buffer[0] = '\0';
    return Append(buffer, used, text);
}

// The buffer holds the password for a moment; it is wiped on every way out.
struct WipeOnExit {
    char* data;
    size_t size;
    ~WipeOnExit() { ::SecureZeroMemory(data, size); }
};

}  // namespace

CMediaParserClient::CMediaParserClient() {
    ::VariantInit(&m_varMediaType);
    m_hrComInit = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
        m_pDispatchDriver = new COleDispatchDriver();
        m_pEvents = new CAxisMediaParserEvents();
    } catch (...) {
        delete m_pDispatchDriver;
        if (SUCCEEDED(m_hrComInit)) ::CoUninitialize();
        throw;
    }
}

CMediaParserClient::~CMediaParserClient() {
    // A failure Teardown lets through (a COleException from the state read or
    // from stopping) must not escape a destructor; what Teardown did not get to
    // is finished here.
    try {
        Teardown();
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    ReleaseAll();
    ::VariantClear(&m_varMediaType);
    if (SUCCEEDED(m_hrComInit)) ::CoUninitialize();
}

bool CMediaParserClient::ComposeMediaUrl(char (&buffer)[kCompositionBufferSize]) const {
    size_t used = 0;
    buffer[0] = '\0';
    if (m_nStreamType == 1) {
        char port[16];
        std::snprintf(port, sizeof port, "%d", m_nPort);
        return Append(buffer, used, kMediaUrlSchemes[1]) && Append(buffer, used, "://") &&
               Append(buffer, used, m_strIPAddress) && Append(buffer, used, ":") && Append(buffer, used, port) &&
               Append(buffer, used, "/mpeg4/1/media.amp");
    }
    if (m_nStreamType == 0) {
        return Append(buffer, used, kMediaUrlSchemes[0]) && Append(buffer, used, "://") &&
               Append(buffer, used, m_strIPAddress) && Append(buffer, used, "/mjpg/1/video.mjpg");
    }
    return false;
}

int CMediaParserClient::Connect() {
    if (!m_pDispatchDriver || !m_pEvents || m_lConnectOutput2 == 0) return 1;

    char buffer[kCompositionBufferSize];
    WipeOnExit wipe{buffer, sizeof buffer};
    // Refused before the component exists: a stream type without a media URL,
    // and texts the composition buffer cannot hold. The URL is composed here
    // already; nothing touches the buffer again until it is set below.
    if (!ComposeMediaUrl(buffer)) return 1;
    if (m_strUserName.GetLength() >= kCompositionBufferSize || m_strPassword.GetLength() >= kCompositionBufferSize)
        return 1;

    if (!m_pDispatchDriver->CreateDispatch(mediaparser::kProgId)) return 1;

    // A failed advise leaves the capture without events, nothing worse. The
    // connection holds no reference: the client deletes the sink itself.
    AfxConnectionAdvise(m_pDispatchDriver->m_lpDispatch, mediaparser::kEventsIid, m_pEvents->GetIDispatch(FALSE),
                        FALSE, &m_dwAdviseCookie);

    m_pDispatchDriver->SetProperty(mediaparser::kDispMediaUrl, VT_BSTR, static_cast<const char*>(buffer));
    CopyToBuffer(buffer, m_strUserName);
    m_pDispatchDriver->SetProperty(mediaparser::kDispUserName, VT_BSTR, static_cast<const char*>(buffer));
    CopyToBuffer(buffer, m_strPassword);
    m_pDispatchDriver->SetProperty(mediaparser::kDispPassword, VT_BSTR, static_cast<const char*>(buffer));

    try {
        m_pDispatchDriver->InvokeHelper(mediaparser::kDispConnect, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                        VTS_PI4 VTS_PI4 VTS_PVARIANT, &m_lConnectOutput1, &m_lConnectOutput2,
                                        &m_varMediaType);
    } catch (COleDispatchException* e) {
        e->Delete();
        return 1;
    }

    long width = 0;
    long height = 0;
    m_pDispatchDriver->InvokeHelper(mediaparser::kDispPictureSize, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                    VTS_PI4 VTS_PI4, &width, &height);

    // Written before delivery starts and only read by the event threads after.
    m_pEvents->m_nPictureWidth = static_cast<int>(width);
    m_pEvents->m_nPictureHeight = static_cast<int>(height);
    m_pEvents->m_nCameraNumber = m_nCameraNumber;
    m_pEvents->m_nStreamType = m_nStreamType;

    m_bConnected = true;

    WriteMediaTypeFile(static_cast<int>(width), static_cast<int>(height));
    return 0;
}

void CMediaParserClient::WriteMediaTypeFile(int width, int height) {
    // The buffer is borrowed in place and handed back as it was; on an
    // exception the wrapper frees it, which the destructor would do anyway.
    COleSafeArray array;
    array.Attach(m_varMediaType);
    void* data = nullptr;
    COleSafeArrayLock lock(array, &data);
    if (array.GetDim() != 1) AfxThrowInvalidArgException();
    long lower = 0;
    long upper = -1;
    array.GetLBound(1, &lower);
    array.GetUBound(1, &upper);
    // One byte per element, whatever the element type: the media type is a
    // byte array, and the sample file is written the same way.
    const DWORD count = static_cast<DWORD>(upper - lower + 1);
    ConfigurationFileFailure failure;
    m_bMediaTypeFileWritten = WriteConfigurationFile(
        MediaTypeFileName(m_nCameraNumber, width, height, m_nStreamType), data, count, &failure);
    m_bEarlierMediaTypeFileKept = !m_bMediaTypeFileWritten && failure.earlierFileKept;
    lock.Unlock();
    m_varMediaType = array.Detach();
}

int CMediaParserClient::Start() {
    if (!m_pDispatchDriver || !m_pEvents) return 1;

    if (!m_bConnected) {
        if (Connect() > 0) {
            Stop();
            Teardown();
            return 1;
        }
        try {
            m_pDispatchDriver->InvokeHelper(mediaparser::kDispStart, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE);
        } catch (COleDispatchException* e) {
            // The owner's Stop and Teardown end this capture; nothing is torn down here.
            e->Delete();
            return 1;
        }
        return 0;
    }

    try {
        long state = 0;
        m_pDispatchDriver->GetProperty(mediaparser::kDispState, VT_I4, &state);
        if (state & mediaparser::kStateCanStart)
            m_pDispatchDriver->InvokeHelper(mediaparser::kDispStart, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE);
    } catch (COleDispatchException* e) {
        e->Delete();
        return 1;
    }
    return 0;
}

void CMediaParserClient::Stop() {
    if (!m_pDispatchDriver || !m_pEvents) return;
    // Without a component there is nobody to ask or to stop.
    if (!m_pDispatchDriver->m_lpDispatch) return;
    try {
        long state = 0;
        m_pDispatchDriver->GetProperty(mediaparser::kDispState, VT_I4, &state);
        if (state & mediaparser::kStateCanStop)
            m_pDispatchDriver->InvokeHelper(mediaparser::kDispStop, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE);
    } catch (COleDispatchException* e) {
        e->Delete();
    }
}

int CMediaParserClient::Teardown() {
    if (!m_pDispatchDriver || !m_pEvents) return 1;
    // Stopped while the sink is still connected, so that no event is in
    // flight when it is unadvised; released before the sink is deleted.
    Stop();
    ReleaseAll();
    return 0;
}

void CMediaParserClient::ReleaseAll() noexcept {
    if (m_pDispatchDriver && m_pDispatchDriver->m_lpDispatch && m_pEvents) {
        AfxConnectionUnadvise(m_pDispatchDriver->m_lpDispatch, mediaparser::kEventsIid,
                              m_pEvents->GetIDispatch(FALSE), FALSE, m_dwAdviseCookie);
        m_pDispatchDriver->ReleaseDispatch();
    }
    m_bConnected = false;
    delete m_pDispatchDriver;
    // Waits for handlers still running on the component's threads.
    delete m_pEvents;
    m_pDispatchDriver = nullptr;
    m_pEvents = nullptr;
}
