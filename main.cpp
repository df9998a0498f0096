// vessa-reader: the reader window. Creates the one App (and with it the
// config folder), then runs the desktop shell with the window options until
// the application ends.
#include <cstdio>

#include "app/app.h"
#include "shell/shell.h"

int main() {
  vessa::App* app = vessa::NewApp();

  shell::WindowOptions options;
  options.title = "Vessa阅读器";
  options.width = 460;
  options.height = 680;
  options.minWidth = 80;
  options.minHeight = 70;
  options.resizable = true;
  options.frameless = true;
  options.background = {245, 244, 240, 1};
  options.app = app;

  vessa::Status status = shell::run(options);
  if (!status.ok()) std::fprintf(stderr, "Error: %s\n", status.message().c_str());
  return 0;
}
