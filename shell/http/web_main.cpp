// vessa-reader-web: the reader's page and host in a browser, over loopback
// HTTP. Prints the address to open as its first line, then serves until
// interrupted or until the page calls Quit.
//
//   vessa-reader-web [--port N] | --help | --version
//
// Standard input takes one command per line, for tests and tools:
//   emit NAME   delivers the host event NAME; answers "emitted NAME N", N being
//               the number of event streams open at that moment
//   streams     answers "streams N", the number of open event streams
//   connections answers "connections N cut M": connections open, and those
//               the bridge has cut since it started
//   received    answers "received N", the number of calls received and not
//               yet answered (those a Quit would wait for)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/app.h"
#include "base/files.h"
#include "shell/command_line.h"
#include "shell/http/system.h"
#include "shell/http/web_bridge.h"

namespace {

const shell::CommandLine kCommandLine{
    .program = "vessa-reader-web",
    .usage = "[--port N]",
    .about =
        "Vessa阅读器 (Vessa Reader) in a browser: serves the reader's page and host on\n"
        "127.0.0.1 only, prints the address to open (with a fresh token) and serves\n"
        "until interrupted or until the page quits.",
    .options = {{"port", "N", "listen on port N (0 or absent: any free port)"}},
};

bool parsePort(const char* text, int& port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 65535) return false;
  port = int(v);
  return true;
}

void readCommands(shell::web::WebBridge& bridge, const vessa::App& app) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("emit ", 0) == 0) {
      std::string name = line.substr(5);
      bridge.emitEvent(name);
      std::printf("emitted %s %d\n", name.c_str(), bridge.eventStreams());
    } else if (line == "connections") {
      std::printf("connections %d cut %d\n", bridge.connections(), bridge.cutConnections());
    } else if (line == "received") {
      std::printf("received %d\n", app.callsReceived());
    } else if (line == "streams") {
      std::printf("streams %d\n", bridge.eventStreams());
    } else if (!line.empty()) {
      std::printf("unknown command: %s\n", line.c_str());
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  shell::ParsedCommandLine commandLine = shell::parseCommandLine(kCommandLine, argc, argv);
  if (commandLine.exitStatus) return *commandLine.exitStatus;
  int port = 0;
  if (auto given = commandLine.values.find("port"); given != commandLine.values.end()) {
    if (!parsePort(given->second.c_str(), port))
      return shell::commandLineError(kCommandLine, "bad port: '" + given->second + "'");
  }

  // An interrupt ends the run at once, whether or not serving has begun.
  vessa::App* app = nullptr;
  shell::web::WebBridge* serving = nullptr;
  std::atomic<bool> ready{false};
  shell::web::handleStopRequests([&] {
    if (ready.load()) {
      serving->stop();
      app->shutdown();
    }
    std::fflush(stdout);
    std::_Exit(0);
  });

  app = vessa::NewApp();
  // One instance per config folder: two would write over each other's saves.
  vessa::InstanceLock lock = vessa::lockFolderForThisProcess(app->configDir);
  if (!lock.acquired && lock.status.ok()) {
    std::fprintf(stderr, "vessa-reader-web: already running on %s\n", app->configDir.c_str());
    return 0;
  }
  if (lock.acquired) app->cleanStaleTemporaryFiles();
  shell::web::WebBridge bridge(*app);
  if (vessa::Status s = bridge.bind(port); !s.ok()) {
    std::fprintf(stderr, "Error: %s\n", s.message().c_str());
    return 1;
  }
  serving = &bridge;
  ready.store(true);
  std::printf("%s\n", bridge.pageUrl().c_str());
  std::fflush(stdout);

  std::thread(readCommands, std::ref(bridge), std::cref(*app)).detach();

  app->startup(&bridge);
  bool served = bridge.serve();
  app->shutdown();
  std::fflush(stdout);
  // Connection threads may still be running; end without tearing down what
  // they use.
  std::_Exit(served ? 0 : 1);
}
