#include "res_string.h"

#include <atomic>

#include "kxplat/libloaderapi.h"
#include "kxplat/winnls.h"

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

namespace {

// Written once, with the same value, by whichever threads get there first.
std::atomic<HMODULE> g_stringModule{nullptr};
std::atomic<int32_t> g_stringLanguage{-1};

constexpr LANGID kEnglishUs = 1033;

}  // namespace

std::u16string LoadResString(LPCWSTR moduleName, UINT id)
{
    HMODULE module = g_stringModule.load(std::memory_order_relaxed);
    if (!module) {
        // Not found yet: looked up again on the next call.
        module = GetModuleHandleW(moduleName);
        g_stringModule.store(module, std::memory_order_relaxed);
    }
    int32_t language = g_stringLanguage.load(std::memory_order_relaxed);
    if (language < 0) {
        language = LANGIDFROMLCID(GetThreadLocale());
        g_stringLanguage.store(language, std::memory_order_relaxed);
    }
    std::u16string text;
    if (LoadResStringInLanguage(text, module, id, static_cast<LANGID>(language)) ||
        LoadResStringInLanguage(text, module, id, kEnglishUs))
        return text;
    return u"<String could not be found!>";
}
