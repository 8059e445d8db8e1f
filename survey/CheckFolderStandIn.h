// TEMPORARY: CheckFolder's declaration until survey/CheckFolder.h is merged.
#pragma once

#include <ostream>
#include <string>

namespace survey {
int CheckFolder(const std::string& folderUtf8, const std::string& reportPathUtf8, std::ostream& console);
}
