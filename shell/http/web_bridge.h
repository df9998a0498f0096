// The loopback browser bridge: serves the embedded page and the host's bound
// methods over HTTP on 127.0.0.1, so the page runs in an ordinary browser.
//
//   GET  /, /index.html, /assets/...   the embedded page (no token needed)
//   POST /api/call                      {"method": NAME, "args": [...]} ->
//                                       200 {"result": VALUE} | {} | {"error": TEXT}
//   GET  /api/events                    server-sent events; each event's data
//                                       is the host event's name
//
// Both /api routes need the run's token, as "Authorization: Bearer TOKEN" or
// (events only, since EventSource cannot set headers) as the `token` query
// parameter; a missing or wrong token gets 403, and so does any request whose
// Origin header is not the bridge's own origin.
//
// Window operations act on no real window: size and position are remembered
// values, the open-file dialog is not available.
//
// Limits, checked on the request's head before its body is read: request
// line and headers together at most kMaxHeadBytes (else 414 or 431), a call
// body at most kMaxCallBytes (else 413; the largest legitimate call is a
// book as Base64), at most kMaxConnections connections at once, and an idle
// connection closes after kIdleSeconds in which its peer sent nothing and no
// call of its was in our hands. A body sent without a length
// (chunked) is held to kMaxCallBytes as it arrives: past it the rest is read
// and dropped, and the answer at its end is 413. A connection that has not
// made a call with the run's token (a stranger) has kHeadSeconds for each
// request's head, from its arrival or the end of its last request, however
// slowly it sends; a new connection over the cap takes the place of the
// oldest stranger, or is closed on arrival when every connection has made a
// call. So no number of slow clients without the token keeps the page out.
// Answers are never compressed: on loopback that only costs time.
//
// Threads: every connection is served on a thread of its own, so each page
// call runs on a worker of its own. The Shell operations may be called from
// any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "app/shell.h"
#include "base/status.h"

namespace vessa {
class App;
}

namespace shell::web {

inline constexpr size_t kMaxHeadBytes = 64 * 1024;
inline constexpr uint64_t kMaxCallBytes = 512ull << 20;
inline constexpr unsigned kMaxConnections = 128;
inline constexpr unsigned kIdleSeconds = 15;
inline constexpr unsigned kHeadSeconds = 10;

class WebBridge : public vessa::Shell {
 public:
  explicit WebBridge(vessa::App& app);
  ~WebBridge() override;

  // Binds 127.0.0.1:`port` (0: any free port) and makes the run's token.
  vessa::Status bind(int port);

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // The address to open: origin + "/?token=" + token.
  std::string pageUrl() const;

  // Serves until stop(); returns false when serving failed. Connection
  // threads may still be running when it returns: the process is expected
  // to end soon after.
  bool serve();
  // Ends serve() and every event stream and stops accepting connections; does
  // not wait for calls in progress. Any thread.
  void stop();

  // Event streams currently open.
  int eventStreams();

  // Connections open at the moment (cut ones included until they close).
  int connections();
  // Connections the bridge has cut since it started (slow heads, and the
  // strangers that made room over the cap).
  int cutConnections();

  // --- Shell ----------------------------------------------------------------
  void emitEvent(const std::string& name) override;
  Size windowSize() override;
  Position windowPosition() override;
  void setWindowSize(Size size) override;
  void setWindowPosition(Position pos) override;
  vessa::Result<std::string> openFileDialog(const OpenFileOptions& options) override;
  void quit() override;

  struct Impl;  // the server's state; opaque

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string token_;
};

}  // namespace shell::web
