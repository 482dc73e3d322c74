// A machine with the test namespace root\ZEL: static classes and instances, dynamic classes
// served by the test provider module (registered in HKCR and in the namespace), and a
// connection to it through the locator.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxplat/comptr.h"
#include "kxplat/objbase.h"
#include "kxplat/utf8.h"
#include "kxplat/wbemcli.h"
#include "support/temp_machine.h"
#include "test_provider.h"

namespace kxtest {

using kxplat::ComPtr;
using Objects = std::vector<ComPtr<IWbemClassObject>>;

// A BSTR for the duration of a call.
class Bstr {
public:
    Bstr(const char16_t* text) : p_(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(p_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return p_; }

private:
    BSTR p_;
};

// Writes HKCR\CLSID\{clsid}\InprocServer32 = file.
void RegisterServer(const CLSID& clsid, const std::string& file);

// A property as text: strings as they are, numbers in decimal, "<null>", "<absent>".
std::u16string Text(IWbemClassObject* object, const char16_t* property);
std::vector<std::u16string> Names(const Objects& objects);  // the Name of each, sorted

// Drains an enumerator with Next(WBEM_INFINITE, 10); gives the first result that is not
// WBEM_S_NO_ERROR.
HRESULT Drain(IEnumWbemClassObject* results, Objects* out);

class WmiTest : public ::testing::Test {
protected:
    WmiTest();
    ~WmiTest() override;

    ComPtr<IWbemServices> Connect(const char16_t* ns);
    // ExecQuery semi-synchronously and drained.
    HRESULT Query(const char16_t* wql, Objects* out);
    HRESULT Enum(const char16_t* cls, LONG flags, Objects* out);
    // The probe of the loaded test provider module (null while it is not loaded).
    static TestProbe* Probe();

    TempMachine machine_{Config()};
    ComPtr<IWbemServices> services_;

private:
    static kxplat::MachineConfig Config();
};

}  // namespace kxtest
