// Wipe.h: copies of credentials overwritten before their memory goes back
// to the heap, where a crash dump or a later allocation would find them.
//   Wipe(std::string&)   every byte zeroed through a volatile pointer (which
//                        the compiler may not drop as a dead store), then cleared
//
// What carries an Authorization header in the RTSP path (the request's
// headers, the built request, the output buffer, the socket work that
// sends it) is wiped once it has gone out.
#pragma once

#include <cstddef>
#include <string>

namespace media {

inline void Wipe(std::string& text) {
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

}  // namespace media
