// The configuration files: the media-type file and the sample file of one
// camera, stream type and picture size, written in the current working
// directory.
//
// MediaTypeFileName        "<camera>_<width><height>_MT<stream type>.bin"
// SampleFileName           "<camera>_<width><height>_<stream type>.bin"
// WriteConfigurationFile   one create (no sharing), one write, one close
// ConfigurationFileFailure why a write did not happen, as its caller reports it
#pragma once

#include "framework/Text.h"

#include <windows.h>

// The formats are also spelled by the results dialog, which names both files.
inline constexpr char kMediaTypeFileFormat[] = "%d_%d%d_MT%d.bin";
inline constexpr char kSampleFileFormat[] = "%d_%d%d_%d.bin";

CString MediaTypeFileName(int camera, int width, int height, int streamType);
CString SampleFileName(int camera, int width, int height, int streamType);

struct ConfigurationFileFailure {
    // Another writer of this process has that file open right now: it reports
    // for the file, and this call changed nothing. Every other failure is the
    // caller's to report, another program's handle on the file included.
    bool busyHere = false;
    // The create was refused and a file of that name is still there, as it
    // was before the call: an earlier file, not this call's data.
    bool earlierFileKept = false;
};

// Replaces the file `name` with exactly `count` bytes from `data`. Returns true
// only when the file was created, the whole buffer written and the file closed.
// On false, GetLastError() tells why (ERROR_SHARING_VIOLATION: somebody holds a
// file of that name open, and it was left alone) and `failure`, when given,
// says whose the refusal was and what stayed; a file that this call created
// but could not write whole has been removed again.
bool WriteConfigurationFile(const CString& name, const void* data, DWORD count,
                            ConfigurationFileFailure* failure = nullptr);
