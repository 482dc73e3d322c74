// A machine of its own for one test, ready to serve WMI: the schema, a hardware MOF (the
// demo server unless given) and the neighbouring instances. The WMI service is shut down
// and the machine removed at the end.
#pragma once

#include <filesystem>
#include <string>

#include "kxplat/comptr.h"
#include "kxplat/simulation.h"
#include "kxplat/wbemcli.h"

namespace kxtest {

class ServedMachine {
public:
    explicit ServedMachine(const kxplat::MachineConfig& config = {}, const std::u16string& hardware = {});
    ~ServedMachine();
    ServedMachine(const ServedMachine&) = delete;
    ServedMachine& operator=(const ServedMachine&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    // Compiles MOF text into the machine (root\wmi unless it names a namespace); fails the test on error.
    void Compile(const std::u16string& mof, const std::u16string& ns = u"root\\wmi") const;
    void LoadHardware(const std::u16string& mof) const;
    // A client connection, as a WMI client gets it from the administrative locator.
    kxplat::ComPtr<IWbemServices> Connect(const std::u16string& ns = u"root\\ZEL") const;

private:
    std::filesystem::path folder_;
};

}  // namespace kxtest
