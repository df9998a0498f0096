/*
 * Reads the call number from a page's call message, builds the answer and event messages sent down
 * to the page, and maps request URIs to page paths along with the headers each served file gets.
 * Only callIdOf looks inside a message: answerMessage splices answerJson in as given, so the
 * caller must pass a JSON value.
 */
#include "windows/webview/protocol.h"

#include "base/json_raw.h"
#include "base/json_text.h"
#include "base/windows_text.h"

namespace vessa::webview {

std::optional<uint64_t> callIdOf(std::string_view message) {
  auto members = parseRawObjectMembers(message);
  if (!members) return std::nullopt;
  std::optional<uint64_t> id;
  for (const RawMember& m : *members) {
    if (m.key != "id") continue;
    // A plain decimal whole number: no sign, fraction, exponent or leading 0.
    std::string_view v = m.value;
    // Allowing at most 16 digits keeps n far below uint64 overflow, and the 2^53 check below
    // narrows it to exact doubles. So "9007199254740992" (16 digits, exactly 2^53) is refused, and
    // so is "07".
    if (v.empty() || v.size() > 16 || (v.size() > 1 && v[0] == '0')) return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + uint64_t(c - '0');
    }
    if (n >= (uint64_t(1) << 53) || id) return std::nullopt;  // beyond exact doubles; twice
    id = n;
  }
  return id;
}

std::string answerMessage(uint64_t id, std::string_view answerJson) {
  std::string out;
  out.reserve(answerJson.size() + 32);
  out += "{\"id\":";
  out += std::to_string(id);
  out += ",\"answer\":";
  out += answerJson;
  out += '}';
  return out;
}

std::string eventMessage(std::string_view name) {
  std::string out = "{\"event\":";
  appendJsonString(out, name);
  out += '}';
  return out;
}

std::optional<std::string> pagePathOf(std::wstring_view uri) {
  std::wstring_view origin = kPageOrigin;
  if (uri.size() < origin.size() || uri.substr(0, origin.size()) != origin) return std::nullopt;
  std::wstring_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest[0] != L'/') {
    // ":443/..." is the same origin written out; anything else is another host.
    if (rest.substr(0, 5) != L":443/" && rest != L":443") return std::nullopt;
    // ":443/a?x=1" becomes "/a?x=1" and then "/a"; a bare ":443" becomes empty and so "/".
    rest = rest.substr(4);
  }
  rest = rest.substr(0, rest.find_first_of(L"?#"));
  if (rest.empty()) return std::string("/");
  return utf8Of(rest);
}

std::wstring pageHeaders(std::string_view mimeType) {
  return L"Content-Type: " + widePath(mimeType) + L"\r\nContent-Security-Policy: " +
         widePath(kContentSecurityPolicy) +
         L"\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store";
}

}  // namespace vessa::webview
