// kxdemo MACHINE_DIR: writes through the common log and takes a named mutex on the
// given machine, as the library does when it is loaded and serves a request.
#include <iostream>

#include "common_log.h"
#include "kxplat/machine.h"
#include "mutex.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: kxdemo MACHINE_DIR\n";
        return 2;
    }
    if (kxplat::OpenMachine(argv[1]) != 0) {
        std::cerr << "kxdemo: cannot open machine " << argv[1] << "\n";
        return 1;
    }
    g_CommonLog.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL");
    KxLogInformation(u"CKXWmiSensorModule::CKXWmiSensorModule", u"DLL is loaded.");
    {
        CMutex provider;
        provider.SetName(u"CKXFanProv");
        KxLogVerbose(u"CKXFanProv::CreateInstanceEnumAsync", u"Entering");
        if (provider.Lock()) {
            KxLogInformation(u"CKXFanProv::CreateInstanceEnumAsync", u"Returning %d instances", 0);
            provider.Unlock();
        }
    }
    KxLogInformation(u"CKXWmiSensorModule::~CKXWmiSensorModule", u"DLL is unloaded.");
    return 0;
}
