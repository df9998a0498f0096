// What the loopback bridge asks of the operating system: a listening socket on
// 127.0.0.1, a way to cut one connection's socket, random bytes for the run's
// token, and word of a request from outside to end the run. One file per
// system, chosen by the build: system_posix.cpp, system_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/status.h"

namespace shell::web {

// The server library's socket type on each system.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

struct Listener {
  NativeSocket socket{};
  int port = 0;  // the port bound, the chosen one when 0 was asked for
};

// A socket bound to 127.0.0.1:`port` (0: any free port) and listening, with
// `backlog` connections waiting to be accepted. Fails with the reason when
// the address cannot be had (the port taken, no sockets).
vessa::Result<Listener> listenOnLoopback(int port, int backlog);

// Shuts both directions of a connected socket, so that the thread reading
// it finds it closed. The socket stays open until closeSocket().
void shutDownSocket(NativeSocket socket);
void closeSocket(NativeSocket socket);

// Fills `bytes` from the system's cryptographic random source. Stops the
// process when the system cannot give them: a token made of anything less
// would let other local users in.
void randomBytes(unsigned char* bytes, std::size_t size);

// Runs `stop` on a thread of its own when the process is asked from outside
// to end (POSIX: SIGINT or SIGTERM; Windows: Ctrl+C, Ctrl+Break, the console
// closed, the user logging off, the system shutting down). `stop` ends the
// process and does not return. Also keeps a peer that goes away in the middle
// of an answer from ending the process (POSIX: SIGPIPE ignored). Called once,
// before the process starts any other thread.
void handleStopRequests(std::function<void()> stop);

}  // namespace shell::web
