#include "shell/http/web_bridge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/big_buffer.h"
#include "base/mutex.h"
#include "frontend/page_assets.h"
#include "shell/call.h"
#include "shell/http/system.h"
// After the host's headers: on Windows the server's header brings in the
// system's, whose macros would rename names the host's headers declare.
// clang-format off
#ifdef _WIN32
#include <winsock2.h>  // the server's header needs it first
#endif
#include <microhttpd.h>
// clang-format on

namespace shell::web {
namespace {

// The page may load only its own files and talk only to its own origin.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// How long an idle event stream waits before it sends a keep-alive comment
// (which also finds streams whose browser has gone).
constexpr auto kKeepAliveInterval = std::chrono::seconds(10);

// Host events kept for streams that are between two waits.
constexpr size_t kKeptEvents = 256;

// What the server may hold for one connection: the request's head is read
// into one part of it, the answer's head is built in the rest. Heads longer
// than kMaxHeadBytes are answered 431 by handle(); the server itself refuses
// those that do not fit at all.
constexpr size_t kConnectionMemoryBytes = 4 * kMaxHeadBytes;

// Connections waiting to be accepted; a burst of page calls (or of clients)
// must not be turned away with resets.
constexpr int kListenBacklog = 1024;

std::string randomToken() {
  unsigned char bytes[32];
  randomBytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares in time independent of where the texts differ.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= (unsigned char)(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// The host's events, numbered, for the event streams to pick up.
class EventHub {
 public:
  uint64_t latest() EXCLUDES(mu_) {
    vessa::MutexLock lock(mu_);
    return next_ - 1;
  }

  void publish(const std::string& name) EXCLUDES(mu_) {
    {
      vessa::MutexLock lock(mu_);
      events_.push_back(name);
      ++next_;
      if (events_.size() > kKeptEvents) events_.pop_front();
    }
    cv_.notify_all();
  }

  void close() EXCLUDES(mu_) {
    {
      vessa::MutexLock lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  // Waits up to `timeout` for events after number `seen`, moves `seen` past
  // those returned. Returns false once the hub is closed.
  bool wait(uint64_t& seen, std::chrono::milliseconds timeout, std::vector<std::string>& out)
      EXCLUDES(mu_) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    vessa::MutexLock lock(mu_);
    while (!closed_ && next_ - 1 <= seen) {
      if (cv_.wait_until(mu_, deadline) == std::cv_status::timeout) break;
    }
    if (closed_) return false;
    uint64_t first = next_ - events_.size();  // number of events_.front()
    if (seen + 1 < first) seen = first - 1;   // a slow stream misses the oldest
    for (uint64_t n = seen + 1; n < next_; ++n) out.push_back(events_[size_t(n - first)]);
    seen = next_ - 1;
    return true;
  }

 private:
  vessa::Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::string> events_ GUARDED_BY(mu_);  // numbers next_-size .. next_-1
  uint64_t next_ GUARDED_BY(mu_) = 1;
  bool closed_ GUARDED_BY(mu_) = false;
};

struct WebBridge::Impl {
  explicit Impl(vessa::App& a) : app(a) {}

  vessa::App& app;
  std::optional<NativeSocket> listening;  // bound, not yet handed to the server
  MHD_Daemon* daemon = nullptr;
  EventHub hub;
  std::atomic<int> streams{0};

  vessa::Mutex stopMu;
  std::condition_variable_any stopCv;
  bool stopped GUARDED_BY(stopMu) = false;

  vessa::Mutex geometryMu;
  vessa::Shell::Size size GUARDED_BY(geometryMu){460, 680};
  vessa::Shell::Position position GUARDED_BY(geometryMu){0, 0};

  std::string origin;
  std::string token;

  // Every open connection, for the cap and the head deadline.
  struct Connection {
    MHD_socket socket = MHD_INVALID_SOCKET;
    // Its arrival, or the end of its last request: a stranger's next head
    // must be in within kHeadSeconds of it.
    std::chrono::steady_clock::time_point since;
    bool trusted = false;  // has made a request with the run's token
    bool cut = false;      // shut down by the bridge, closing
  };
  vessa::Mutex connectionsMu;
  std::condition_variable_any connectionsCv;  // only for the watcher's pauses
  std::map<MHD_Connection*, Connection> connections GUARDED_BY(connectionsMu);
  unsigned cutCount GUARDED_BY(connectionsMu) = 0;
  uint64_t cutTotal GUARDED_BY(connectionsMu) = 0;  // every cut since the start

  // Shuts the connection's socket down: its thread finds it closed and ends
  // it. The socket is still open: it is closed only after the connection's
  // end has been reported, which takes connectionsMu.
  // The connection's entry, made here if the server has not reported the
  // connection yet: its thread may read and hand over a request before the
  // server's own thread reports that the connection started.
  Connection& entryLocked(MHD_Connection* c) REQUIRES(connectionsMu) {
    auto [it, made] = connections.try_emplace(c);
    if (made) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      it->second.socket = info ? info->connect_fd : MHD_INVALID_SOCKET;
      it->second.since = std::chrono::steady_clock::now();
    }
    return it->second;
  }

  void cutLocked(Connection& conn) REQUIRES(connectionsMu) {
    if (conn.cut) return;
    conn.cut = true;
    ++cutCount;
    ++cutTotal;
    if (conn.socket != MHD_INVALID_SOCKET) shutDownSocket(NativeSocket(conn.socket));
  }
};

namespace {

// What one request is, kept between the handler's calls for it.
struct Exchange {
  bool refused = false;  // an answer is queued; the rest of the body is dropped
  // The body passed kMaxCallBytes on its way in: the rest is dropped and the
  // answer, 413, is given at its end (the server sends nothing queued while
  // a body is still arriving; a call that announced its size was answered
  // on its head).
  bool tooLarge = false;
  std::string body;  // a call's body as it arrives
  // A call whose head passed the checks, from then until its answer: Quit
  // waits for it.
  std::optional<vessa::App::ReceivedCall> received;
};

// One event stream's state, owned by its response.
struct Stream {
  WebBridge::Impl* impl;
  uint64_t seen;
  bool opened = false;
  std::string pending;  // text not yet handed to the connection
};

MHD_Result answer(MHD_Connection* c, unsigned status, std::string text, const char* type) {
  auto* owned = new std::string(std::move(text));
  MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
      owned->size(), owned->data(),
      [](void* p) {
        auto* text = static_cast<std::string*>(p);
        size_t size = text->size();
        delete text;
        vessa::giveBackAfterFreeing(size);
      },
      owned);
  if (!r) {
    delete owned;
    return MHD_NO;
  }
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  // A connection kept open holds on to its last answer until its next call;
  // a large one is let go at once instead, and the next call opens another.
  if (owned->size() >= (size_t(1) << 20)) {
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  }
  MHD_Result ok = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Result plain(MHD_Connection* c, unsigned status, const char* text) {
  return answer(c, status, text, "text/plain");
}

const char* header(MHD_Connection* c, const char* name) {
  return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
}

ssize_t readStream(void* cls, uint64_t, char* buf, size_t max) {
  auto* s = static_cast<Stream*>(cls);
  if (!s->opened) {
    s->opened = true;
    ++s->impl->streams;
    s->pending = "retry: 1000\n\n";
  }
  if (s->pending.empty()) {
    std::vector<std::string> events;
    if (!s->impl->hub.wait(s->seen, kKeepAliveInterval, events))
      return MHD_CONTENT_READER_END_OF_STREAM;
    for (const auto& name : events) s->pending += "data: " + name + "\n\n";
    if (s->pending.empty()) s->pending = ": keep-alive\n\n";
  }
  size_t n = std::min(max, s->pending.size());
  std::memcpy(buf, s->pending.data(), n);
  s->pending.erase(0, n);
  return ssize_t(n);
}

void freeStream(void* cls) {
  auto* s = static_cast<Stream*>(cls);
  if (s->opened) --s->impl->streams;
  delete s;
}

MHD_Result serveEvents(WebBridge::Impl& impl, MHD_Connection* c) {
  auto* s = new Stream{&impl, impl.hub.latest(), false, {}};
  MHD_Response* r =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, readStream, s, freeStream);
  if (!r) {
    delete s;
    return MHD_NO;
  }
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Result serveAsset(MHD_Connection* c, const char* url) {
  const page::Asset* asset = page::findAsset(url);
  if (!asset) return plain(c, MHD_HTTP_NOT_FOUND, "not found\n");
  // The bytes live as long as the process.
  MHD_Response* r = MHD_create_response_from_buffer(
      asset->bytes.size(), const_cast<char*>(reinterpret_cast<const char*>(asset->bytes.data())),
      MHD_RESPMEM_PERSISTENT);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(asset->mimeType).c_str());
  MHD_add_response_header(r, "Content-Security-Policy", kContentSecurityPolicy);
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ok;
}

// Token and origin checks for the API, on the request's head alone.
const char* refusal(const WebBridge::Impl& impl, MHD_Connection* c, std::string_view url) {
  const char* origin = header(c, "Origin");
  if (origin && impl.origin != origin) return "foreign origin\n";
  std::string given;
  const char* auth = header(c, MHD_HTTP_HEADER_AUTHORIZATION);
  if (auth && std::strncmp(auth, "Bearer ", 7) == 0) {
    given = auth + 7;
  } else if (url == "/api/events") {
    const char* q = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "token");
    given = q ? q : "";
  }
  return sameSecret(given, impl.token) ? nullptr : "wrong or missing token\n";
}

// The size of a request's line and head as received, near enough: the
// server hands over the parts, not the text.
size_t headBytes(MHD_Connection* c, const char* url, const char* method, size_t* lineBytes) {
  size_t total = 0;
  MHD_get_connection_values(
      c, MHD_GET_ARGUMENT_KIND,
      [](void* cls, MHD_ValueKind, const char* key, const char* value) {
        *static_cast<size_t*>(cls) += std::strlen(key) + (value ? std::strlen(value) + 1 : 0) + 1;
        return MHD_YES;
      },
      &total);
  *lineBytes = total + std::strlen(method) + std::strlen(url) + sizeof " HTTP/1.1\r\n";
  total = *lineBytes;
  MHD_get_connection_values(
      c, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, const char* value) {
        *static_cast<size_t*>(cls) += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;
        return MHD_YES;
      },
      &total);
  return total + 2;
}

// The server counts a connection idle from the last byte it moved, and
// checks that after each of our handler's turns: a turn that took long (a
// large body's room growing, a book parsed on a busy machine) had the
// connection closed unanswered, though the peer was waiting on us. A turn that
// worked on a call starts the idle clock again: only the peer's silence counts.
// Setting a timeout starts the clock again only where none was set, so it is
// cleared first.
void restartIdleClock(MHD_Connection* c) {
  MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
  MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, kIdleSeconds);
}

MHD_Result handle(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char* upload, size_t* uploadSize, void** state) {
  auto& impl = *static_cast<WebBridge::Impl*>(cls);
  std::string_view path = url;
  bool isPost = std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
  bool isGet = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 ||
               std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;

  auto* ex = static_cast<Exchange*>(*state);
  if (!ex) {
    // First call: only the request's head has been read.
    ex = new Exchange;
    *state = ex;
    // The server reads heads up to half its per-connection memory; the rest
    // of that memory is the room to answer even the longest one.
    size_t lineBytes = 0;
    if (headBytes(c, url, method, &lineBytes) > kMaxHeadBytes) {
      ex->refused = true;
      return lineBytes > kMaxHeadBytes
                 ? plain(c, MHD_HTTP_URI_TOO_LONG, "request line too long\n")
                 : plain(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "request head too large\n");
    }
    if (path.rfind("/api/", 0) != 0)
      return isGet ? serveAsset(c, url) : plain(c, MHD_HTTP_NOT_FOUND, "not found\n");
    if (const char* why = refusal(impl, c, path)) {
      ex->refused = true;
      return plain(c, MHD_HTTP_FORBIDDEN, why);
    }
    {
      vessa::MutexLock lock(impl.connectionsMu);
      impl.entryLocked(c).trusted = true;
    }
    if (path == "/api/events" && isGet) return serveEvents(impl, c);
    if (path != "/api/call" || !isPost) return plain(c, MHD_HTTP_NOT_FOUND, "not found\n");
    if (const char* length = header(c, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
      uint64_t announced = std::strtoull(length, nullptr, 10);
      if (announced > kMaxCallBytes) {
        ex->refused = true;
        return plain(c, MHD_HTTP_CONTENT_TOO_LARGE, "call too large\n");
      }
      ex->body.reserve(size_t(announced));  // a book arrives in many small pieces
    }
    ex->received.emplace(impl.app);
    return MHD_YES;
  }

  if (*uploadSize > 0) {
    if (!ex->refused && ex->body.size() + *uploadSize > kMaxCallBytes) {
      ex->refused = true;
      ex->tooLarge = true;
      ex->body = std::string();
      ex->received.reset();
    }
    if (!ex->refused) {
      // A body without a length grows as it comes, doubling its room, but
      // never past the limit: a body just under it would otherwise move
      // half a gigabyte into a gigabyte of fresh room, long enough on a
      // busy machine for the connection's idle timeout to close it unanswered.
      size_t needed = ex->body.size() + *uploadSize;
      if (needed > ex->body.capacity())
        ex->body.reserve(
            std::min<size_t>(kMaxCallBytes, std::max(needed, 2 * ex->body.capacity())));
      ex->body.append(upload, *uploadSize);
      restartIdleClock(c);
    }
    *uploadSize = 0;
    return MHD_YES;
  }
  if (ex->tooLarge) return plain(c, MHD_HTTP_CONTENT_TOO_LARGE, "call too large\n");
  if (ex->refused) return MHD_YES;

  // The whole body is in.
  if (ex->received) ex->received->answerHere();
  CallAnswer call = answerCall(impl.app, ex->body);
  ex->received.reset();
  ex->body = std::string();
  restartIdleClock(c);
  return answer(c, call.wellFormed ? MHD_HTTP_OK : MHD_HTTP_BAD_REQUEST, std::move(call.json),
                "application/json");
}

void completed(void* cls, MHD_Connection* c, void** state, MHD_RequestTerminationCode) {
  delete static_cast<Exchange*>(*state);
  *state = nullptr;
  auto& impl = *static_cast<WebBridge::Impl*>(cls);
  vessa::MutexLock lock(impl.connectionsMu);
  if (auto it = impl.connections.find(c); it != impl.connections.end())
    it->second.since = std::chrono::steady_clock::now();
}

void connectionChanged(void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
  auto& impl = *static_cast<WebBridge::Impl*>(cls);
  vessa::MutexLock lock(impl.connectionsMu);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    (void)impl.entryLocked(c);
  } else if (auto it = impl.connections.find(c); it != impl.connections.end()) {
    if (it->second.cut) --impl.cutCount;
    impl.connections.erase(it);
  }
}

// A new connection: admitted while under the cap; over it, it takes the place
// of the stranger that has waited longest, or is closed at once.
MHD_Result admit(void* cls, const sockaddr*, socklen_t) {
  auto& impl = *static_cast<WebBridge::Impl*>(cls);
  vessa::MutexLock lock(impl.connectionsMu);
  if (impl.connections.size() - impl.cutCount < kMaxConnections) return MHD_YES;
  WebBridge::Impl::Connection* oldest = nullptr;
  for (auto& [c, conn] : impl.connections) {
    if (conn.trusted || conn.cut) continue;
    if (!oldest || conn.since < oldest->since) oldest = &conn;
  }
  if (!oldest) return MHD_NO;
  impl.cutLocked(*oldest);
  return MHD_YES;
}

// Cuts strangers whose head has taken longer than kHeadSeconds.
void watchHeads(WebBridge::Impl& impl) {
  vessa::MutexLock lock(impl.connectionsMu);
  for (;;) {
    auto late = std::chrono::steady_clock::now() - std::chrono::seconds(kHeadSeconds);
    for (auto& [c, conn] : impl.connections)
      if (!conn.trusted && conn.since < late) impl.cutLocked(conn);
    impl.connectionsCv.wait_for(impl.connectionsMu, std::chrono::milliseconds(250));
  }
}

}  // namespace

