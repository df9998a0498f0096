// vessa-reader: the reader window. Creates the one App (and with it the
// config folder), then runs the desktop shell with the window options until
// the application ends. Its only options are --help and --version.
#include <cstdio>

#include "app/app.h"
#include "base/files.h"
#include "shell/command_line.h"
#include "shell/reader_window.h"

namespace {

const shell::CommandLine kCommandLine{
    .program = "vessa-reader",
    .usage = "[--help | --version]",
    .about =
        "Vessa阅读器 (Vessa Reader): a small reader for TXT and EPUB novels.\n"
        "Opens the reader window. Everything else is set in the window's settings\n"
        "panel; settings, bookshelf and imported books are kept in ~/.vessa-reader.",
    .options = {},
};

}  // namespace

int main(int argc, char** argv) {
  if (auto end = shell::parseCommandLine(kCommandLine, argc, argv).exitStatus) return *end;
  vessa::App* app = vessa::NewApp();

  // One instance per config folder: two would write over each other's saves.
  // A second start asks the running window to come forward, through the
  // socket the running one listens on, and ends.
  vessa::InstanceLock lock = vessa::lockFolderForThisProcess(app->configDir);
  if (!lock.acquired && lock.status.ok()) {
    (void)vessa::askHolderToComeForward(app->configDir);
    return 0;
  }
  if (lock.acquired) app->cleanStaleTemporaryFiles();

  vessa::Status status = shell::run(shell::readerWindowOptions(app));
  if (status.ok()) return 0;
  // A reader that could not show its window has failed, whoever started it.
  std::fprintf(stderr, "Error: %s\n", status.message().c_str());
  return 1;
}
