#include "shell/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef VESSA_VERSION
#error "the build defines VESSA_VERSION, the project's version"
#endif

namespace shell {

namespace {

constexpr int kHelp = 'h';
constexpr int kVersion = 0x100;
constexpr int kFirstDeclared = 0x200;  // getopt_long's value for options[0]

void printHelp(const CommandLine& cl) {
  std::printf("Usage: %s %s\n%s\n\nOptions:\n", cl.program.c_str(), cl.usage.c_str(),
              cl.about.c_str());
  for (const CommandLineOption& o : cl.options) {
    std::string left = "--" + o.name + " " + o.valueName;
    std::printf("      %-14s %s\n", left.c_str(), o.help.c_str());
  }
  std::printf("  -h, %-14s %s\n", "--help", "show this help and exit");
  std::printf("      %-14s %s\n", "--version", "show the version and exit");
}

// The answer has been printed; it counts only if it reached standard output
// (not so with a closed pipe or a full disk).
int answered(const CommandLine& cl) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "%s: write error: %s\n", cl.program.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

ParsedCommandLine parseCommandLine(const CommandLine& cl, int argc, char** argv) {
  std::vector<option> longOptions;
  for (size_t i = 0; i < cl.options.size(); ++i)
    longOptions.push_back(
        {cl.options[i].name.c_str(), required_argument, nullptr, kFirstDeclared + int(i)});
  longOptions.push_back({"help", no_argument, nullptr, kHelp});
  longOptions.push_back({"version", no_argument, nullptr, kVersion});
  longOptions.push_back({nullptr, 0, nullptr, 0});

  // getopt_long starts its own messages with argv[0]; give it the program's
  // name rather than the path it was started by. It also reorders the
  // arguments, so it works on a copy.
  std::vector<char*> args(argv, argv + argc);
  if (argc == 0) args.push_back(nullptr);
  args[0] = const_cast<char*>(cl.program.c_str());
  args.push_back(nullptr);

  ParsedCommandLine result;
  optind = 0;  // a fresh scan (glibc), also when called more than once
  opterr = 1;  // getopt_long reports unknown options and missing values
  int c;
  // getopt_long moves the arguments that are not options to the end, as GNU
  // programs do; the first of them is named in the error below.
  while ((c = getopt_long(int(args.size()) - 1, args.data(), "h", longOptions.data(), nullptr)) !=
         -1) {
    if (c == kHelp) {
      printHelp(cl);
      result.exitStatus = answered(cl);
      return result;
    }
    if (c == kVersion) {
      std::printf("%s\n", versionLine(cl).c_str());
      result.exitStatus = answered(cl);
      return result;
    }
    if (c >= kFirstDeclared && c < kFirstDeclared + int(cl.options.size())) {
      result.values[cl.options[size_t(c - kFirstDeclared)].name] = optarg;
      continue;
    }
    result.exitStatus = 2;  // getopt_long has printed the error line
    return result;
  }
  if (optind < int(args.size()) - 1) {
    result.exitStatus =
        commandLineError(cl, std::string("unexpected argument '") + args[size_t(optind)] + "'");
  }
  return result;
}

int commandLineError(const CommandLine& cl, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", cl.program.c_str(), message.c_str());
  return 2;
}

std::string versionLine(const CommandLine& cl) { return cl.program + " " + VESSA_VERSION; }

}  // namespace shell
