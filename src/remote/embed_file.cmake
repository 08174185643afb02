# Turns a file into a C++ source that holds its bytes, so the program carries the remote page inside it.
# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<function name> -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the array into lines of 32 bytes so compilers and diffs stay comfortable.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; edit that file instead.
#include <cstddef>
#include <string_view>

namespace {
const unsigned char data[] = {
    ${bytes}0x00};
} // namespace

std::string_view ${SYMBOL}() {
    return std::string_view(reinterpret_cast<const char*>(data), ${size});
}
")
# Rewrite only on change, so an untouched page does not recompile anything.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
