// The module the loader tests load: it records its static construction and destruction and
// its DllMain calls, and uses the loader from its own static constructor, as the system does.
#include <string>

#include "kxplat/libloaderapi.h"
#include "recorder.h"

namespace kxsystest {

// An inline variable is a unique symbol unless built with -fno-gnu-unique, and a unique
// symbol would keep the module from ever being unloaded.
inline std::string g_inlineState = "module state";

}  // namespace kxsystest

namespace {

struct Statics {
    Statics()
    {
        kxsystest::Record("ctor");
        kxsystest::g_inlineState += " in use";
        HMODULE self = GetModuleHandleW(u"KXSysTestModule");
        WCHAR text[16] = {};
        if (self && LoadStringW(self, 1, text, 16) == 5 && std::u16string_view(text) == u"Hello")
            kxsystest::Record("ctor-found-its-strings");
    }
    ~Statics() { kxsystest::Record("dtor"); }
} g_statics;

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    kxsystest::Record(reason == DLL_PROCESS_ATTACH ? "attach" : reason == DLL_PROCESS_DETACH ? "detach" : "thread");
    if (instance != GetModuleHandleW(u"KXSysTestModule.dll"))
        kxsystest::Record("wrong-instance");
    return reason == DLL_PROCESS_ATTACH ? kxsystest::AttachAnswer() : TRUE;
}

extern "C" __attribute__((visibility("default"))) int KxTestAdd(int a, int b)
{
    return a + b;
}
