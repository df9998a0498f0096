// The host object. One App exists per process; its exported methods below are
// the bound methods, the only way the page reaches the host (see
// bound_methods.h for how a page call is dispatched to them).
//
// Threads: each bound method runs on a worker thread of its own, several at
// once. `configDir` is fixed before any thread exists; `ctx` is written once
// by startup(). Methods that need the shell wait for startup() first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/boss_key.h"
#include "app/boss_mouse.h"
#include "app/shell.h"
#include "app/window_state.h"
#include "base/mutex.h"
#include "base/status.h"

namespace tray {
class Host;
}

namespace vessa {

class TrayHost;

using FileInfo = std::map<std::string, std::string>;

class App {
 public:
  explicit App(std::string configDir);
  // The process's App is never destroyed; a test's App waits here for the
  // start-up migration it started.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Fields, in the order the design gives them.
  std::atomic<Shell*> ctx{nullptr};
  const std::string configDir;

  // Hooks called by the shell (not bound).
  void startup(Shell* context);
  void shutdown();

  // Stores the shell's context and wakes the calls waiting for it; the first
  // step of startup().
  void setContext(Shell* context);

  // The shell's context, waiting until startup() has stored it.
  Shell& waitForContext();

  // --- Bound methods (24) ---------------------------------------------------
  // Disguise: forwarded to the tray.
  void ApplyDisguise(const std::string& mode, const std::string& name, const std::string& iconPath);
  Result<std::string> SaveDisguiseIcon(const std::string& base64);

  // Window control and stealth (app/ window and boss-key files).
  void CollapseToEdge(const std::string& edge) EXCLUDES(winState.mu);
  void MinimiseWindow() EXCLUDES(winState.mu);
  void RestoreFromEdge() EXCLUDES(winState.mu);
  void SetAlwaysOnTop(bool on) EXCLUDES(winState.mu);
  Status SetBossKey(bool enabled, const std::string& chord) EXCLUDES(bossKey.mu);
  Status SetBossKeyMouse(bool enabled) EXCLUDES(mouseBoss.mu);
  void SetUiOverlayOpen(bool open) EXCLUDES(winState.mu);
  void SnapNow() EXCLUDES(winState.mu);
  void StartDrag();
  void ToggleHide() EXCLUDES(winState.mu);

  // Data store (datastore.cpp).
  Status SaveSettings(const std::string& text);
  Result<std::string> LoadSettings();
  Status SaveBookshelf(const std::string& text);
  Result<std::string> LoadBookshelf();
  Status SaveBookCache(const std::string& bookId, const std::string& entry);
  Result<std::string> LoadBookCache(const std::string& bookId);
  Status RemoveBookCache(const std::string& bookId);
  Result<std::optional<FileInfo>> OpenBookFile();
  // Font files the page added, kept out of the settings (which name them):
  // one file each in the fonts folder, written once; loaded as Base64.
  Status SaveFont(const std::string& fileName, const std::string& base64);
  Result<std::string> LoadFont(const std::string& fileName);

  // EPUB import (epub/).
  std::string ParseBook(const std::string& base64, const std::string& format);

  // Ends the process with status 0 after asking the shell to quit. Every
  // call the host has received (see ReceivedCall), and every data-store write
  // under way, is first given up to `quitWait` in all to finish.
  [[noreturn]] void Quit();
  static constexpr std::chrono::milliseconds kQuitWait{10000};
  std::chrono::milliseconds quitWait = kQuitWait;  // shorter in tests

  // A page call the host has received: counted from the moment its request
  // began to arrive (or was handed over whole) until its answer is ready, so
  // that Quit lets it finish whatever thread or bridge it came by. Made by
  // the bridges on any thread, the UI thread included: it never waits.
  class ReceivedCall {
   public:
    explicit ReceivedCall(App& app);
    ~ReceivedCall();
    ReceivedCall(ReceivedCall&& other) noexcept;
    ReceivedCall(const ReceivedCall&) = delete;
    ReceivedCall& operator=(const ReceivedCall&) = delete;
    ReceivedCall& operator=(ReceivedCall&&) = delete;

    // Marks the calling thread as the one answering this call, so that a
    // Quit this call makes does not wait for the call itself.
    void answerHere();

   private:
    friend class App;
    App* app_;
  };

  // Calls received and not yet answered.
  int callsReceived() const { return callsReceived_.load(); }

  // The tray's exit item: asks the page, with the event "app:quitting", to
  // save what is pending and call Quit; quits itself when the page has not
  // done so within kPageQuitWait (a page that is gone, or hangs).
  [[noreturn]] void quitAfterPageSaves();
  static constexpr std::chrono::milliseconds kPageQuitWait{900};

  // --- Internal -------------------------------------------------------------
  // Cuts the old single-file book cache into one file per book. Runs at most
  // once per process; a caller that arrives while it runs waits for it.
  void migrateOldBookCache();
  // Runs first in every migrateOldBookCache() call, on the caller's thread,
  // when set: tests learn there that a caller has come to run the migration
  // or wait for it. Set before any thread calls; unset in the reader.
  std::function<void()> beforeMigration;

  // Deletes what writes cut short by a crash or a kill left behind in the
  // config folder and the cache folder: every temporary file there. Called
  // once the instance lock is taken and before any write of this process
  // (one instance runs per config folder, so each one found is stale).
  void cleanStaleTemporaryFiles();

  // Waits until no data-store write is in progress, at most `limit`; true
  // when none is left.
  bool waitForWrites(std::chrono::milliseconds limit) EXCLUDES(writesMu_);

  // Waits until every received call but the one this thread answers has its
  // answer, at most `limit`; true when none is left.
  bool waitForReceivedCalls(std::chrono::milliseconds limit);

 private:
  // Counts one data-store write for as long as it lives.
  class WriteInProgress {
   public:
    explicit WriteInProgress(App& app);
    ~WriteInProgress();

   private:
    App& app_;
  };

  void runMigration();
  std::string cacheFolder() const;

  std::atomic<int> callsReceived_{0};

  Mutex writesMu_;  // the data store's write count
  std::condition_variable_any writesDone_;
  int writesInProgress_ GUARDED_BY(writesMu_) = 0;

  // Made by startup() and never freed: the tray thread may still ask it
  // something after a test's App is gone, and then finds it detached.
  TrayHost* trayHost_ = nullptr;
  std::once_flag migrationOnce_;
  std::thread migrationThread_;
};

// Creates the one App: fixes and creates the config folder in the user's
// home directory, and records the App as the current instance.
App* NewApp();

// The current instance for callbacks that the system calls without context;
// null before NewApp().
App* currentApp();
void setCurrentApp(App* app);

// The config folder's name in the home directory.
inline constexpr const char* kConfigFolderName = ".vessa-reader";

}  // namespace vessa
