// The MOF compile into a repository: any text either compiles, or fails with a message and
// leaves the repository exactly as it was (one transaction), never a crash or a leak.
// The repository lives in a machine of its own for the run, made before the first input.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kxplat/machine.h"
#include "kxplat/utf8.h"
#include "wmi/repo/repository.h"

using namespace kxplat::wmi;

namespace {

std::filesystem::path g_folder;

void RemoveMachine()
{
    kxplat::DestroyMachine(g_folder);
}

// What a compile could change, as one comparable summary.
std::u16string Summary(const Repository& repo)
{
    std::u16string out;
    for (const std::u16string& ns : repo.Namespaces()) {
        out += ns + u"{";
        for (const ClassPtr& cls : repo.Subclasses(ns, u"", true)) {
            out += cls->name + u":" + std::u16string(1, static_cast<char16_t>(cls->properties.size()));
            out += u"#" + std::u16string(1, static_cast<char16_t>(repo.Instances(ns, cls->name).size()));
        }
        out += u"}";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kxfuzz-repo-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        abort();
    g_folder = pattern;
    if (kxplat::CreateMachine(g_folder, kxplat::MachineConfig()) || kxplat::OpenMachine(g_folder))
        abort();
    atexit(RemoveMachine);
    if (FAILED(TheRepository().CreateNamespace(u"root\\fuzz")))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Repository& repo = TheRepository();
    // The compile's own namespace starts empty for each input (its children go with their
    // __NAMESPACE instances), so the store stays small.
    repo.DeleteInstancesOf(u"root\\fuzz", u"__NAMESPACE");
    for (const ClassPtr& cls : repo.Subclasses(u"root\\fuzz", u"", false))
        if (!cls->name.starts_with(u"__"))
            repo.DeleteClass(u"root\\fuzz", cls->name);

    const std::u16string before = Summary(repo);
    std::u16string text = kxplat::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    MofError error;
    HRESULT hr = repo.CompileMof(text, "fuzz.mof", u"root\\fuzz", &error);
    if (FAILED(hr)) {
        if (error.text.empty() || Summary(repo) != before)
            __builtin_trap();
    } else if (!error.text.empty()) {
        __builtin_trap();
    }
    return 0;
}
