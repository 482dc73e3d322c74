// The module loader over the host's dynamic loader. A module's handle is its base address,
// so any object mapped in the process (the program, the libraries it was linked with, the
// modules loaded here) can be named, searched for resources and asked for its path.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/fault.h"
#include "core/machine.h"
#include "core/text.h"
#include "core/utf.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/libloaderapi.h"
#include "kxplat/winerror.h"
#include "module.h"
#include "win32/kernel/boundary.h"
#include "win32/kernel/path.h"

namespace kxplat::detail {
namespace {

using DllMainProc = BOOL (*)(HINSTANCE, DWORD, LPVOID);

struct LoadedModule {
    void* dl = nullptr;
    int refs = 0;  // 0 while it is being unloaded
    bool pinned = false;
};

// The loader lock: a module's static constructors and DllMain(attach), and its DllMain(detach)
// and static destructors, run under it, one module at a time, as on the platform. Recursive,
// because that code may itself load modules or look one up.
struct Loader {
    std::recursive_mutex lock;
    std::unordered_map<HMODULE, LoadedModule> modules;  // those loaded through LoadLibrary
};

Loader& TheLoader()
{
    static Loader* loader = new Loader;  // never destroyed: modules' static destructors may run after ours
    return *loader;
}

const std::string& ProgramPath()
{
    static const std::string* path = [] {  // never destroyed: modules' static destructors may ask
        char buffer[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
        return new std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }();
    return *path;
}

// The base of a mapped object as the host's loader reports it: its lowest loaded page.
HMODULE BaseOf(const dl_phdr_info& info)
{
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t low = UINTPTR_MAX;
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i)
        if (info.dlpi_phdr[i].p_type == PT_LOAD && info.dlpi_phdr[i].p_vaddr < low)
            low = info.dlpi_phdr[i].p_vaddr;
    return low == UINTPTR_MAX ? nullptr : reinterpret_cast<HMODULE>(info.dlpi_addr + (low & ~(page - 1)));
}

// Calls visit(base, host path) for each mapped object in load order, the program first, until it
// answers true. The visitor must not call into the host's loader.
template <class Visit>
void ForEachModule(Visit&& visit)
{
    struct Walk {
        Visit& visit;
        bool first = true;
        bool failed = false;
    } walk{visit};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* context) -> int {
            auto& w = *static_cast<Walk*>(context);
            const bool program = w.first;
            w.first = false;
            HMODULE base = BaseOf(*info);
            const char* path = program ? ProgramPath().c_str() : info->dlpi_name;
            if (!base || !path || !*path)
                return 0;
            try {
                return w.visit(base, std::string_view(path)) ? 1 : 0;
            } catch (...) {
                w.failed = true;  // nothing may unwind through the host's loader
                return 1;
            }
        },
        &walk);
    if (walk.failed)
        throw std::bad_alloc();
}

bool ModulePath(HMODULE module, std::string* path)
{
    if (module == MainModule()) {
        *path = ProgramPath();
        return !path->empty();
    }
    Dl_info info;
    if (!module || !dladdr(module, &info) || info.dli_fbase != module || !info.dli_fname || !*info.dli_fname)
        return false;
    *path = info.dli_fname;
    if ((*path)[0] != '/')
        *path = std::filesystem::absolute(*path).lexically_normal().string();
    return true;
}

bool IsWindowsPath(std::u16string_view name)
{
    return (name.size() >= 2 && name[1] == u':') || name.find(u'\\') != std::u16string_view::npos;
}

// A Windows path on the current machine's drives as the host path of an existing file.
DWORD MapWindowsPath(LPCWSTR name, std::string* host)
{
    auto machine = CurrentMachine();
    WindowsPath path;
    bool exists = false;
    if (!machine || ParseWindowsPath(name, &path) != ERROR_SUCCESS || path.drive == 0 ||
        ResolveHostPath(*machine, path, host, &exists) != ERROR_SUCCESS || !exists)
        return ERROR_MOD_NOT_FOUND;
    return ERROR_SUCCESS;
}

