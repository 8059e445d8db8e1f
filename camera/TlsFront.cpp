/*
 * Terminates TLS on accepted sockets so that the rest of the camera reads and writes plaintext.
 * Load has to succeed before Accept, which makes each session from the context that Load stored.
 * Accept handshakes on the calling thread, then hands the session, the client's socket and one end
 * of a socket pair to a detached Pump thread and returns the other end.
 */
#include "camera/TlsFront.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace camera {

namespace {

std::string OpenSslError() {
  char text[256] = "unknown error";
  const unsigned long code = ERR_get_error();
  if (code) ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Until either side closes: records from the client become plaintext for
// the camera, the camera's bytes become records.
void Pump(SSL* ssl, int tlsFd, int plainFd) {
  char buffer[16384];
  bool open = true;
  while (open) {
    // Bytes already decrypted inside OpenSSL do not make the socket readable, so poll is skipped
    // while some are pending; waiting here could stall data that has already arrived.
    if (SSL_pending(ssl) == 0) {
      pollfd fds[2] = {{tlsFd, POLLIN, 0}, {plainFd, POLLIN, 0}};
      if (poll(fds, 2, 1000) < 0) break;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t got = recv(plainFd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        if (SSL_write(ssl, buffer, static_cast<int>(got)) <= 0) break;
      }
      // With nothing from the client, SSL_read would block on the socket and hold up the camera's
      // next reply.
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    }
    const int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got > 0) {
      open = send(plainFd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) == got;
    } else {
      // A read that yielded no plaintext yet is no close; other errors end the loop.
      const int error = SSL_get_error(ssl, got);
      open = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  shutdown(plainFd, SHUT_RDWR);
  close(plainFd);
  close(tlsFd);
}

}  // namespace

TlsFront::~TlsFront() {
  if (context_) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

bool TlsFront::Load(const std::string& certificateFile, const std::string& keyFile, std::string& error) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) {
    error = "TLS: " + OpenSslError();
    return false;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    error = "TLS certificate or key " + certificateFile + ", " + keyFile + ": " + OpenSslError();
    SSL_CTX_free(context);
    return false;
  }
  // Stored only once certificate and key are loaded and match; a failed Load leaves context_ as it
  // was.
  context_ = context;
  return true;
}

// Takes over `fd` on every path: failures close it here, so the caller must not close it after -1.
int TlsFront::Accept(int fd, std::string& protocol, std::string& error) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  if (!ssl) {
    error = OpenSslError();
    close(fd);
    return -1;
  }
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    error = "TLS handshake failed: " + OpenSslError();
    SSL_free(ssl);
    close(fd);
    return -1;
  }
  protocol = SSL_get_version(ssl);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = "socketpair failed";
    SSL_free(ssl);
    close(fd);
    return -1;
  }
  // Owned by the pump from here on: it ends when the camera closes its end
  // or the client goes.
  std::thread(Pump, ssl, fd, pair[0]).detach();
  return pair[1];
}

}  // namespace camera
