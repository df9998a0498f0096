# Writes a C++ source that defines `${NAMESPACE}::${SYMBOL}`, a std::string_view
# over the bytes of ${INPUT}.
# Usage: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -DNAMESPACE=<ns> -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new"
     "// Generated from ${name}. Do not edit.\n"
     "#include <string_view>\n\n"
     "namespace ${NAMESPACE} {\nnamespace {\n"
     "const unsigned char kBytes[] = {\n${bytes}0};\n}  // namespace\n"
     "extern const std::string_view ${SYMBOL};\n"
     "const std::string_view ${SYMBOL}(reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1);\n"
     "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
