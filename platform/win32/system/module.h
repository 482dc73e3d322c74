// What the loader and the resource functions share: modules as mapped objects.
#pragma once

#include <string>
#include <string_view>

#include "kxplat/types.h"

namespace kxplat::detail {

// The module mapped around `address` (its handle is its base), or null.
HMODULE ModuleOf(const void* address);
HMODULE MainModule();
bool IsModule(HMODULE module);
// The name a module file goes by: "libX.so" and "X.so" are "X.dll"; other files keep their name.
KXPLAT_INTERNAL std::u16string ModuleNameOf(std::string_view hostPath);
// `symbol` among the module's own exports (never one of its dependencies'), or null.
void* ModuleSymbol(HMODULE module, const char* symbol);
// Called once a module was unloaded: its base may now name another one.
void ForgetModuleResources(HMODULE module);

}  // namespace kxplat::detail
