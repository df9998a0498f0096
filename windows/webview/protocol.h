// What travels between the page and the Windows window as web messages.
//
// Up, as a string: {"id": N, "method": NAME, "args": [...]}, a page call
// numbered by the page (N a whole number, 0 to 2^53 - 1).
// Down, as JSON: {"id": N, "answer": ANSWER}, ANSWER being the call's answer
// object as shell/call.h describes it; or {"event": NAME}, a host event.
//
// Only the page's own origin is listened to, and only the page's own files
// are served: everything under kPageOrigin, nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vessa::webview {

// The page's virtual origin. The .invalid name can never resolve, so a
// request the web view does not hand to the reader goes nowhere.
inline constexpr wchar_t kPageOrigin[] = L"https://vessa-reader.invalid";
inline constexpr wchar_t kStartPage[] = L"https://vessa-reader.invalid/index.html";
// What the web view hands to the reader (every kind of resource).
inline constexpr wchar_t kPageFilter[] = L"https://vessa-reader.invalid/*";

// The page's own files and styles and pictures, data: pictures and fonts;
// nothing else (the same policy as the Linux window's).
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self' data:; base-uri 'none'; form-action 'none'";

// The call number of a call message, or none when the text is not a JSON
// object with a usable "id" (such a message cannot be answered).
std::optional<uint64_t> callIdOf(std::string_view message);

std::string answerMessage(uint64_t id, std::string_view answerJson);
std::string eventMessage(std::string_view name);

// The path of a URI of the page's origin ("/index.html"; "/" for the origin
// itself), without query or fragment; none for any other URI, a look-alike
// host ("https://vessa-reader.invalid.example/") included.
std::optional<std::string> pagePathOf(std::wstring_view uri);

// The response headers for a page file of this MIME type, CR LF separated
// as the web view takes them.
std::wstring pageHeaders(std::string_view mimeType);

}  // namespace vessa::webview
