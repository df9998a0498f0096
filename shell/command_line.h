// The command-line manners both executables share, read with glibc's
// getopt_long: -h/--help and --version print to standard output and end the
// process with status 0 before anything else happens (1 when the answer
// cannot be written); an unknown option, an option without its value or a
// stray argument gets one line on standard error and status 2. Everything
// else is the program's own: the options it declares here all take a value
// (--port N, --port=N).
//
//   static const shell::CommandLine kCommandLine{
//       .program = "vessa-reader-web",
//       .usage = "[--port N]",
//       .about = "Serves the reader's page ...",
//       .options = {{"port", "N", "listen on port N"}},
//   };
//   shell::ParsedCommandLine cl = shell::parseCommandLine(kCommandLine, argc, argv);
//   if (cl.exitStatus) return *cl.exitStatus;
//   if (auto port = cl.values.find("port"); port != cl.values.end()) ...
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct CommandLineOption {
  std::string name;       // without the dashes: "port"
  std::string valueName;  // in the help text: "N"
  std::string help;       // one line
};

struct CommandLine {
  std::string program;  // the name messages start with, whatever argv[0] says
  std::string usage;    // what follows the program's name on the usage line
  std::string about;    // lines between the usage line and the options
  std::vector<CommandLineOption> options;
};

struct ParsedCommandLine {
  // Set: end the process now with this status (the answer or the error has
  // been printed already).
  std::optional<int> exitStatus;
  // The declared options that were given, by name; the last one given wins.
  std::map<std::string, std::string> values;
};

ParsedCommandLine parseCommandLine(const CommandLine& commandLine, int argc, char** argv);

// For a value the program itself rejects: prints "PROGRAM: MESSAGE" on
// standard error and returns the status to end with (2).
int commandLineError(const CommandLine& commandLine, const std::string& message);

// "PROGRAM VERSION", the line --version prints.
std::string versionLine(const CommandLine& commandLine);

}  // namespace shell
