// One character's lower case beyond ASCII, from the system's Unicode tables;
// the character itself when it has none.
#pragma once

namespace vessa::utf8 {

char32_t lowerCase(char32_t c);

}  // namespace vessa::utf8
