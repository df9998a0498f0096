// vessa-reader: the reader window. Creates the one App (and with it the
// config folder), then runs the desktop shell with the window options until
// the application ends.
#include <cstdio>

#include "app/app.h"
#include "shell/reader_window.h"

int main() {
  vessa::App* app = vessa::NewApp();

  vessa::Status status = shell::run(shell::readerWindowOptions(app));
  if (!status.ok()) std::fprintf(stderr, "Error: %s\n", status.message().c_str());
  return 0;
}