// "X" asks for "X.dll"; "X." for a module with no extension.
bool NameMatches(std::u16string_view module, std::u16string_view asked)
{
    if (EqualNoCase(module, asked))
        return true;
    if (!asked.empty() && asked.back() == u'.')
        return EqualNoCase(module, asked.substr(0, asked.size() - 1));
    if (asked.find(u'.') != std::u16string_view::npos || module.size() != asked.size() + 4)
        return false;
    return EqualNoCase(module.substr(0, asked.size()), asked) && EqualNoCase(module.substr(asked.size()), u".dll");
}

std::string NormalHostPath(std::string_view path)
{
    return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
}

// A loaded module by name or path, or null (with the error to report).
HMODULE FindLoaded(LPCWSTR name, DWORD* error)
{
    *error = ERROR_MOD_NOT_FOUND;
    const std::u16string_view asked(name);
    std::string hostPath;
    if (IsWindowsPath(asked)) {
        if ((*error = MapWindowsPath(name, &hostPath)) != ERROR_SUCCESS)
            return nullptr;
        *error = ERROR_MOD_NOT_FOUND;
    } else if (asked.find(u'/') != std::u16string_view::npos) {
        hostPath = ToUtf8(asked);
    }
    HMODULE found = nullptr;
    if (!hostPath.empty()) {
        hostPath = NormalHostPath(hostPath);
        ForEachModule([&](HMODULE base, std::string_view path) {
            if (NormalHostPath(path) != hostPath)
                return false;
            found = base;
            return true;
        });
    } else {
        ForEachModule([&](HMODULE base, std::string_view path) {
            if (!NameMatches(ModuleNameOf(path), asked))
                return false;
            found = base;
            return true;
        });
    }
    return found;
}

DllMainProc DllMainOf(void* dl, HMODULE base)
{
    void* entry = dlsym(dl, "DllMain");
    return entry && ModuleOf(entry) == base ? reinterpret_cast<DllMainProc>(entry) : nullptr;
}

HMODULE HandleBase(void* dl)
{
    link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return nullptr;
    return ModuleOf(map->l_ld);
}

DWORD LoadError(const std::string& path, const char* message)
{
    const std::string_view text = message ? message : "";
    struct stat st;
    if (path.find('/') != std::string::npos && stat(path.c_str(), &st) != 0)
        return ERROR_MOD_NOT_FOUND;
    if (text.find("undefined symbol") != std::string_view::npos)
        return ERROR_PROC_NOT_FOUND;
    if (text.find("cannot open shared object file") != std::string_view::npos)
        return ERROR_MOD_NOT_FOUND;  // the file itself (searched for) or one it needs
    return ERROR_BAD_EXE_FORMAT;
}

// Holding the loader lock: drops the host loader's reference, which runs the static destructors
// when it was the last. The record stays while they run, so that they can still use the module.
void Unload(Loader& loader, HMODULE module)
{
    auto it = loader.modules.find(module);
    void* dl = it->second.dl;
    it->second.refs = 0;
    dlclose(dl);
    loader.modules.erase(module);
    ForgetModuleResources(module);
}

// Loads the file at `path` (searched for by the host's loader when it has no "/").
HMODULE LoadFile(const std::string& path, DWORD* error)
{
    Loader& loader = TheLoader();
    std::lock_guard lock(loader.lock);
    dlerror();
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        *error = LoadError(path, dlerror());
        return nullptr;
    }
    HMODULE base = HandleBase(dl);
    if (!base) {
        dlclose(dl);
        *error = ERROR_BAD_EXE_FORMAT;
        return nullptr;
    }
    auto [it, fresh] = loader.modules.try_emplace(base);
    if (!fresh) {
        if (!it->second.pinned)
            ++it->second.refs;
        dlclose(dl);  // the module keeps the one host reference it was first loaded with
        return base;
    }
    it->second.dl = dl;
    it->second.refs = 1;
    if (DllMainProc entry = DllMainOf(dl, base); entry && !entry(base, DLL_PROCESS_ATTACH, nullptr)) {
        entry(base, DLL_PROCESS_DETACH, nullptr);
        Unload(loader, base);
        *error = ERROR_DLL_INIT_FAILED;
        return nullptr;
    }
    return base;
}

