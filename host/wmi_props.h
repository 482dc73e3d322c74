// Typed Put and Get of one property of a WMI object. They fix how each value type
// travels in a VARIANT (integers up to 32 bits as VT_I4, 64-bit integers as decimal
// text, booleans as VT_BOOL, strings as BSTR, arrays as one-dimensional SAFEARRAYs)
// and which VARIANT types a read accepts: NULL or an unexpected type is WBEM_E_FAILED.
#pragma once

#include <string>
#include <vector>

#include "kxplat/atl/atlbase.h"
#include "kxplat/wbemcli.h"

using WmiObject = ATL::CComPtr<IWbemClassObject>;

HRESULT PutBoolProperty(WmiObject object, LPCWSTR name, bool value);
HRESULT PutUInt8Property(WmiObject object, LPCWSTR name, uint8_t value);
HRESULT PutSInt8Property(WmiObject object, LPCWSTR name, int8_t value);
HRESULT PutUInt16Property(WmiObject object, LPCWSTR name, uint16_t value);
HRESULT PutSInt16Property(WmiObject object, LPCWSTR name, int16_t value);
HRESULT PutUInt32Property(WmiObject object, LPCWSTR name, uint32_t value);
HRESULT PutSInt32Property(WmiObject object, LPCWSTR name, int32_t value);
HRESULT PutUInt64Property(WmiObject object, LPCWSTR name, uint64_t value);
HRESULT PutSInt64Property(WmiObject object, LPCWSTR name, int64_t value);
HRESULT PutStringProperty(WmiObject object, LPCWSTR name, std::u16string value);
HRESULT PutStringPropertyW(WmiObject object, LPCWSTR name, LPCWSTR value);
HRESULT PutStringPropertyA(WmiObject object, LPCWSTR name, const char* value);
HRESULT PutDateTimeProperty(WmiObject object, LPCWSTR name, const SYSTEMTIME& localTime);
HRESULT PutStringArrayProperty(WmiObject object, LPCWSTR name, const std::vector<std::u16string>& values);
HRESULT PutUInt32ArrayProperty(WmiObject object, LPCWSTR name, const std::vector<uint32_t>& values);
HRESULT PutSInt32ArrayProperty(WmiObject object, LPCWSTR name, const std::vector<int32_t>& values);
HRESULT PutUInt16ArrayProperty(WmiObject object, LPCWSTR name, const std::vector<uint16_t>& values);
HRESULT PutUInt8ArrayProperty(WmiObject object, LPCWSTR name, const std::vector<uint8_t>& values);

HRESULT GetBoolProperty(WmiObject object, LPCWSTR name, bool& value);
HRESULT GetUInt32Property(WmiObject object, LPCWSTR name, uint32_t& value);
HRESULT GetSInt32Property(WmiObject object, LPCWSTR name, int32_t& value);
HRESULT GetUInt8Property(WmiObject object, LPCWSTR name, uint8_t& value);
HRESULT GetSInt8Property(WmiObject object, LPCWSTR name, int8_t& value);
HRESULT GetUInt16Property(WmiObject object, LPCWSTR name, uint16_t& value);
HRESULT GetSInt16Property(WmiObject object, LPCWSTR name, int16_t& value);
HRESULT GetStringProperty(WmiObject object, LPCWSTR name, std::u16string& value);
HRESULT GetUInt64Property(WmiObject object, LPCWSTR name, uint64_t& value);
HRESULT GetSInt64Property(WmiObject object, LPCWSTR name, int64_t& value);
HRESULT GetStringArrayProperty(WmiObject object, LPCWSTR name, std::vector<std::u16string>& values);
HRESULT GetUInt32ArrayProperty(WmiObject object, LPCWSTR name, std::vector<uint32_t>& values);
HRESULT GetSInt32ArrayProperty(WmiObject object, LPCWSTR name, std::vector<int32_t>& values);
HRESULT GetUInt16ArrayProperty(WmiObject object, LPCWSTR name, std::vector<uint16_t>& values);
HRESULT GetUInt8ArrayProperty(WmiObject object, LPCWSTR name, std::vector<uint8_t>& values);
// Copies the low byte of each element into `buffer` until it is full; `length` is its
// capacity in and the bytes copied out.
HRESULT GetByteBufferProperty(WmiObject object, LPCWSTR name, uint8_t* buffer, uint32_t& length);
