// A fixture for the tray's tests: an emptied simulated desktop, a host that
// records what the tray asks of it, and a fresh config folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/testing/temp_folder.h"
#include "os/sim/sim.h"
#include "tray/tray.h"
#include "tray/tray_internal.h"

namespace tray::testing {

namespace sim = os::sim;

class RecordingHost : public Host {
 public:
  os::HWND findMainWindow() override {
    if (failLookup) throw std::runtime_error("window lookup failed");
    return window;
  }
  void mainWindowFound(os::HWND hwnd) override {
    found = hwnd;
    ++foundCalls;
  }
  void toggleHide() override { ++toggles; }
  void quit() override { ++quits; }
  std::string configDir() override { return dir; }

  os::HWND window = nullptr;
  bool failLookup = false;
  std::string dir;
  std::atomic<os::HWND> found{nullptr};
  std::atomic<int> foundCalls{0};
  std::atomic<int> toggles{0};
  std::atomic<int> quits{0};
};

inline std::atomic<int> gExitStatus{-1};

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    resetForTests();
    gExitStatus = -1;
    setProcessExit([](int status) { gExitStatus = status; });
    host_.dir = vessa::testing::makeTempFolder("vessa-tray");
  }

  void TearDown() override {
    sim::advance(2000);  // past the tray's start and an exit's wait
    if (trayHwnd() != nullptr) sim::destroyWindow(trayHwnd());  // ends the tray thread
    EXPECT_EQ(sim::runningThreads(), 0) << "a tray thread or task outlived its test";
    resetForTests();
    std::filesystem::remove_all(host_.dir);
  }

  // The shell's window, as the tray finds it after its 500 ms.
  os::HWND createReader(os::HICON classIcon = nullptr) {
    return sim::createWindow({.title = u"Vessa阅读器",
                              .rect = {700, 200, 1160, 880},
                              .exStyle = os::WS_EX_APPWINDOW,
                              .classSmallIcon = classIcon});
  }

  // Starts the tray and lets its set-up run.
  void startTray(os::HWND reader) {
    host_.window = reader;
    startTrayLoop(host_);
    sim::advance(500);
  }

  sim::TrayIcon icon() {
    auto icons = sim::trayIcons();
    EXPECT_EQ(icons.size(), 1u);
    return icons.empty() ? sim::TrayIcon{} : icons[0];
  }

  void click(os::UINT mouseMessage) {
    ASSERT_TRUE(sim::trayIconEvent(trayHwnd(), kTrayIconId, mouseMessage));
  }

  std::string file(const std::string& name) { return host_.dir + "/" + name; }
  std::vector<std::string> logLines() {
    std::ifstream in(file(kDebugLogName));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  RecordingHost host_;
};

}  // namespace tray::testing
