#include "common_log.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/handleapi.h"
#include "mutex.h"

CCommonMutex::~CCommonMutex()
{
    // Only a handle it holds is closed: the never-used instance has nothing to report.
    if (m_handle && !CloseHandle(m_handle))
        KxLogError(u"CCommonMutex::~CCommonMutex", u"CloseHandle failed, error=0x%08x.", GetLastError());
}
