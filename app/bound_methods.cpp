#include "app/bound_methods.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <functional>
#include <span>

#include "app/app.h"
#include "base/json_raw.h"
#include "base/json_text.h"

namespace vessa {
namespace {

enum class Param { Text, Flag };

// One argument after conversion to its declared type.
struct Arg {
  std::string text;
  bool flag = false;
};
using Args = std::vector<Arg>;

CallOutcome resultNone() { return {}; }
CallOutcome resultText(const std::string& s) { return {true, jsonString(s), {}}; }
// JSON text the host wrote itself goes out as the JSON value it is: the page
// parses it once, with the answer, instead of once as a string and again.
CallOutcome resultJson(std::string json) { return {true, std::move(json), {}}; }
CallOutcome rejected(std::string message) { return {false, std::nullopt, std::move(message)}; }

CallOutcome fromStatus(const Status& s) { return s.ok() ? resultNone() : rejected(s.message()); }
CallOutcome fromText(const Result<std::string>& r) {
  return r.ok() ? resultText(r.value) : rejected(r.status.message());
}
// A file's text that is already one JSON object (a book's cache entry, as
// the page saved it) goes out as that object; anything else as a string.
CallOutcome fromJsonFile(Result<std::string>&& r) {
  if (!r.ok()) return rejected(r.status.message());
  if (isJsonObjectText(r.value)) return resultJson(std::move(r.value));
  return resultText(r.value);
}
CallOutcome fromFileInfo(const Result<std::optional<FileInfo>>& r) {
  if (!r.ok()) return rejected(r.status.message());
  if (!r.value) return {true, "null", {}};
  std::string json = "{";
  // Keys in the order the page documents them.
  static constexpr const char* kKeys[] = {"name", "path", "format", "content"};
  for (const char* key : kKeys) {
    if (json.size() > 1) json += ',';
    appendJsonString(json, key);
    json += ':';
    appendJsonString(json, r.value->at(key));
  }
  json += '}';
  return {true, std::move(json), {}};
}

struct Method {
  std::string_view name;
  std::vector<Param> params;
  bool needsContext;
  std::function<CallOutcome(App&, const Args&)> invoke;
};

using P = Param;

// The surface, sorted by name.
const std::vector<Method>& methods() {
  static const std::vector<Method> table = {
      {"ApplyDisguise",
       {P::Text, P::Text, P::Text},
       false,
       [](App& a, const Args& x) {
         a.ApplyDisguise(x[0].text, x[1].text, x[2].text);
         return resultNone();
       }},
      {"CollapseToEdge",
       {P::Text},
       true,
       [](App& a, const Args& x) {
         a.CollapseToEdge(x[0].text);
         return resultNone();
       }},
      {"LoadBookCache",
       {P::Text},
       false,
       [](App& a, const Args& x) { return fromJsonFile(a.LoadBookCache(x[0].text)); }},
      {"LoadBookshelf", {}, false, [](App& a, const Args&) { return fromText(a.LoadBookshelf()); }},
      {"LoadFont",
       {P::Text},
       false,
       [](App& a, const Args& x) { return fromText(a.LoadFont(x[0].text)); }},
      {"LoadSettings", {}, false, [](App& a, const Args&) { return fromText(a.LoadSettings()); }},
      {"MinimiseWindow",
       {},
       true,
       [](App& a, const Args&) {
         a.MinimiseWindow();
         return resultNone();
       }},
      {"OpenBookFile",
       {},
       true,
       [](App& a, const Args&) { return fromFileInfo(a.OpenBookFile()); }},
      {"ParseBook",
       {P::Text, P::Text},
       false,
       [](App& a, const Args& x) { return resultJson(a.ParseBook(x[0].text, x[1].text)); }},
      {"Quit", {}, true, [](App& a, const Args&) -> CallOutcome { a.Quit(); }},
      {"RemoveBookCache",
       {P::Text},
       false,
       [](App& a, const Args& x) { return fromStatus(a.RemoveBookCache(x[0].text)); }},
      {"RestoreFromEdge",
       {},
       true,
       [](App& a, const Args&) {
         a.RestoreFromEdge();
         return resultNone();
       }},
      {"SaveBookCache",
       {P::Text, P::Text},
       false,
       [](App& a, const Args& x) { return fromStatus(a.SaveBookCache(x[0].text, x[1].text)); }},
      {"SaveBookshelf",
       {P::Text},
       false,
       [](App& a, const Args& x) { return fromStatus(a.SaveBookshelf(x[0].text)); }},
      {"SaveDisguiseIcon",
       {P::Text},
       false,
       [](App& a, const Args& x) { return fromText(a.SaveDisguiseIcon(x[0].text)); }},
      {"SaveFont",
       {P::Text, P::Text},
       false,
       [](App& a, const Args& x) { return fromStatus(a.SaveFont(x[0].text, x[1].text)); }},
      {"SaveSettings",
       {P::Text},
       false,
       [](App& a, const Args& x) { return fromStatus(a.SaveSettings(x[0].text)); }},
      {"SetAlwaysOnTop",
       {P::Flag},
       false,
       [](App& a, const Args& x) {
         a.SetAlwaysOnTop(x[0].flag);
         return resultNone();
       }},
      {"SetBossKey",
       {P::Flag, P::Text},
       false,
       [](App& a, const Args& x) { return fromStatus(a.SetBossKey(x[0].flag, x[1].text)); }},
      {"SetBossKeyMouse",
       {P::Flag},
       false,
       [](App& a, const Args& x) { return fromStatus(a.SetBossKeyMouse(x[0].flag)); }},
      {"SetUiOverlayOpen",
       {P::Flag},
       false,
       [](App& a, const Args& x) {
         a.SetUiOverlayOpen(x[0].flag);
         return resultNone();
       }},
      {"SnapNow",
       {},
       false,
       [](App& a, const Args&) {
         a.SnapNow();
         return resultNone();
       }},
      {"StartDrag",
       {},
       false,
       [](App& a, const Args&) {
         a.StartDrag();
         return resultNone();
       }},
      {"ToggleHide",
       {},
       true,
       [](App& a, const Args&) {
         a.ToggleHide();
         return resultNone();
       }},
  };
  return table;
}

const Method* findMethod(std::string_view name) {
  const auto& table = methods();
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Method& m, std::string_view n) { return m.name < n; });
  return it != table.end() && it->name == name ? &*it : nullptr;
}

