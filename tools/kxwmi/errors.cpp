#include <cstdio>
#include <iostream>

#include "client.h"
#include "kxplat/winerror.h"

namespace kxwmi {

namespace {

struct Named {
    uint32_t code;
    const char* name;
};

// The codes a user of this client can meet; others are shown by number alone.
constexpr Named kHresults[] = {
    {0x00000000, "S_OK"},
    {0x00000001, "S_FALSE"},
    {0x80004001, "E_NOTIMPL"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004003, "E_POINTER"},
    {0x80004004, "E_ABORT"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80070005, "E_ACCESSDENIED"},
    {0x80070006, "E_HANDLE"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
    {0x80040110, "CLASS_E_NOAGGREGATION"},
    {0x80040111, "CLASS_E_CLASSNOTAVAILABLE"},
    {0x80040154, "REGDB_E_CLASSNOTREG"},
    {0x800401F3, "CO_E_CLASSSTRING"},
    {0x800401F8, "CO_E_DLLNOTFOUND"},
    {0x800401F9, "CO_E_ERRORINDLL"},
    {0x80020005, "DISP_E_TYPEMISMATCH"},
    {0x80020009, "DISP_E_EXCEPTION"},
    {0x8002801C, "TYPE_E_REGISTRYACCESS"},
    {0x8002801D, "TYPE_E_LIBNOTREGISTERED"},
    {0x80020008, "DISP_E_BADVARTYPE"},
    {0x8002000A, "DISP_E_OVERFLOW"},
    {0x00040001, "WBEM_S_ALREADY_EXISTS"},
    {0x00040002, "WBEM_S_RESET_TO_DEFAULT"},
    {0x00040003, "WBEM_S_DIFFERENT"},
    {0x00040004, "WBEM_S_TIMEDOUT"},
    {0x00040005, "WBEM_S_NO_MORE_DATA"},
    {0x00040006, "WBEM_S_OPERATION_CANCELLED"},
    {0x00040007, "WBEM_S_PENDING"},
    {0x00040009, "WBEM_S_LIMITED_SERVICE"},
    {0x80041001, "WBEM_E_FAILED"},
    {0x80041002, "WBEM_E_NOT_FOUND"},
    {0x80041003, "WBEM_E_ACCESS_DENIED"},
    {0x80041004, "WBEM_E_PROVIDER_FAILURE"},
    {0x80041005, "WBEM_E_TYPE_MISMATCH"},
    {0x80041006, "WBEM_E_OUT_OF_MEMORY"},
    {0x80041007, "WBEM_E_INVALID_CONTEXT"},
    {0x80041008, "WBEM_E_INVALID_PARAMETER"},
    {0x80041009, "WBEM_E_NOT_AVAILABLE"},
    {0x8004100A, "WBEM_E_CRITICAL_ERROR"},
    {0x8004100B, "WBEM_E_INVALID_STREAM"},
    {0x8004100C, "WBEM_E_NOT_SUPPORTED"},
    {0x8004100D, "WBEM_E_INVALID_SUPERCLASS"},
    {0x8004100E, "WBEM_E_INVALID_NAMESPACE"},
    {0x8004100F, "WBEM_E_INVALID_OBJECT"},
    {0x80041010, "WBEM_E_INVALID_CLASS"},
    {0x80041011, "WBEM_E_PROVIDER_NOT_FOUND"},
    {0x80041012, "WBEM_E_INVALID_PROVIDER_REGISTRATION"},
    {0x80041013, "WBEM_E_PROVIDER_LOAD_FAILURE"},
    {0x80041014, "WBEM_E_INITIALIZATION_FAILURE"},
    {0x80041015, "WBEM_E_TRANSPORT_FAILURE"},
    {0x80041016, "WBEM_E_INVALID_OPERATION"},
    {0x80041017, "WBEM_E_INVALID_QUERY"},
    {0x80041018, "WBEM_E_INVALID_QUERY_TYPE"},
    {0x80041019, "WBEM_E_ALREADY_EXISTS"},
    {0x8004101A, "WBEM_E_OVERRIDE_NOT_ALLOWED"},
    {0x8004101B, "WBEM_E_PROPAGATED_QUALIFIER"},
    {0x8004101C, "WBEM_E_PROPAGATED_PROPERTY"},
    {0x8004101D, "WBEM_E_UNEXPECTED"},
    {0x8004101E, "WBEM_E_ILLEGAL_OPERATION"},
    {0x8004101F, "WBEM_E_CANNOT_BE_KEY"},
    {0x80041020, "WBEM_E_INCOMPLETE_CLASS"},
    {0x80041021, "WBEM_E_INVALID_SYNTAX"},
    {0x80041022, "WBEM_E_NONDECORATED_OBJECT"},
    {0x80041023, "WBEM_E_READ_ONLY"},
    {0x80041024, "WBEM_E_PROVIDER_NOT_CAPABLE"},
    {0x80041025, "WBEM_E_CLASS_HAS_CHILDREN"},
    {0x80041026, "WBEM_E_CLASS_HAS_INSTANCES"},
    {0x80041027, "WBEM_E_QUERY_NOT_IMPLEMENTED"},
    {0x80041028, "WBEM_E_ILLEGAL_NULL"},
    {0x80041029, "WBEM_E_INVALID_QUALIFIER_TYPE"},
    {0x8004102A, "WBEM_E_INVALID_PROPERTY_TYPE"},
    {0x8004102B, "WBEM_E_VALUE_OUT_OF_RANGE"},
    {0x8004102C, "WBEM_E_CANNOT_BE_SINGLETON"},
    {0x8004102D, "WBEM_E_INVALID_CIM_TYPE"},
    {0x8004102E, "WBEM_E_INVALID_METHOD"},
    {0x8004102F, "WBEM_E_INVALID_METHOD_PARAMETERS"},
    {0x80041030, "WBEM_E_SYSTEM_PROPERTY"},
    {0x80041031, "WBEM_E_INVALID_PROPERTY"},
    {0x80041032, "WBEM_E_CALL_CANCELLED"},
    {0x80041033, "WBEM_E_SHUTTING_DOWN"},
    {0x8004103A, "WBEM_E_INVALID_OBJECT_PATH"},
    {0x8004103B, "WBEM_E_OUT_OF_DISK_SPACE"},
    {0x8004103D, "WBEM_E_UNSUPPORTED_PUT_EXTENSION"},
    {0x8004106C, "WBEM_E_QUOTA_VIOLATION"},
    {0x80041045, "WBEM_E_SERVER_TOO_BUSY"},
    {0x80041069, "WBEM_E_TIMED_OUT"},
    {0x80041058, "WBEM_E_UNPARSABLE_QUERY"},
    {0x8004106D, "WBEM_E_AMBIGUOUS_OPERATION"},
};

constexpr Named kWin32[] = {
    {0, "ERROR_SUCCESS"},
    {2, "ERROR_FILE_NOT_FOUND"},
    {3, "ERROR_PATH_NOT_FOUND"},
    {5, "ERROR_ACCESS_DENIED"},
    {6, "ERROR_INVALID_HANDLE"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {13, "ERROR_INVALID_DATA"},
    {21, "ERROR_NOT_READY"},
    {32, "ERROR_SHARING_VIOLATION"},
    {80, "ERROR_FILE_EXISTS"},
    {87, "ERROR_INVALID_PARAMETER"},
    {122, "ERROR_INSUFFICIENT_BUFFER"},
    {123, "ERROR_INVALID_NAME"},
    {183, "ERROR_ALREADY_EXISTS"},
    {234, "ERROR_MORE_DATA"},
    {259, "ERROR_NO_MORE_ITEMS"},
    {126, "ERROR_MOD_NOT_FOUND"},
    {127, "ERROR_PROC_NOT_FOUND"},
    {1018, "ERROR_KEY_DELETED"},
    {1021, "ERROR_CHILD_MUST_BE_VOLATILE"},
    {1114, "ERROR_DLL_INIT_FAILED"},
    {170, "ERROR_BUSY"},
    {223, "ERROR_FILE_TOO_LARGE"},
    {1392, "ERROR_FILE_CORRUPT"},
    {1460, "ERROR_TIMEOUT"},
};

std::string Hex(uint32_t code)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
    return buf;
}

}  // namespace

std::string DescribeHresult(int32_t hr)
{
    auto code = static_cast<uint32_t>(hr);
    for (const Named& n : kHresults)
        if (n.code == code)
            return Hex(code) + " (" + n.name + ")";
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32 && FAILED(hr))
        return DescribeWin32(HRESULT_CODE(hr));
    return Hex(code);
}

std::string DescribeWin32(uint32_t error)
{
    std::string text = Hex(static_cast<uint32_t>(HRESULT_FROM_WIN32(error)));
    for (const Named& n : kWin32)
        if (n.code == error)
            return text + " (" + n.name + ")";
    return text;
}

int Fail(const std::string& what, const std::string& description)
{
    std::cerr << "kxwmi: " << what << " failed: " << description << "\n";
    return kFailed;
}

int Usage(const std::string& message)
{
    std::cerr << "kxwmi: " << message << "\n";
    return kUsage;
}

}  // namespace kxwmi