WebBridge::WebBridge(vessa::App& app) : impl_(std::make_unique<Impl>(app)) {}

WebBridge::~WebBridge() {
  stop();
  // A daemon still holds connection threads that use Impl: it is left to the
  // process's end rather than torn down under them.
  if (impl_->daemon) (void)impl_.release();
  if (impl_ && impl_->listening) closeSocket(*impl_->listening);
}

std::string WebBridge::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string WebBridge::pageUrl() const { return origin() + "/?token=" + token_; }

vessa::Status WebBridge::bind(int port) {
  token_ = randomToken();
  vessa::Result<Listener> listener = listenOnLoopback(port, kListenBacklog);
  if (!listener.ok()) return listener.status;
  impl_->listening = listener.value.socket;
  port_ = listener.value.port;
  impl_->origin = origin();
  impl_->token = token_;
  return vessa::Status::Ok();
}

bool WebBridge::serve() {
  Impl& impl = *impl_;
  if (!impl.listening) return false;
  {
    vessa::MutexLock lock(impl.stopMu);
    if (impl.stopped) return true;
  }
  // The server's own cap is above ours: connections it has not yet closed
  // after we cut them still count there, and over its cap it would leave new
  // ones waiting unaccepted rather than let admit() decide.
  impl.daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC, 0, &admit,
      &impl, &handle, &impl, MHD_OPTION_LISTEN_SOCKET, MHD_socket(*impl.listening),
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections * 4, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      kConnectionMemoryBytes, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_NOTIFY_COMPLETED, &completed, &impl, MHD_OPTION_NOTIFY_CONNECTION,
      &connectionChanged, &impl, MHD_OPTION_END);
  if (!impl.daemon) return false;
  std::thread(watchHeads, std::ref(impl)).detach();  // ends with the process, as connections do
  impl.listening.reset();                            // the daemon's now
  vessa::MutexLock lock(impl.stopMu);
  while (!impl.stopped) impl.stopCv.wait(impl.stopMu);
  // Stop accepting; calls in progress run on until the process ends.
  MHD_socket listening = MHD_quiesce_daemon(impl.daemon);
  if (listening != MHD_INVALID_SOCKET) closeSocket(NativeSocket(listening));
  return true;
}

