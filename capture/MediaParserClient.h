// The media parser client.
//
// CMediaParserClient   drives the Axis media parser for one capture: creates
//                      it, advises the event sink, sets the media URL and the
//                      credentials, connects, saves the media-type file,
//                      starts and stops delivery, and tears everything down
//
// Operations return 0 for success and 1 for failure. Only automation
// exceptions raised by the component (COleDispatchException) around its
// connect, start and stop are caught; every other framework exception leaves
// the operation to the caller. The client supports one capture: after
// Teardown it is spent and every operation fails or does nothing. Used on the
// thread that constructed it only.
#pragma once

#include "capture/AxisMediaParserEvents.h"
#include "framework/DispatchDriver.h"
#include "framework/Text.h"

#include <oleauto.h>
#include <windows.h>

// Media URL schemes by stream type: 0 MJPEG over HTTP, 1 MPEG4 over RTP.
extern const char* const kMediaUrlSchemes[5];

class CMediaParserClient {
public:
// Construction
    CMediaParserClient();
    CMediaParserClient(const CMediaParserClient&) = delete;
    CMediaParserClient& operator=(const CMediaParserClient&) = delete;
    // Tears down what is left (never throws) and leaves the COM apartment.
    ~CMediaParserClient();

// Attributes
    int m_nPort = 0;
    int m_nStreamType = 0;
    int m_nCameraNumber = 0;
    CString m_strIPAddress;
    CString m_strPassword;
    CString m_strUserName;
    bool m_bConnected = false;                       // Connect reached the picture size
    COleDispatchDriver* m_pDispatchDriver = nullptr; // null once spent
    CAxisMediaParserEvents* m_pEvents = nullptr;     // null once spent
    DWORD m_dwAdviseCookie = 0;
    VARIANT m_varMediaType;                          // what connect returned
    long m_lConnectOutput1 = 0;
    long m_lConnectOutput2 = -1;                     // Connect does nothing while it is 0
    bool m_bMediaTypeFileWritten = false;            // the media-type file was written whole
    bool m_bEarlierMediaTypeFileKept = false;        // not written, and an earlier file of its name is there

    // The composition buffer holds this many bytes, the terminating NUL included.
    static constexpr int kCompositionBufferSize = 260;

// Operations
    void SetIPAddress(CString address) { m_strIPAddress = address; }
    void SetPassword(CString password) { m_strPassword = password; }
    void SetUserName(CString userName) { m_strUserName = userName; }

    int Start();
    void Stop();
    int Teardown();
    int Connect();

// Implementation
private:
    // Composes the media URL into `buffer`; false when the stream type has no
    // URL or the URL does not fit.
    bool ComposeMediaUrl(char (&buffer)[kCompositionBufferSize]) const;
    // Unadvises, releases and deletes whatever is still held. Never throws.
    void ReleaseAll() noexcept;
    void WriteMediaTypeFile(int width, int height);

    HRESULT m_hrComInit;
};
