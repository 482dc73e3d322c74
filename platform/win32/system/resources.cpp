// Resources: each module's table of constant data (kxplat/resource.h), found once per module.
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/fault.h"
#include "core/text.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/libloaderapi.h"
#include "kxplat/resource.h"
#include "kxplat/winerror.h"
#include "kxplat/winnls.h"
#include "module.h"
#include "win32/kernel/boundary.h"

namespace kxplat::detail {
namespace {

// Modules' tables by base; null for a module that has none. Kept until the module is unloaded.
struct Directories {
    std::mutex lock;
    std::unordered_map<HMODULE, const KxResourceDirectory*> byModule;
};

Directories& TheDirectories()
{
    static Directories* directories = new Directories;  // used by modules' static destructors
    return *directories;
}

// The module's table, or null with the error to report.
const KxResourceDirectory* DirectoryOf(HMODULE module, DWORD* error)
{
    if (!module)
        module = MainModule();
    Directories& all = TheDirectories();
    const KxResourceDirectory* found = nullptr;
    bool known = false;
    {
        std::lock_guard lock(all.lock);
        if (auto it = all.byModule.find(module); it != all.byModule.end()) {
            found = it->second;
            known = true;
        }
    }
    if (!known) {
        if (!IsModule(module)) {
            *error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        // Looked up outside our lock: the host's loader takes its own.
        found = static_cast<const KxResourceDirectory*>(ModuleSymbol(module, KX_RESOURCE_SYMBOL));
        if (found && found->format != KX_RESOURCE_FORMAT)
            found = nullptr;
        std::lock_guard lock(all.lock);
        all.byModule.emplace(module, found);
    }
    if (!found)
        *error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return found;
}

// A type or name as the caller gives it: MAKEINTRESOURCEW(n), "#n", or a name.
struct ResourceId {
    WORD number = 0;
    std::u16string_view name;

    explicit ResourceId(LPCWSTR id)
    {
        if (IS_INTRESOURCE(id)) {
            number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(id));
            return;
        }
        name = id;
        if (name.size() < 2 || name[0] != u'#')
            return;
        DWORD value = 0;
        for (char16_t c : name.substr(1)) {
            if (c < u'0' || c > u'9' || (value = value * 10 + (c - u'0')) > 0xFFFF)
                return;
        }
        number = static_cast<WORD>(value);
        name = {};
    }

    bool Matches(const char16_t* entryName, WORD entryNumber) const
    {
        if (!entryName)
            return name.empty() && number == entryNumber;
        return !name.empty() && EqualNoCase(name, entryName);
    }
};

// The order in which a lookup without a language tries languages; any other comes last.
struct LanguageOrder {
    WORD preferred[4] = {MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), LANGIDFROMLCID(GetThreadLocale()),
                         GetUserDefaultUILanguage(), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)};

    int Rank(WORD language) const
    {
        for (int i = 0; i < 4; ++i)
            if (preferred[i] == language)
                return i;
        return 4;
    }
};

// `language` 0: the best language by LanguageRank; otherwise exactly that language.
const KxResource* Find(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language)
{
    DWORD error = ERROR_SUCCESS;
    const KxResourceDirectory* directory = DirectoryOf(module, &error);
    if (!directory) {
        SetLastError(error);
        return nullptr;
    }
    if (!type || !name) {
        SetLastError(!type ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const ResourceId wantedType(type), wantedName(name);
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    const KxResource* best = nullptr;
    int bestRank = 5;
    std::optional<LanguageOrder> order;
    for (DWORD i = 0; i < directory->count; ++i) {
        const KxResource& entry = directory->entries[i];
        if (!wantedType.Matches(entry.type, entry.typeId))
            continue;
        error = ERROR_RESOURCE_NAME_NOT_FOUND;
        if (!wantedName.Matches(entry.name, entry.nameId))
            continue;
        error = ERROR_RESOURCE_LANG_NOT_FOUND;
        if (language != 0) {
            if (entry.language == language)
                return &entry;
            continue;
        }
        if (!order)
            order.emplace();
        const int rank = order->Rank(entry.language);
        if (rank < bestRank) {
            best = &entry;
            bestRank = rank;
        }
    }
    if (!best)
        SetLastError(error);
    return best;
}

}  // namespace

void ForgetModuleResources(HMODULE module)
{
    Directories& all = TheDirectories();
    std::lock_guard lock(all.lock);
    all.byModule.erase(module);
}

}  // namespace kxplat::detail

using namespace kxplat::detail;

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    if (InjectedLastError("FindResourceW"))
        return nullptr;
    return Boundary<HRSRC>(nullptr, [&] { return reinterpret_cast<HRSRC>(const_cast<KxResource*>(Find(module, type, name, 0))); });
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language)
{
    if (InjectedLastError("FindResourceExW"))
        return nullptr;
    return Boundary<HRSRC>(nullptr, [&] {
        return reinterpret_cast<HRSRC>(const_cast<KxResource*>(Find(module, type, name, language)));
    });
}

HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    if (InjectedLastError("LoadResource"))
        return nullptr;
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<void*>(reinterpret_cast<const KxResource*>(resource)->data);
}

LPVOID LockResource(HGLOBAL data)
{
    return data;
}

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return reinterpret_cast<const KxResource*>(resource)->size;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size)
{
    if (InjectedLastError("LoadStringW"))
        return 0;
    if (!buffer || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size > 0)
        buffer[0] = u'\0';
    const KxResource* block = Boundary<const KxResource*>(nullptr, [&] {
        return id <= 0xFFFF ? Find(instance, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), 0) : nullptr;
    });
    if (!block)
        return 0;
    // Sixteen counted strings; never read past the block's end.
    const auto* text = static_cast<const WCHAR*>(block->data);
    const size_t length = block->size / sizeof(WCHAR);
    size_t at = 0;
    for (UINT entry = 0; entry < id % 16 && at < length; ++entry)
        at += 1 + text[at];
    if (at >= length || text[at] == 0 || at + 1 + text[at] > length) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const int count = text[at];
    if (size == 0) {
        *reinterpret_cast<LPCWSTR*>(buffer) = text + at + 1;
        return count;
    }
    const int copied = count < size - 1 ? count : size - 1;
    std::char_traits<char16_t>::copy(buffer, text + at + 1, static_cast<size_t>(copied));
    buffer[copied] = u'\0';
    return copied;
}
