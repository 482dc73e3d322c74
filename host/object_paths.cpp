#include "object_paths.h"

#include <memory>
#include <new>

#include "kxplat/errhandlingapi.h"
#include "kx_values.h"
#include "kxplat/wstr.h"
#include "wql_query.h"

namespace {

constexpr LPCWSTR kComputerSystemClass = u"KX_WinComputerSystem";
constexpr LPCWSTR kChassisClass = u"KX_ComputerSystemChassis";

HRESULT QueryComputerSystemClass(WmiObjectList& result)
{
    return ExecWqlQuery(kZelNamespace,
                        kxplat::Format(u"SELECT * FROM meta_class WHERE __CLASS = \"%s\"", kComputerSystemClass).c_str(),
                        result);
}

}  // namespace

DWORD QueryComputerNameEx(std::u16string& name, COMPUTER_NAME_FORMAT format)
{
    DWORD size = 4096;
    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[size]);
    if (!buffer)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (!GetComputerNameExW(format, buffer.get(), &size)) {
        DWORD error = GetLastError();
        if (error != ERROR_MORE_DATA)
            return error;
        buffer.reset(new (std::nothrow) WCHAR[size + 1]);
        if (!buffer)
            return ERROR_NOT_ENOUGH_MEMORY;
        size += 1;
        if (!GetComputerNameExW(format, buffer.get(), &size))
            return GetLastError();
    }
    name.assign(buffer.get(), size);
    return ERROR_SUCCESS;
}

DWORD QueryComputerName(std::u16string& name)
{
    name.clear();
    for (COMPUTER_NAME_FORMAT format :
         {ComputerNameDnsFullyQualified, ComputerNameDnsHostname, ComputerNameNetBIOS})
        if (QueryComputerNameEx(name, format) == ERROR_SUCCESS)
            return ERROR_SUCCESS;
    return GetLastError();
}

void GetComputerSystemClassName(std::u16string& name)
{
    name = kComputerSystemClass;
}

HRESULT GetComputerSystemPath(std::u16string& path)
{
    path.clear();
    WmiObjectList classes;
    HRESULT hr = QueryComputerSystemClass(classes);
    if (FAILED(hr))
        return hr;
    if (classes.size() != 1)
        return WBEM_E_FAILED;
    std::u16string classPath, computer;
    if (FAILED(GetStringProperty(classes[0], u"__PATH", classPath)))
        return WBEM_E_FAILED;
    if (QueryComputerName(computer) != ERROR_SUCCESS)
        return WBEM_E_FAILED;
    kxplat::FormatTo(path, u"%s.CreationClassName=\"%s\",Name=\"%s\"", classPath, kComputerSystemClass, computer);
    return hr;
}

HRESULT GetChassisPath(std::u16string& path)
{
    path.clear();
    WmiObjectList chassis;
    HRESULT hr = ExecWqlQuery(kZelNamespace, kxplat::Format(u"SELECT * FROM %s", kChassisClass).c_str(), chassis);
    if (FAILED(hr))
        return hr;
    if (chassis.size() != 1)
        return WBEM_E_FAILED;
    std::u16string found;
    if (FAILED(GetStringProperty(chassis[0], u"__PATH", found)))
        return WBEM_E_FAILED;
    path = std::move(found);
    return hr;
}

std::u16string MakeAbsolutePath(const std::u16string& ns, const std::u16string& relativePath)
{
    // Asked anew every time: the server's name is the computer system class's __SERVER.
    std::u16string server;
    WmiObjectList classes;
    if (SUCCEEDED(QueryComputerSystemClass(classes)) && !classes.empty() &&
        FAILED(GetStringProperty(classes[0], u"__SERVER", server)))
        server.clear();
    return kxplat::Format(u"\\\\%s\\%s:%s", server, ns, relativePath);
}
