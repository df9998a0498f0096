#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "shell/http/system.h"

namespace shell::web {

vessa::Result<Listener> listenOnLoopback(int port, int backlog) {
  using R = vessa::Result<Listener>;
  // SOCK_CLOEXEC keeps the listening socket from passing into any program the process later starts
  // with exec.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return R::Fail(
        vessa::Status::Error("cannot listen on 127.0.0.1: " + std::string(strerror(errno))));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname overwrites addr with what was actually bound, so asking for port 0 returns the
  // port the kernel chose, for example 0 in, 54321 out.
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return R::Fail(
        vessa::Status::Error(port == 0 ? "cannot listen on 127.0.0.1"
                                       : "cannot listen on 127.0.0.1:" + std::to_string(port)));
  }
  return R::Of(Listener{fd, ntohs(addr.sin_port)});
}

void shutDownSocket(NativeSocket socket) { ::shutdown(socket, SHUT_RDWR); }

void closeSocket(NativeSocket socket) { ::close(socket); }

void randomBytes(unsigned char* bytes, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    // getrandom may return fewer bytes than asked for, or fail with EINTR when a signal arrives;
    // both cases loop and continue from `got`.
    ssize_t n = getrandom(bytes + got, size - got, 0);
    if (n > 0) {
      got += size_t(n);
    } else if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "no random bytes from the system: %s\n", strerror(errno));
      std::abort();
    }
  }
}

void handleStopRequests(std::function<void()> stop) {
  // Blocked here, in the first thread, so every thread made later has them
  // blocked too and only the waiting thread below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A write to a peer that has gone then fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  std::thread([stopSignals, stop = std::move(stop)] {
    int sig = 0;
    // Whichever of the two signals arrives, `stop` runs.
    sigwait(&stopSignals, &sig);
    stop();
  }).detach();
}

}  // namespace shell::web
