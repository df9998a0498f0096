#include "app/app.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/tray_host.h"
#include "app/window_edge.h"
#include "base/files.h"
#include "epub/parse_book.h"
#include "tray/tray.h"

namespace vessa {
namespace {

std::atomic<App*> gCurrent{nullptr};

// The received call the current thread is answering, if any.
thread_local const App::ReceivedCall* tlAnswering = nullptr;

}  // namespace

App* currentApp() { return gCurrent.load(); }
void setCurrentApp(App* app) { gCurrent.store(app); }

App::App(std::string dir) : configDir(std::move(dir)) {}

App::~App() {
  if (trayHost_ != nullptr) trayHost_->detach();
  if (migrationThread_.joinable()) migrationThread_.join();
}

App* NewApp() {
  std::string dir = joinPath(homeDirectory(), kConfigFolderName);
  (void)makeFolders(dir);              // failures surface later, call by call
  App* app = new App(std::move(dir));  // lives until the process ends
  setCurrentApp(app);
  return app;
}

void App::startup(Shell* context) {
  setContext(context);
  startEdgeWatcher(*this);
  migrationThread_ = std::thread([this] { migrateOldBookCache(); });
  setCurrentApp(this);
  trayHost_ = new TrayHost(*this);
  tray::startTrayLoop(*trayHost_);
}

void App::shutdown() { tray::removeTrayIcon(); }

void App::setContext(Shell* context) {
  ctx.store(context);
  ctx.notify_all();
}

Shell& App::waitForContext() {
  ctx.wait(nullptr);
  return *ctx.load();
}

App::ReceivedCall::ReceivedCall(App& app) : app_(&app) { ++app.callsReceived_; }

App::ReceivedCall::ReceivedCall(ReceivedCall&& other) noexcept : app_(other.app_) {
  other.app_ = nullptr;
}

App::ReceivedCall::~ReceivedCall() {
  if (tlAnswering == this) tlAnswering = nullptr;
  if (app_ != nullptr) --app_->callsReceived_;
}

void App::ReceivedCall::answerHere() { tlAnswering = this; }

bool App::waitForReceivedCalls(std::chrono::milliseconds limit) {
  const ReceivedCall* own = tlAnswering;
  int self = own != nullptr && own->app_ == this ? 1 : 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Quit is rare and the wait short: a poll is enough, and it takes no lock
  // that the UI thread (which counts the window's calls in) could meet.
  while (callsReceived_.load() > self) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void App::Quit() {
  Shell& shell = waitForContext();
  // A save the page sent before is not cut off, even one whose text is still
  // arriving; a write never leaves a torn file, but the change in it would be
  // lost. Migration writes, which no call carries, are waited for too.
  auto start = std::chrono::steady_clock::now();
  (void)waitForReceivedCalls(quitWait);
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  (void)waitForWrites(std::max(quitWait - spent, std::chrono::milliseconds(0)));
  shell.quit();
  std::_Exit(0);
}

void App::quitAfterPageSaves() {
  waitForContext().emitEvent("app:quitting");
  // The page's Quit ends the process during this wait.
  std::this_thread::sleep_for(kPageQuitWait);
  Quit();
}

void App::ApplyDisguise(const std::string& mode, const std::string& name,
                        const std::string& iconPath) {
  tray::applyDisguise(mode, name, iconPath);
}

std::string App::ParseBook(const std::string& base64, const std::string& format) {
  return epub::parseBook(base64, format);
}

}  // namespace vessa
