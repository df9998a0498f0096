/*
 * Turns one page call's JSON text into an answer object. answerCall takes the raw "method" and
 * "args" members and reads the name as a JSON string. It hands the name and the raw argument text
 * (missing "args" counts as []) to the bound-method registry, then wraps the outcome. Only
 * requests that are too deep, not an object, or lacking a string name come back through malformed,
 * with wellFormed false.
 */
#include "shell/call.h"

#include <rapidjson/document.h>

#include "app/bound_methods.h"
#include "base/json_raw.h"
#include "base/json_text.h"

namespace shell {
namespace {

CallAnswer malformed(std::string_view why) {
  std::string json = "{\"error\":";
  vessa::appendJsonString(json, "bad call: " + std::string(why));
  json += '}';
  return {false, std::move(json)};
}

}  // namespace

CallAnswer answerCall(vessa::App& app, std::string_view requestJson) {
  bool tooDeep = false;
  // Depth is tested before the missing-object case, so a request that is too deep gets its own
  // message.
  auto members = vessa::parseRawObjectMembers(requestJson, &tooDeep);
  if (tooDeep)
    return malformed("the request nests deeper than " + std::to_string(vessa::kMaxJsonDepth) +
                     " levels");
  if (!members) return malformed("the request is not a JSON object");

  std::optional<std::string_view> methodRaw, argsRaw;
  // With a duplicate key, the last occurrence wins, because each match overwrites.
  for (const auto& m : *members) {
    if (m.key == "method") methodRaw = m.value;
    if (m.key == "args") argsRaw = m.value;
  }
  if (!methodRaw) return malformed("no method name");
  rapidjson::Document name;
  // The member is still raw JSON text, so parsing it strips the quotes and unescapes it:
  // "\"open\"" gives open.
  name.Parse<rapidjson::kParseIterativeFlag>(methodRaw->data(), methodRaw->size());
  if (name.HasParseError() || !name.IsString()) return malformed("the method name is not a string");

  // The registry checks the arguments (an array of the declared types).
  vessa::CallOutcome outcome = vessa::callBoundMethod(
      app, std::string_view(name.GetString(), name.GetStringLength()), argsRaw.value_or("[]"));

  CallAnswer answer;
  // A call the registry rejects is still well formed; only the answer's text carries the error.
  if (!outcome.ok) {
    answer.json = "{\"error\":";
    vessa::appendJsonString(answer.json, outcome.error);
    answer.json += '}';
  } else if (outcome.result) {
    // 12 covers the 11 bytes of {"result": and the closing brace.
    answer.json.reserve(outcome.result->size() + 12);
    answer.json = "{\"result\":";
    answer.json += *outcome.result;
    answer.json += '}';
  } else {
    answer.json = "{}";
  }
  return answer;
}

}  // namespace shell