void WebBridge::stop() {
  impl_->hub.close();
  {
    vessa::MutexLock lock(impl_->stopMu);
    impl_->stopped = true;
  }
  impl_->stopCv.notify_all();
}

int WebBridge::eventStreams() { return impl_->streams.load(); }

int WebBridge::connections() {
  vessa::MutexLock lock(impl_->connectionsMu);
  return int(impl_->connections.size());
}

int WebBridge::cutConnections() {
  vessa::MutexLock lock(impl_->connectionsMu);
  return int(impl_->cutTotal);
}

void WebBridge::emitEvent(const std::string& name) { impl_->hub.publish(name); }

WebBridge::Size WebBridge::windowSize() {
  vessa::MutexLock lock(impl_->geometryMu);
  return impl_->size;
}

WebBridge::Position WebBridge::windowPosition() {
  vessa::MutexLock lock(impl_->geometryMu);
  return impl_->position;
}

void WebBridge::setWindowSize(Size size) {
  vessa::MutexLock lock(impl_->geometryMu);
  impl_->size = size;
}

void WebBridge::setWindowPosition(Position pos) {
  vessa::MutexLock lock(impl_->geometryMu);
  impl_->position = pos;
}

vessa::Result<std::string> WebBridge::openFileDialog(const OpenFileOptions&) {
  return vessa::Result<std::string>::Fail(
      vessa::Status::Error("the browser bridge has no file dialog"));
}

void WebBridge::quit() { stop(); }

}  // namespace shell::web
