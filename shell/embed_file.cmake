# Writes a C++ source that defines `shell::gtk::${SYMBOL}`, a std::string_view
# over the bytes of ${INPUT}.
# Usage: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
     "// Generated from ${name}. Do not edit.\n"
     "#include \"shell/gtk/embedded.h\"\n\n"
     "namespace shell::gtk {\nnamespace {\n"
     "const unsigned char kBytes[] = {\n${bytes}0};\n}  // namespace\n"
     "extern const std::string_view ${SYMBOL}(reinterpret_cast<const char*>(kBytes),\n"
     "                                        sizeof kBytes - 1);\n"
     "}  // namespace shell::gtk\n")
