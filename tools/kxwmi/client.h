// Pieces of the kxwmi client shared by its commands.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kxplat/comptr.h"
#include "kxplat/wbemcli.h"

namespace kxwmi {

// Exit codes: 0 success, 1 a failed operation, 2 a usage error.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// "0x80041002 (WBEM_E_NOT_FOUND)"; a Win32 error is shown as its HRESULT.
std::string DescribeHresult(int32_t hr);
std::string DescribeWin32(uint32_t error);
// Prints "kxwmi: <what> failed: <description>" to standard error and gives kFailed.
int Fail(const std::string& what, const std::string& description);
int Usage(const std::string& message);

int RegCommand(const std::vector<std::string>& args);
// Loads KXWmiSensor.dll and runs DllRegisterServer (or DllUnregisterServer); a failure is
// reported as `what` failing.
int ModuleCommand(bool doRegister, const std::string& what);
int LogCommand(bool server);

enum class Format { kList, kJson };

// The object as JSON: "__CLASS", "__RELPATH", "__PATH", then every property in class
// order (null where it has no value), integers as numbers.
HRESULT ObjectToJson(IWbemClassObject* object, nlohmann::ordered_json& out);
// Text for a terminal: control characters (C0, DEL, C1) as escapes (\n, \x1B, \u0085), never raw.
std::string Printable(const std::string& utf8);
// "Name = value" lines.
void PrintList(const nlohmann::ordered_json& object, std::ostream& out);
std::string JsonText(const nlohmann::ordered_json& value);

// The connection to WMI, made on first use and kept while the process (a shell) runs.
class Wmi {
public:
    Wmi() = default;
    ~Wmi();
    Wmi(const Wmi&) = delete;
    Wmi& operator=(const Wmi&) = delete;

    // The services of namespace `ns` (valid until the next call or Shutdown).
    HRESULT Services(const std::string& ns, IWbemServices** out);
    // Lets go of the connection and stops the machine's WMI service, so that the provider
    // modules it loaded are unloaded now.
    void Shutdown();

private:
    std::string ns_;
    kxplat::ComPtr<IWbemServices> services_;
    bool comStarted_ = false;
    bool used_ = false;
};

int EnumCommand(Wmi& wmi, const std::string& ns, Format format, const std::string& className);
int GetCommand(Wmi& wmi, const std::string& ns, Format format, const std::string& path);
int QueryCommand(Wmi& wmi, const std::string& ns, Format format, const std::string& wql);
// Sets NAME=VALUE properties of the object at `path` (an empty VALUE: no value) and
// writes it back; a class path makes a new instance.
int PutCommand(Wmi& wmi, const std::string& ns, const std::string& path, const std::vector<std::string>& assignments);

}  // namespace kxwmi
