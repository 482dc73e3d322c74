// How a module carries its resources: a table of constant data exported as `kx_resources`,
// which the loader finds by name in the module. kxrc writes it from a resource script.
#pragma once

#include "types.h"

#define KX_RESOURCE_FORMAT 1u
#define KX_RESOURCE_SYMBOL "kx_resources"

struct KxResource {
    const char16_t* type;  // upper-case name, or null when the type is typeId
    const char16_t* name;  // upper-case name, or null when the name is nameId
    WORD typeId;
    WORD nameId;
    WORD language;
    DWORD size;  // bytes
    const void* data;
};

struct KxResourceDirectory {
    DWORD format;  // KX_RESOURCE_FORMAT
    DWORD count;
    const KxResource* entries;
};
