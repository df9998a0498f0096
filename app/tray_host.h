// What the tray asks of the application, answered by the App.
#pragma once

#include <atomic>
#include <string>

#include "app/app.h"
#include "tray/tray.h"

namespace vessa {

class TrayHost final : public tray::Host {
 public:
  explicit TrayHost(App& app) : app_(&app), configDir_(app.configDir) {}
  os::HWND findMainWindow() override;
  void mainWindowFound(os::HWND hwnd) override;
  void toggleHide() override;
  void quit() override;
  std::string configDir() override;

  // Called as the App goes away; from then on the tray's requests do nothing.
  void detach() { app_.store(nullptr); }

 private:
  std::atomic<App*> app_;
  const std::string configDir_;
};

}  // namespace vessa
