// One page call as both bridges carry it. The page sends the JSON object
// {"method": NAME, "args": [...]} ("args" may be left out when empty); the
// answer is {"result": VALUE}, {} for a method without result, or
// {"error": TEXT} when the call is rejected (unknown name, bad arguments, or
// the method's own error).
//
// Threads: answerCall may run on many threads at once; it blocks for as long
// as the bound method runs.
#pragma once

#include <string>
#include <string_view>

namespace vessa {
class App;
}

namespace shell {

struct CallAnswer {
  bool wellFormed = true;  // false: the request was not a call object at all
  std::string json;        // the answer object
};

CallAnswer answerCall(vessa::App& app, std::string_view requestJson);

}  // namespace shell