void AddReference(HMODULE module, bool pin)
{
    Loader& loader = TheLoader();
    std::lock_guard lock(loader.lock);
    auto it = loader.modules.find(module);
    if (it == loader.modules.end() || it->second.pinned)
        return;  // modules the program was linked with stay anyway
    if (pin)
        it->second.pinned = true;
    else if (it->second.refs > 0)
        ++it->second.refs;
}

// A bare name: a module of that name already loaded, else X.so or libX.so beside the program,
// else wherever the host's loader finds them.
HMODULE LoadByName(std::u16string_view name, DWORD* error)
{
    Loader& loader = TheLoader();
    std::lock_guard lock(loader.lock);  // the module found must stay loaded until counted
    std::u16string asked(name);
    if (HMODULE found = FindLoaded(asked.c_str(), error)) {
        AddReference(found, false);
        return found;
    }
    std::u16string_view stem = name;
    if (!stem.empty() && stem.back() == u'.')
        stem.remove_suffix(1);
    else if (stem.size() > 4 && EqualNoCase(stem.substr(stem.size() - 4), u".dll"))
        stem.remove_suffix(4);
    const std::string base = ToUtf8(stem);
    const std::string candidates[] = {ToUtf8(name), base + ".so", "lib" + base + ".so"};
    const std::filesystem::path folder = std::filesystem::path(ProgramPath()).parent_path();
    for (const std::string& candidate : candidates) {
        std::error_code ec;
        if (!folder.empty() && std::filesystem::is_regular_file(folder / candidate, ec))
            return LoadFile((folder / candidate).string(), error);
    }
    for (size_t i = 2; i >= 1; --i) {
        if (HMODULE loaded = LoadFile(candidates[i], error))
            return loaded;
        if (*error != ERROR_MOD_NOT_FOUND)
            return nullptr;
    }
    *error = ERROR_MOD_NOT_FOUND;
    return nullptr;
}

HMODULE Load(LPCWSTR fileName, HANDLE file)
{
    if (!fileName || !*fileName || file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Boundary<HMODULE>(nullptr, [&]() -> HMODULE {
        const std::u16string_view name(fileName);
        DWORD error = ERROR_SUCCESS;
        HMODULE module = nullptr;
        std::string host;
        if (IsWindowsPath(name)) {
            if ((error = MapWindowsPath(fileName, &host)) == ERROR_SUCCESS)
                module = LoadFile(host, &error);
        } else if (name.find(u'/') != std::u16string_view::npos) {
            module = LoadFile(ToUtf8(name), &error);
        } else {
            module = LoadByName(name, &error);
        }
        if (!module)
            SetLastError(error);
        return module;
    });
}

}  // namespace

HMODULE ModuleOf(const void* address)
{
    Dl_info info;
    return address && dladdr(address, &info) ? static_cast<HMODULE>(info.dli_fbase) : nullptr;
}

HMODULE MainModule()
{
    static const HMODULE program = [] {
        HMODULE first = nullptr;
        try {
            ForEachModule([&](HMODULE base, std::string_view) {
                first = base;
                return true;
            });
        } catch (...) {
        }
        return first;
    }();
    return program;
}

bool IsModule(HMODULE module)
{
    return module && ModuleOf(module) == module;
}

std::u16string ModuleNameOf(std::string_view hostPath)
{
    std::string_view file = hostPath.substr(hostPath.rfind('/') + 1);
    if (file.size() <= 3 || file.substr(file.size() - 3) != ".so")
        return FromUtf8(file);
    file.remove_suffix(3);
    if (file.size() > 3 && file.substr(0, 3) == "lib")
        file.remove_prefix(3);
    return FromUtf8(file) + u".dll";
}

