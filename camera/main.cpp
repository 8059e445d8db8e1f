// lvp-camera: a simulated network camera on loopback, serving MJPEG over HTTP
// and MPEG-4 over RTSP/RTP on one port, with scriptable faults for tests.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "camera/Media.h"
#include "camera/Options.h"
#include "camera/Server.h"

int main(int argc, char** argv) {
  // Help is looked for before the options are parsed, so it wins even beside an invalid option.
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(camera::Usage().c_str(), stdout);
      return 0;
    }
  }
  camera::Options options;
  std::string error = camera::ParseOptions(argc, argv, options);
  if (!error.empty()) {
    fprintf(stderr, "lvp-camera: %s\n", error.c_str());
    // Bad options exit with 2, failures to load media or to listen with 1.
    return 2;
  }
  camera::Media media;
  error = camera::LoadMedia(options, media);
  if (!error.empty()) {
    fprintf(stderr, "lvp-camera: %s\n", error.c_str());
    return 1;
  }

  // Signals are taken by sigtimedwait below, never by a serving thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // New threads inherit this mask, so it must be set before the acceptor starts; an unblocked
  // SIGTERM would end the process without reaching Stop.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A write to a connection the client has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  camera::Server server(options, media);
  if (!server.Listen(error)) {
    fprintf(stderr, "lvp-camera: %s\n", error.c_str());
    return 1;
  }
  printf("listening %s %d\n", server.BoundAddress().c_str(), server.BoundPort());
  // Stdout is fully buffered when it is a pipe, so without the flush a waiting reader would not
  // see the port.
  fflush(stdout);
  server.Log("%dx%d at %d/s, intra period %d, %zu JPEGs, %zu MPEG-4 pictures, auth %s, stops within %d s",
             options.width, options.height, options.fps, options.intraPeriod, media.jpegs.size(),
             media.mpeg4Pictures.size(),
             options.auth == camera::AuthMode::None      ? "none"
             : options.auth == camera::AuthMode::Basic   ? "basic"
             : options.auth == camera::AuthMode::Digest  ? "digest"
                                                         : "basic+digest",
             options.maxSeconds);

  // Run accepts until Stop, so it gets its own thread and leaves this one to wait for a signal or
  // the time limit.
  std::thread acceptor(&camera::Server::Run, &server);
  timespec limit{options.maxSeconds, 0};
  int signal = sigtimedwait(&stopSignals, nullptr, &limit);
  while (signal < 0 && errno == EINTR) signal = sigtimedwait(&stopSignals, nullptr, &limit);
  // Either format takes one int: SIGTERM logs "stopping on signal 15", a limit of 60 running out
  // logs "stopping after 60 s".
  server.Log(signal > 0 ? "stopping on signal %d" : "stopping after %d s", signal > 0 ? signal : options.maxSeconds);
  // Stop comes before join because Run returns only then, and the join must finish before `server`
  // is destroyed.
  server.Stop();
  acceptor.join();
  return 0;
}
