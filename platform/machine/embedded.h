// Text files compiled into the library (the schema and the demo machine), so that a
// machine can be initialised without an installed data folder.
#pragma once

#include <cstddef>
#include <string_view>

namespace kxplat::sim {

struct EmbeddedFile {
    const char* name;       // "schema/driver.mof", relative to the source tree
    std::string_view text;  // UTF-8
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// The file of that name; empty when there is none.
std::string_view EmbeddedText(std::string_view name);

}  // namespace kxplat::sim
