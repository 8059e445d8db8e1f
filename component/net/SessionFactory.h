// The session for a media URL: MJPEG over HTTP, or RTSP over UDP, TCP, the
// HTTP tunnel or multicast, by scheme. Apart from Session.h, whose interface
// the sessions implement, so that a session's header does not bring in every
// other session.
#pragma once

#include "component/net/Session.h"

#include <memory>
#include <string>

namespace net {

// Throws StreamError: kErrBadUrl for a URL that does not parse, kErrUnsupported
// for a scheme we do not stream.
std::unique_ptr<StreamSession> CreateSession(const std::string& url, const std::string& user, const std::string& password);

}  // namespace net
