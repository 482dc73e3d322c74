# Writes OUT, a C++ source that holds each file of FILES ("name=path|name=path...") as a
# NUL-terminated byte array, listed in kxplat::sim::kEmbeddedFiles (machine/embedded.h).
string(REPLACE "|" ";" entries "${FILES}")
set(arrays "")
set(table "")
set(index 0)
string(REPEAT "'[^']*'," 16 line)  # 16 bytes to a line
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const char k${index}[] = {\n    ${bytes}0};\n")
  string(APPEND table "    {\"${name}\", {k${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the schema and machine files; do not edit.
#include \"machine/embedded.h\"

namespace kxplat::sim {

namespace {
${arrays}}  // namespace

const EmbeddedFile kEmbeddedFiles[] = {
${table}};
const size_t kEmbeddedFileCount = ${index};

}  // namespace kxplat::sim
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
