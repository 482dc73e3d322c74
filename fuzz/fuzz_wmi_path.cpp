// Object-path parser and formatter: whatever parses must format to a text that
// parses again and formats identically, with the same parts and keys.
// Each input is tried twice: its bytes widened one to one (0x80-0xFF exercise non-ASCII
// names), and read as UTF-16LE (characters above U+00FF, surrogates alone and in pairs).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "wmi/path/object_path.h"

using namespace kxplat::wmi;

namespace {

void Check(const std::u16string& text)
{
    ObjectPath path;
    if (ParseObjectPath(text, &path) != S_OK)
        return;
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
    }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Check(std::u16string(data, data + size));
    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * sizeof(char16_t));
    Check(wide);
    return 0;
}