std::string plural(size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

}  // namespace

const std::vector<std::string_view>& boundMethodNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& m : methods()) v.push_back(m.name);
    return v;
  }();
  return names;
}

CallOutcome callBoundMethod(App& app, std::string_view name, std::string_view argsJson) {
  const Method* m = findMethod(name);
  if (!m) return rejected("no such method: " + std::string(name));

  // Parsed in a copy of its own, in place: a string needs no second copy,
  // and long ones (a book's Base64) are read sixteen bytes at a time. Those
  // reads may reach past the end to the next multiple of sixteen, so the
  // copy ends in sixteen NULs (the first ends the text).
  std::string text;
  text.reserve(argsJson.size() + 16);
  text.append(argsJson);
  text.append(16, '\0');
  // Half a surrogate pair alone becomes U+FFFD, as the page's own text would
  // show it, rather than costing the whole call.
  mendLoneSurrogateEscapes(text.data(), argsJson.size());
  rapidjson::Document doc;
  doc.ParseInsitu<rapidjson::kParseIterativeFlag>(text.data());
  if (doc.HasParseError() || !doc.IsArray())
    return rejected(std::string(name) + ": arguments must be a JSON array");
  const auto& array = doc.GetArray();
  if (array.Size() != m->params.size())
    return rejected(std::string(name) + ": expected " + plural(m->params.size()) + ", got " +
                    std::to_string(array.Size()));

  Args args(m->params.size());
  for (size_t i = 0; i < m->params.size(); ++i) {
    const auto& v = array[rapidjson::SizeType(i)];
    if (m->params[i] == Param::Text) {
      if (!v.IsString())
        return rejected(std::string(name) + ": argument " + std::to_string(i + 1) +
                        " must be a string");
      args[i].text.assign(v.GetString(), v.GetStringLength());
    } else {
      if (!v.IsBool())
        return rejected(std::string(name) + ": argument " + std::to_string(i + 1) +
                        " must be a boolean");
      args[i].flag = v.GetBool();
    }
  }
  // Window, dialog, event and quit operations are never served with an empty
  // context: they wait for the start-up hook.
  if (m->needsContext) app.waitForContext();
  return m->invoke(app, args);
}

}  // namespace vessa
