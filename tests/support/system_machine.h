// A served machine with the library installed as its installer does it: registered
// (DllRegisterServer) and its classes and provider registrations compiled from the MOF it
// carries. Gives a client connection to root\ZEL and the change counters.
#pragma once

#include <string>

#include "kxplat/comptr.h"
#include "kxplat/wbemcli.h"
#include "served_machine.h"

namespace kxtest {

class SystemMachine : public ServedMachine {
public:
    explicit SystemMachine(const kxplat::MachineConfig& config = {}, const std::u16string& hardware = {});

    // The DWORD counters under the volatile KX_SensorHardwareIndication key.
    static void SetCounter(const std::u16string& name, DWORD value);
    static void DeleteCounter(const std::u16string& name);
    static DWORD Counter(const std::u16string& name);
};

// Installs the library into the current machine; the text of a failure, or empty.
std::string InstallLibrary();

}  // namespace kxtest
