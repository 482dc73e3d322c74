#include "res_string.h"

#include "kxplat/libloaderapi.h"

int LoadResStringInLanguage(std::u16string& out, HMODULE module, UINT id, LANGID language)
{
    if (!module)
        return 0;
    HRSRC info = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
    if (!info)
        return 0;
    HGLOBAL loaded = LoadResource(module, info);
    const auto* block = static_cast<const WCHAR*>(LockResource(loaded));
    DWORD size = SizeofResource(module, info) / sizeof(WCHAR);
    if (!block)
        return 0;
    // A block holds 16 counted strings; walk to the entry, never past the block's end.
    DWORD at = 0;
    for (UINT entry = 0; entry < id % 16; ++entry) {
        if (at >= size)
            return 0;
        at += 1 + block[at];
    }
    if (at >= size || block[at] == 0 || at + 1 + block[at] > size)
        return 0;
    out.assign(block + at + 1, block[at]);
    return 1;
}
