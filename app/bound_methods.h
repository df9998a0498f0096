// The bound-method surface: the 24 methods of App that the page may call,
// by name, with JSON arguments and a JSON result.
//
// A call gives a method name and a JSON array of arguments. The arguments are
// converted to the method's declared parameter types (text: a JSON string;
// flag: a JSON boolean). The outcome carries the JSON form of the method's
// first result (text -> string, map -> object, missing map -> null, no result
// -> nothing), or the rejection text. JSON text is handed on as the JSON value
// it is, not as a string, where the host knows it to be one JSON object:
// ParseBook's result, which the host writes itself, and a book's cache file
// (LoadBookCache) that reads as one. A name outside the surface, a wrong
// argument count or a wrong argument type is rejected before any host code
// runs.
//
// Threads: callBoundMethod may be called from many threads at once; the
// desktop shells call it on a worker thread per page call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vessa {

class App;

struct CallOutcome {
  bool ok = true;
  std::optional<std::string> result;  // JSON text; nothing for no result
  std::string error;                  // the rejection's message when !ok
};

CallOutcome callBoundMethod(App& app, std::string_view name, std::string_view argsJson);

// The names of the bound methods, sorted.
const std::vector<std::string_view>& boundMethodNames();

}  // namespace vessa
