// The computer name and the object paths by which the providers refer to the computer
// system, the chassis and their own instances.
#pragma once

#include <string>

#include "kxplat/sysinfoapi.h"
#include "kxplat/types.h"

// The DNS fully qualified name, else the DNS host name, else the NetBIOS name.
DWORD QueryComputerName(std::u16string& name);
DWORD QueryComputerNameEx(std::u16string& name, COMPUTER_NAME_FORMAT format);

void GetComputerSystemClassName(std::u16string& name);
HRESULT GetComputerSystemPath(std::u16string& path);
HRESULT GetChassisPath(std::u16string& path);
// "\\SERVER\namespace:relativePath"; without a server name it begins with three backslashes.
std::u16string MakeAbsolutePath(const std::u16string& ns, const std::u16string& relativePath);