void* ModuleSymbol(HMODULE module, const char* symbol)
{
    Loader& loader = TheLoader();
    std::lock_guard lock(loader.lock);
    void* dl = nullptr;
    bool borrowed = false;
    if (auto it = loader.modules.find(module); it != loader.modules.end()) {
        dl = it->second.dl;
    } else if (module == MainModule()) {
        dl = dlopen(nullptr, RTLD_LAZY);
        borrowed = true;
    } else {
        // A reference of our own for the look-up; safe even while the module's own static
        // constructors run, as the host's loader counts the load in progress.
        std::string path;
        if (!ModulePath(module, &path))
            return nullptr;
        dl = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        borrowed = true;
    }
    if (!dl)
        return nullptr;
    void* found = dlsym(dl, symbol);
    if (borrowed)
        dlclose(dl);
    return found && ModuleOf(found) == module ? found : nullptr;
}

}  // namespace kxplat::detail

using namespace kxplat::detail;

HMODULE LoadLibraryW(LPCWSTR fileName)
{
    if (InjectedLastError("LoadLibraryW"))
        return nullptr;
    return Load(fileName, nullptr);
}

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD)
{
    if (InjectedLastError("LoadLibraryExW"))
        return nullptr;
    return Load(fileName, file);
}

BOOL FreeLibrary(HMODULE module)
{
    if (InjectedLastError("FreeLibrary"))
        return FALSE;
    Loader& loader = TheLoader();
    std::lock_guard lock(loader.lock);
    auto it = loader.modules.find(module);
    if (it == loader.modules.end()) {
        if (IsModule(module))
            return TRUE;  // linked with the program: never unloaded
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    LoadedModule& loaded = it->second;
    if (loaded.pinned || loaded.refs == 0 || --loaded.refs > 0)
        return TRUE;
    if (DllMainProc entry = DllMainOf(loaded.dl, module))
        entry(module, DLL_PROCESS_DETACH, nullptr);
    Unload(loader, module);
    return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    if (InjectedLastError("GetModuleHandleW"))
        return nullptr;
    if (!moduleName)
        return MainModule();
    return Boundary<HMODULE>(nullptr, [&] {
        DWORD error;
        HMODULE found = FindLoaded(moduleName, &error);
        if (!found)
            SetLastError(error);
        return found;
    });
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module)
{
    if (InjectedLastError("GetModuleHandleExW"))
        return FALSE;
    constexpr DWORD kKnown =
        GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (module)
        *module = nullptr;
    if (!module || (flags & ~kKnown) ||
        ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Boundary<BOOL>(FALSE, [&] {
        Loader& loader = TheLoader();
        std::lock_guard lock(loader.lock);  // the module found must stay loaded until counted
        DWORD error = ERROR_MOD_NOT_FOUND;
        HMODULE found = nullptr;
        if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
            found = ModuleOf(moduleName);
        else
            found = moduleName ? FindLoaded(moduleName, &error) : MainModule();
        if (!found) {
            SetLastError(error);
            return FALSE;
        }
        if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))
            AddReference(found, (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0);
        *module = found;
        return TRUE;
    });
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    if (InjectedLastError("GetModuleFileNameW"))
        return 0;
    return Boundary<DWORD>(0, [&]() -> DWORD {
        std::string path;
        if (!ModulePath(module ? module : MainModule(), &path)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        const std::u16string wide = kxplat::FromUtf8(path);
        if (fileName && wide.size() < size) {
            wide.copy(fileName, wide.size());
            fileName[wide.size()] = u'\0';
            return static_cast<DWORD>(wide.size());
        }
        if (fileName && size > 0) {
            wide.copy(fileName, size - 1);
            fileName[size - 1] = u'\0';
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return fileName ? size : 0;
    });
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    if (InjectedLastError("GetProcAddress"))
        return nullptr;
    if (!module)
        module = MainModule();
    if (!IsModule(module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* found = procName && !IS_INTRESOURCE(procName) ? ModuleSymbol(module, procName) : nullptr;
    if (!found)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(found);
}
