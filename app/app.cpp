#include "app/app.h"

#include <cstdlib>
#include <thread>

#include "app/stealth.h"
#include "app/tray_host.h"
#include "base/files.h"
#include "epub/parse_book.h"
#include "tray/tray.h"

namespace vessa {
namespace {

std::atomic<App*> gCurrent{nullptr};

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

void App::startup(shell::Shell* context) {
  setContext(context);
  startEdgeWatcher(*this);
  migrationThread_ = std::thread([this] {
    migrateOldBookCache();
    cleanStaleTemporaryFiles();
  });
  setCurrentApp(this);
  trayHost_ = new TrayHost(*this);
  tray::startTrayLoop(*trayHost_);
}

void App::shutdown() { tray::removeTrayIcon(); }

void App::setContext(shell::Shell* context) {
  ctx.store(context);
  ctx.notify_all();
}

shell::Shell& App::waitForContext() {
  ctx.wait(nullptr);
  return *ctx.load();
}

void App::Quit() {
  shell::Shell& shell = waitForContext();
  // A save the page sent just before is not cut off; a write never leaves a
  // torn file, but the change in it would be lost.
  (void)waitForWrites(kQuitWait);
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
