// Files built into the window's executable (generated from shell/gtk/bridge.js
// and shell/desktop/vessa-reader-16.png).
#pragma once

#include <string_view>

namespace shell::gtk {

// The bridge script injected into the page.
extern const std::string_view kBridgeScript;

// The window icon: a 16 x 16 PNG, a black open-book outline on a transparent
// ground.
extern const std::string_view kWindowIcon;

}  // namespace shell::gtk
