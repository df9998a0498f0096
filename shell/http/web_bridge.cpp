#include "shell/http/web_bridge.h"

#include <httplib.h>
#include <sys/random.h>

#include <chrono>
#include <thread>
#include <vector>

#include "frontend/page_assets.h"
#include "shell/call.h"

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

// Serves every connection on a thread of its own: a page call that blocks
// (a dialog, a long parse) never holds up another, and the event streams,
// which stay open, take no worker away from the calls.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  void shutdown() override {}
};

std::string randomToken() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += size_t(n);
  }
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
  uint64_t latest() {
    std::lock_guard lock(mu_);
    return next_ - 1;
  }

  void publish(const std::string& name) {
    {
      std::lock_guard lock(mu_);
      events_.push_back(name);
      ++next_;
      if (events_.size() > kKeptEvents) events_.pop_front();
    }
    cv_.notify_all();
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  // Waits up to `timeout` for events after number `seen`, moves `seen` past
  // those returned. Returns false once the hub is closed.
  bool wait(uint64_t& seen, std::chrono::milliseconds timeout, std::vector<std::string>& out) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || next_ - 1 > seen; });
    if (closed_) return false;
    uint64_t first = next_ - events_.size();  // number of events_.front()
    if (seen + 1 < first) seen = first - 1;   // a slow stream misses the oldest
    for (uint64_t n = seen + 1; n < next_; ++n) out.push_back(events_[size_t(n - first)]);
    seen = next_ - 1;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> events_;  // guarded by mu_; numbers next_-size .. next_-1
  uint64_t next_ = 1;               // guarded by mu_
  bool closed_ = false;             // guarded by mu_
};

struct WebBridge::Impl {
  explicit Impl(vessa::App& a) : app(a) {}

  vessa::App& app;
  httplib::Server server;
  EventHub hub;
  std::atomic<int> streams{0};

  std::mutex geometryMu;
  Size size{460, 680};      // guarded by geometryMu
  Position position{0, 0};  // guarded by geometryMu
};

WebBridge::WebBridge(vessa::App& app) : impl_(std::make_unique<Impl>(app)) {}

WebBridge::~WebBridge() { stop(); }

std::string WebBridge::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string WebBridge::pageUrl() const { return origin() + "/?token=" + token_; }

vessa::Status WebBridge::bind(int port) {
  token_ = randomToken();
  auto& server = impl_->server;
  server.new_task_queue = [] { return new ThreadPerConnection; };
  // An answer goes out in two writes (head, body); with Nagle's algorithm the
  // second waits for the client's delayed acknowledgement, about 40 ms.
  server.set_tcp_nodelay(true);

  // Token and origin checks for the API; the page's own files are public.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/api/", 0) != 0) return httplib::Server::HandlerResponse::Unhandled;
    std::string given;
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0) {
      given = auth.substr(7);
    } else if (req.path == "/api/events") {
      given = req.get_param_value("token");
    }
    bool originOk = !req.has_header("Origin") || req.get_header_value("Origin") == origin();
    if (!originOk || !sameSecret(given, token_)) {
      res.status = 403;
      res.set_content(originOk ? "wrong or missing token\n" : "foreign origin\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post("/api/call", [this](const httplib::Request& req, httplib::Response& res) {
    CallAnswer answer = answerCall(impl_->app, req.body);
    res.status = answer.wellFormed ? 200 : 400;
    res.set_header("Cache-Control", "no-store");
    res.set_content(answer.json, "application/json");
  });

  server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    auto seen = std::make_shared<uint64_t>(impl_->hub.latest());
    auto opened = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seen, opened](size_t, httplib::DataSink& sink) {
          if (!*opened) {
            *opened = true;
            ++impl_->streams;
            const std::string hello = "retry: 1000\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::vector<std::string> events;
          if (!impl_->hub.wait(*seen, kKeepAliveInterval, events)) {
            sink.done();
            return true;
          }
          std::string chunk;
          for (const auto& name : events) chunk += "data: " + name + "\n\n";
          if (chunk.empty()) chunk = ": keep-alive\n\n";
          return sink.write(chunk.data(), chunk.size());
        },
        [this, opened](bool) {
          if (*opened) --impl_->streams;
        });
  });

  server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    const page::Asset* asset = page::findAsset(req.path);
    if (!asset) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    res.set_header("Content-Security-Policy", kContentSecurityPolicy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    res.set_content(asset->bytes.data(), asset->bytes.size(), std::string(asset->mimeType));
  });

  if (port == 0) {
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return vessa::Status::Error("cannot listen on 127.0.0.1");
  } else {
    if (!server.bind_to_port("127.0.0.1", port))
      return vessa::Status::Error("cannot listen on 127.0.0.1:" + std::to_string(port));
    port_ = port;
  }
  return vessa::Status::Ok();
}

bool WebBridge::serve() { return impl_->server.listen_after_bind(); }

void WebBridge::stop() {
  impl_->hub.close();
  impl_->server.stop();
}

int WebBridge::eventStreams() { return impl_->streams.load(); }

void WebBridge::emitEvent(const std::string& name) { impl_->hub.publish(name); }

Size WebBridge::windowSize() {
  std::lock_guard lock(impl_->geometryMu);
  return impl_->size;
}

Position WebBridge::windowPosition() {
  std::lock_guard lock(impl_->geometryMu);
  return impl_->position;
}

void WebBridge::setWindowSize(Size size) {
  std::lock_guard lock(impl_->geometryMu);
  impl_->size = size;
}

void WebBridge::setWindowPosition(Position pos) {
  std::lock_guard lock(impl_->geometryMu);
  impl_->position = pos;
}

vessa::Result<std::string> WebBridge::openFileDialog(const OpenFileOptions&) {
  return vessa::Result<std::string>::Fail(
      vessa::Status::Error("the browser bridge has no file dialog"));
}

void WebBridge::quit() { stop(); }

}  // namespace shell::web
