// CheckFolder.h: the check of the files that operators mailed.
//   CheckFolder   every pair in a folder read back, one line each on the
//                 console, and the report page
//
// Pure C++ (std::filesystem, no Win32); paths and console text are UTF-8
// (the program converts for the Windows console).
#pragma once

#include <ostream>
#include <string>

namespace survey {

// Walks `folderUtf8` and its subfolders, pairs X_MT<t>.bin with X_<t>.bin in
// the same folder, checks each pair (CheckPair) and writes the page at
// `reportPathUtf8`, its links relative to the page's folder. A .bin file
// without its pair, or whose name follows neither pattern, is a row of its
// own. Other files are passed over. Returns 0 when every pair is whole (none
// found included: the console says so), 1 when some are not, 2 when the
// folder cannot be read or the page cannot be written.
int CheckFolder(const std::string& folderUtf8, const std::string& reportPathUtf8, std::ostream& console);

}  // namespace survey
