// What the tray asks of the application, answered by the App.
#pragma once

#include "app/app.h"
#include "tray/tray.h"

namespace vessa {

class TrayHost final : public tray::Host {
 public:
  explicit TrayHost(App& app) : app_(app) {}
  os::HWND findMainWindow() override;
  void mainWindowFound(os::HWND hwnd) override;
  void toggleHide() override;
  void quit() override;
  std::string configDir() override;

 private:
  App& app_;
};

}  // namespace vessa
