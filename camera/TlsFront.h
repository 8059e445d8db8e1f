// TLS in front of the camera (--tls-cert, --tls-key): each accepted
// connection is handshaken with OpenSSL, and a pump thread carries its
// plaintext over a socket pair whose other end the camera serves as if it
// were the TCP connection. HTTP, RTSP and the tunnel stay as they are; the
// camera is then one whose web server speaks HTTPS only.
#pragma once

#include <string>

namespace camera {

class TlsFront {
 public:
  TlsFront() = default;
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  bool Load(const std::string& certificateFile, const std::string& keyFile, std::string& error);
  // Handshakes on `fd` (which the pump then owns and closes) and returns
  // the plaintext end of the pair, or -1 with `error` set. The protocol
  // agreed, "TLSv1.3", in `protocol`.
  int Accept(int fd, std::string& protocol, std::string& error);

 private:
  void* context_ = nullptr;  // SSL_CTX
};

}  // namespace camera
