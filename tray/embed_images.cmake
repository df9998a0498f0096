# Writes a C++ file that holds the disguise pictures byte for byte.
#   cmake -DEDGE=<png> -DWECHAT=<png> -DOUTPUT=<cpp> -P embed_images.cmake
function(bytes_of path out)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
                       hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

bytes_of("${EDGE}" edge)
bytes_of("${WECHAT}" wechat)
file(WRITE "${OUTPUT}.tmp" "// Generated from assets/disguise at build time.
#include \"tray/tray_internal.h\"

namespace tray {
namespace {
const unsigned char kEdgePng[] = {
${edge}};
const unsigned char kWechatPng[] = {
${wechat}};
}  // namespace

std::string_view edgePng() { return {reinterpret_cast<const char*>(kEdgePng), sizeof kEdgePng}; }
std::string_view wechatPng() {
  return {reinterpret_cast<const char*>(kWechatPng), sizeof kWechatPng};
}
}  // namespace tray
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
