// Object-path parser and formatter: whatever parses must format to a text that
// parses again and formats identically, with the same parts and keys.
// Input bytes are widened one to one (0x80-0xFF exercise non-ASCII names).
#include <cstddef>
#include <cstdint>
#include <string>

#include "wmi/path/object_path.h"

using namespace kxplat::wmi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string text(data, data + size);
    ObjectPath path;
    if (ParseObjectPath(text, &path) != S_OK)
        return 0;
    std::u16string formatted = FormatPath(path);
    ObjectPath again;
    if (ParseObjectPath(formatted, &again) != S_OK)
        __builtin_trap();
    if (FormatPath(again) != formatted || again.server != path.server || again.namespaces != path.namespaces ||
        again.className != path.className || again.singleton != path.singleton ||
        again.keys.size() != path.keys.size() || PathInfo(again) != PathInfo(path))
        __builtin_trap();
    for (const PathKey& key : path.keys) {
        const PathKey* found = FindKey(again, key.name);
        if (found == nullptr || found->type != FindKey(path, key.name)->type)
            __builtin_trap();
    }
    return 0;
}
