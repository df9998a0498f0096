// The reader window's options: the one place they are written down, used by
// the reader executable and by the tests and benchmark that open the same
// window.
#pragma once

#include "shell/shell.h"

namespace shell {

inline WindowOptions readerWindowOptions(vessa::App* app) {
  WindowOptions o;
  o.title = "Vessa阅读器";
  o.width = 460;
  o.height = 680;
  o.minWidth = 80;
  o.minHeight = 70;  // no maximum
  o.resizable = true;
  o.frameless = true;
  // F5F4F0 with alpha 1, which the shell treats as opaque: no white flash
  // before the page paints.
  o.background = {245, 244, 240, 1};
  o.app = app;
  return o;
}

}  // namespace shell
