// The WMI COM interfaces: what clients, providers and the WMI service speak. Methods are
// declared in their interfaces' slot order; the service answers the ones it does not
// serve with WBEM_E_NOT_SUPPORTED (or E_NOTIMPL where the platform does).
#pragma once

#include "com.h"
#include "oleauto.h"
#include "types.h"
#include "winerror.h"

// Status codes (WBEMSTATUS).
#define WBEM_S_NO_ERROR static_cast<HRESULT>(0)
#define WBEM_S_FALSE static_cast<HRESULT>(1)
#define WBEM_S_ALREADY_EXISTS static_cast<HRESULT>(0x40001)
#define WBEM_S_RESET_TO_DEFAULT static_cast<HRESULT>(0x40002)
#define WBEM_S_DIFFERENT static_cast<HRESULT>(0x40003)
#define WBEM_S_TIMEDOUT static_cast<HRESULT>(0x40004)
#define WBEM_S_NO_MORE_DATA static_cast<HRESULT>(0x40005)
#define WBEM_S_OPERATION_CANCELLED static_cast<HRESULT>(0x40006)
#define WBEM_S_PENDING static_cast<HRESULT>(0x40007)
#define WBEM_S_INITIALIZED static_cast<HRESULT>(0)
#define WBEM_S_LIMITED_SERVICE static_cast<HRESULT>(0x40009)
#define WBEM_E_FAILED static_cast<HRESULT>(0x80041001)
#define WBEM_E_NOT_FOUND static_cast<HRESULT>(0x80041002)
#define WBEM_E_ACCESS_DENIED static_cast<HRESULT>(0x80041003)
#define WBEM_E_PROVIDER_FAILURE static_cast<HRESULT>(0x80041004)
#define WBEM_E_TYPE_MISMATCH static_cast<HRESULT>(0x80041005)
#define WBEM_E_OUT_OF_MEMORY static_cast<HRESULT>(0x80041006)
#define WBEM_E_INVALID_CONTEXT static_cast<HRESULT>(0x80041007)
#define WBEM_E_INVALID_PARAMETER static_cast<HRESULT>(0x80041008)
#define WBEM_E_NOT_AVAILABLE static_cast<HRESULT>(0x80041009)
#define WBEM_E_CRITICAL_ERROR static_cast<HRESULT>(0x8004100A)
#define WBEM_E_INVALID_STREAM static_cast<HRESULT>(0x8004100B)
#define WBEM_E_NOT_SUPPORTED static_cast<HRESULT>(0x8004100C)
#define WBEM_E_INVALID_SUPERCLASS static_cast<HRESULT>(0x8004100D)
#define WBEM_E_INVALID_NAMESPACE static_cast<HRESULT>(0x8004100E)
#define WBEM_E_INVALID_OBJECT static_cast<HRESULT>(0x8004100F)
#define WBEM_E_INVALID_CLASS static_cast<HRESULT>(0x80041010)
#define WBEM_E_PROVIDER_NOT_FOUND static_cast<HRESULT>(0x80041011)
#define WBEM_E_INVALID_PROVIDER_REGISTRATION static_cast<HRESULT>(0x80041012)
#define WBEM_E_PROVIDER_LOAD_FAILURE static_cast<HRESULT>(0x80041013)
#define WBEM_E_INITIALIZATION_FAILURE static_cast<HRESULT>(0x80041014)
#define WBEM_E_TRANSPORT_FAILURE static_cast<HRESULT>(0x80041015)
#define WBEM_E_INVALID_OPERATION static_cast<HRESULT>(0x80041016)
#define WBEM_E_INVALID_QUERY static_cast<HRESULT>(0x80041017)
#define WBEM_E_INVALID_QUERY_TYPE static_cast<HRESULT>(0x80041018)
#define WBEM_E_ALREADY_EXISTS static_cast<HRESULT>(0x80041019)
#define WBEM_E_OVERRIDE_NOT_ALLOWED static_cast<HRESULT>(0x8004101A)
#define WBEM_E_PROPAGATED_QUALIFIER static_cast<HRESULT>(0x8004101B)
#define WBEM_E_PROPAGATED_PROPERTY static_cast<HRESULT>(0x8004101C)
#define WBEM_E_UNEXPECTED static_cast<HRESULT>(0x8004101D)
#define WBEM_E_ILLEGAL_OPERATION static_cast<HRESULT>(0x8004101E)
#define WBEM_E_CANNOT_BE_KEY static_cast<HRESULT>(0x8004101F)
#define WBEM_E_INCOMPLETE_CLASS static_cast<HRESULT>(0x80041020)
#define WBEM_E_INVALID_SYNTAX static_cast<HRESULT>(0x80041021)
#define WBEM_E_NONDECORATED_OBJECT static_cast<HRESULT>(0x80041022)
#define WBEM_E_READ_ONLY static_cast<HRESULT>(0x80041023)
#define WBEM_E_PROVIDER_NOT_CAPABLE static_cast<HRESULT>(0x80041024)
#define WBEM_E_CLASS_HAS_CHILDREN static_cast<HRESULT>(0x80041025)
#define WBEM_E_CLASS_HAS_INSTANCES static_cast<HRESULT>(0x80041026)
#define WBEM_E_QUERY_NOT_IMPLEMENTED static_cast<HRESULT>(0x80041027)
#define WBEM_E_ILLEGAL_NULL static_cast<HRESULT>(0x80041028)
#define WBEM_E_INVALID_QUALIFIER_TYPE static_cast<HRESULT>(0x80041029)
#define WBEM_E_INVALID_PROPERTY_TYPE static_cast<HRESULT>(0x8004102A)
#define WBEM_E_VALUE_OUT_OF_RANGE static_cast<HRESULT>(0x8004102B)
#define WBEM_E_CANNOT_BE_SINGLETON static_cast<HRESULT>(0x8004102C)
#define WBEM_E_INVALID_CIM_TYPE static_cast<HRESULT>(0x8004102D)
#define WBEM_E_INVALID_METHOD static_cast<HRESULT>(0x8004102E)
#define WBEM_E_INVALID_METHOD_PARAMETERS static_cast<HRESULT>(0x8004102F)
#define WBEM_E_SYSTEM_PROPERTY static_cast<HRESULT>(0x80041030)
#define WBEM_E_INVALID_PROPERTY static_cast<HRESULT>(0x80041031)
#define WBEM_E_CALL_CANCELLED static_cast<HRESULT>(0x80041032)
#define WBEM_E_SHUTTING_DOWN static_cast<HRESULT>(0x80041033)
#define WBEM_E_INVALID_OBJECT_PATH static_cast<HRESULT>(0x8004103A)
#define WBEM_E_OUT_OF_DISK_SPACE static_cast<HRESULT>(0x8004103B)
#define WBEM_E_BUFFER_TOO_SMALL static_cast<HRESULT>(0x8004103C)
#define WBEM_E_UNSUPPORTED_PUT_EXTENSION static_cast<HRESULT>(0x8004103D)
#define WBEM_E_QUOTA_VIOLATION static_cast<HRESULT>(0x8004106C)
#define WBEM_E_SERVER_TOO_BUSY static_cast<HRESULT>(0x80041045)
#define WBEM_E_TIMED_OUT static_cast<HRESULT>(0x80041069)
#define WBEM_E_CANNOT_CHANGE_KEY_INHERITANCE static_cast<HRESULT>(0x80041049)
#define WBEM_E_UNPARSABLE_QUERY static_cast<HRESULT>(0x80041058)
#define WBEM_E_AMBIGUOUS_OPERATION static_cast<HRESULT>(0x8004106D)

// Flags.
#define WBEM_FLAG_RETURN_WBEM_COMPLETE 0x0
#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_FLAG_NO_ERROR_OBJECT 0x40
#define WBEM_FLAG_SEND_STATUS 0x80
#define WBEM_FLAG_DONT_SEND_STATUS 0x0
#define WBEM_FLAG_ENSURE_LOCATABLE 0x100
#define WBEM_FLAG_DIRECT_READ 0x200
#define WBEM_FLAG_USE_AMENDED_QUALIFIERS 0x20000
#define WBEM_FLAG_DEEP 0x0
#define WBEM_FLAG_SHALLOW 0x1
#define WBEM_FLAG_PROTOTYPE 0x2
#define WBEM_FLAG_CREATE_OR_UPDATE 0x0
#define WBEM_FLAG_UPDATE_ONLY 0x1
#define WBEM_FLAG_CREATE_ONLY 0x2
#define WBEM_FLAG_CONNECT_REPOSITORY_ONLY 0x40
#define WBEM_FLAG_CONNECT_USE_MAX_WAIT 0x80
#define WBEM_INFINITE 0xFFFFFFFF
#define WBEM_NO_WAIT 0

// GetNames conditions.
#define WBEM_FLAG_ALWAYS 0x0
#define WBEM_FLAG_ONLY_IF_TRUE 0x1
#define WBEM_FLAG_ONLY_IF_FALSE 0x2
#define WBEM_FLAG_ONLY_IF_IDENTICAL 0x3
#define WBEM_MASK_PRIMARY_CONDITION 0x3
#define WBEM_FLAG_KEYS_ONLY 0x4
#define WBEM_FLAG_REFS_ONLY 0x8
#define WBEM_FLAG_LOCAL_ONLY 0x10
#define WBEM_FLAG_PROPAGATED_ONLY 0x20
#define WBEM_FLAG_SYSTEM_ONLY 0x30
#define WBEM_FLAG_NONSYSTEM_ONLY 0x40
#define WBEM_MASK_CONDITION_ORIGIN 0x70

// Flavours of qualifiers and origins of properties.
#define WBEM_FLAVOR_DONT_PROPAGATE 0x0
#define WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE 0x1
#define WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS 0x2
#define WBEM_FLAVOR_MASK_PROPAGATION 0xF
#define WBEM_FLAVOR_OVERRIDABLE 0x0
#define WBEM_FLAVOR_NOT_OVERRIDABLE 0x10
#define WBEM_FLAVOR_MASK_PERMISSIONS 0x10
#define WBEM_FLAVOR_ORIGIN_LOCAL 0x0
#define WBEM_FLAVOR_ORIGIN_PROPAGATED 0x20
#define WBEM_FLAVOR_ORIGIN_SYSTEM 0x40
#define WBEM_FLAVOR_MASK_ORIGIN 0x60
#define WBEM_FLAVOR_NOT_AMENDED 0x0
#define WBEM_FLAVOR_AMENDED 0x80
#define WBEM_FLAVOR_MASK_AMENDED 0x80

// CompareTo: what the comparison leaves out (WBEM_S_SAME or WBEM_S_DIFFERENT).
#define WBEM_S_SAME static_cast<HRESULT>(0)
#define WBEM_COMPARISON_INCLUDE_ALL 0x0
#define WBEM_FLAG_IGNORE_QUALIFIERS 0x1
#define WBEM_FLAG_IGNORE_OBJECT_SOURCE 0x2
#define WBEM_FLAG_IGNORE_DEFAULT_VALUES 0x4
#define WBEM_FLAG_IGNORE_CLASS 0x8
#define WBEM_FLAG_IGNORE_CASE 0x10
#define WBEM_FLAG_IGNORE_FLAVOR 0x20

#define WBEM_GENUS_CLASS 1
#define WBEM_GENUS_INSTANCE 2

// CIM types.
typedef LONG CIMTYPE;
enum CIMTYPE_ENUMERATION : LONG {
    CIM_ILLEGAL = 0xfff,
    CIM_EMPTY = 0,
    CIM_SINT8 = 16,
    CIM_UINT8 = 17,
    CIM_SINT16 = 2,
    CIM_UINT16 = 18,
    CIM_SINT32 = 3,
    CIM_UINT32 = 19,
    CIM_SINT64 = 20,
    CIM_UINT64 = 21,
    CIM_REAL32 = 4,
    CIM_REAL64 = 5,
    CIM_BOOLEAN = 11,
    CIM_STRING = 8,
    CIM_DATETIME = 101,
    CIM_REFERENCE = 102,
    CIM_CHAR16 = 103,
    CIM_OBJECT = 13,
    CIM_FLAG_ARRAY = 0x2000,
};

struct IWbemClassObject;
struct IWbemContext;
struct IWbemServices;
struct IWbemObjectSink;
struct IWbemCallResult;
struct IEnumWbemClassObject;
struct IWbemQualifierSet;

struct IWbemQualifierSet : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, LONG* flavor) = 0;
    virtual HRESULT STDMETHODCALLTYPE Put(LPCWSTR name, VARIANT* value, LONG flavor) = 0;
    virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNames(LONG flags, SAFEARRAY** names) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Next(LONG flags, BSTR* name, VARIANT* value, LONG* flavor) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndEnumeration() = 0;
};

struct IWbemClassObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet** qualifiers) = 0;
    virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
    virtual HRESULT STDMETHODCALLTYPE Put(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE type) = 0;
    virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR qualifierName, LONG flags, VARIANT* qualifierValue,
                                               SAFEARRAY** names) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Next(LONG flags, BSTR* name, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndEnumeration() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR property, IWbemQualifierSet** qualifiers) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** copy) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObjectText(LONG flags, BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG flags, IWbemClassObject** newClass) = 0;
    virtual HRESULT STDMETHODCALLTYPE SpawnInstance(LONG flags, IWbemClassObject** newInstance) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareTo(LONG flags, IWbemClassObject* other) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR name, BSTR* className) = 0;
    virtual HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR ancestor) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR name, LONG flags, IWbemClassObject** inSignature,
                                                IWbemClassObject** outSignature) = 0;
    virtual HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR name, LONG flags, IWbemClassObject* inSignature,
                                                IWbemClassObject* outSignature) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE NextMethod(LONG flags, BSTR* name, IWbemClassObject** inSignature,
                                                 IWbemClassObject** outSignature) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndMethodEnumeration() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR method, IWbemQualifierSet** qualifiers) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR methodName, BSTR* className) = 0;
};

struct IWbemContext : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Clone(IWbemContext** copy) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNames(LONG flags, SAFEARRAY** names) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Next(LONG flags, BSTR* name, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndEnumeration() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR name, LONG flags, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(LPCWSTR name, LONG flags, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteValue(LPCWSTR name, LONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteAll() = 0;
};

struct IWbemObjectSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Indicate(LONG objectCount, IWbemClassObject** objects) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT result, BSTR param, IWbemClassObject* error) = 0;
};

#define WBEM_STATUS_COMPLETE 0
#define WBEM_STATUS_REQUIREMENTS 1
#define WBEM_STATUS_PROGRESS 2

struct IEnumWbemClassObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
    virtual HRESULT STDMETHODCALLTYPE NextAsync(ULONG count, IWbemObjectSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject** copy) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(LONG timeout, ULONG count) = 0;
};

struct IWbemCallResult : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetResultObject(LONG timeout, IWbemClassObject** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResultString(LONG timeout, BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResultServices(LONG timeout, IWbemServices** services) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCallStatus(LONG timeout, LONG* status) = 0;
};

struct IWbemServices : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR ns, LONG flags, IWbemContext* ctx,
                                                    IWbemServices** services, IWbemCallResult** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG flags, IWbemObjectSink** sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObject(const BSTR path, LONG flags, IWbemContext* ctx,
                                                IWbemClassObject** object, IWbemCallResult** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR path, LONG flags, IWbemContext* ctx,
                                                     IWbemObjectSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject* object, LONG flags, IWbemContext* ctx,
                                               IWbemCallResult** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject* object, LONG flags, IWbemContext* ctx,
                                                    IWbemObjectSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR className, LONG flags, IWbemContext* ctx,
                                                  IWbemCallResult** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR className, LONG flags, IWbemContext* ctx,
                                                       IWbemObjectSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR superclass, LONG flags, IWbemContext* ctx,
                                                      IEnumWbemClassObject** classes) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR superclass, LONG flags, IWbemContext* ctx,
                                                           IWbemObjectSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject* instance, LONG flags, IWbemContext* ctx,
                                                  IWbemCallResult** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject* instance, LONG flags, IWbemContext* ctx,
                                                       IWbemObjectSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR path, LONG flags, IWbemContext* ctx,
                                                     IWbemCallResult** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR path, LONG flags, IWbemContext* ctx,
                                                          IWbemObjectSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR className, LONG flags, IWbemContext* ctx,
                                                         IEnumWbemClassObject** instances) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR className, LONG flags, IWbemContext* ctx,
                                                              IWbemObjectSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                                                IEnumWbemClassObject** results) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR language, const BSTR query, LONG flags,
                                                     IWbemContext* ctx, IWbemObjectSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR language, const BSTR query, LONG flags,
                                                            IWbemContext* ctx, IEnumWbemClassObject** results) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR language, const BSTR query, LONG flags,
                                                                 IWbemContext* ctx, IWbemObjectSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR path, const BSTR method, LONG flags, IWbemContext* ctx,
                                                 IWbemClassObject* inParams, IWbemClassObject** outParams,
                                                 IWbemCallResult** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR path, const BSTR method, LONG flags,
                                                      IWbemContext* ctx, IWbemClassObject* inParams,
                                                      IWbemObjectSink* sink) = 0;
};

struct IWbemLocator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR networkResource, const BSTR user, const BSTR password,
                                                    const BSTR locale, LONG securityFlags, const BSTR authority,
                                                    IWbemContext* ctx, IWbemServices** services) = 0;
};

struct IWbemProviderInitSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetStatus(LONG status, LONG flags) = 0;
};

struct IWbemProviderInit : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(LPWSTR user, LONG flags, LPWSTR ns, LPWSTR locale,
                                                 IWbemServices* services, IWbemContext* ctx,
                                                 IWbemProviderInitSink* initSink) = 0;
};


// Object paths (the WbemDefPath parser).
#define WBEMPATH_CREATE_ACCEPT_RELATIVE 0x1
#define WBEMPATH_CREATE_ACCEPT_ABSOLUTE 0x2
#define WBEMPATH_CREATE_ACCEPT_ALL 0x4
#define WBEMPATH_TREAT_SINGLE_IDENT_AS_NS 0x8

#define WBEMPATH_INFO_ANON_LOCAL_MACHINE 0x1
#define WBEMPATH_INFO_HAS_MACHINE_NAME 0x2
#define WBEMPATH_INFO_IS_CLASS_REF 0x4
#define WBEMPATH_INFO_IS_INST_REF 0x8
#define WBEMPATH_INFO_HAS_SUBSCOPES 0x10
#define WBEMPATH_INFO_IS_COMPOUND 0x20
#define WBEMPATH_INFO_HAS_V2_REF_PATHS 0x40
#define WBEMPATH_INFO_HAS_IMPLIED_KEY 0x80
#define WBEMPATH_INFO_CONTAINS_SINGLETON 0x100
#define WBEMPATH_INFO_V1_COMPLIANT 0x200
#define WBEMPATH_INFO_V2_COMPLIANT 0x400
#define WBEMPATH_INFO_CIM_COMPLIANT 0x800
#define WBEMPATH_INFO_IS_SINGLETON 0x1000
#define WBEMPATH_INFO_IS_PARENT 0x2000
#define WBEMPATH_INFO_SERVER_NAMESPACE_ONLY 0x4000
#define WBEMPATH_INFO_NATIVE_PATH 0x8000
#define WBEMPATH_INFO_WMI_PATH 0x10000
#define WBEMPATH_INFO_PATH_HAD_SERVER 0x20000

#define WBEMPATH_COMPRESSED 0x1
#define WBEMPATH_GET_RELATIVE_ONLY 0x2
#define WBEMPATH_GET_SERVER_TOO 0x4
#define WBEMPATH_GET_SERVER_AND_NAMESPACE_ONLY 0x8
#define WBEMPATH_GET_NAMESPACE_ONLY 0x10
#define WBEMPATH_GET_ORIGINAL 0x20

#define WBEMPATH_TEXT 0x1
#define WBEMPATH_QUOTEDTEXT 0x2

struct IWbemPathKeyList : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(ULONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetKey(LPCWSTR name, ULONG flags, ULONG cimType, LPVOID keyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetKey2(LPCWSTR name, ULONG flags, ULONG cimType, VARIANT* keyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetKey(ULONG index, ULONG flags, ULONG* nameBufSize, LPWSTR nameBuf,
                                             ULONG* keyValBufSize, LPVOID keyVal, ULONG* cimType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetKey2(ULONG index, ULONG flags, ULONG* nameBufSize, LPWSTR nameBuf,
                                              VARIANT* keyValue, ULONG* cimType) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveKey(LPCWSTR name, ULONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAllKeys(ULONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE MakeSingleton(BOOLEAN set) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInfo(ULONG requestedInfo, ULONGLONG* response) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetText(LONG flags, ULONG* bufferLength, LPWSTR text) = 0;
};

struct IWbemPath : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetText(ULONG mode, LPCWSTR path) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetText(LONG flags, ULONG* bufferLength, LPWSTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInfo(ULONG requestedInfo, ULONGLONG* response) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetServer(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetServer(ULONG* bufferLength, LPWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNamespaceCount(ULONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNamespaceAt(ULONG index, LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNamespaceAt(ULONG index, ULONG* bufferLength, LPWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveNamespaceAt(ULONG index) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAllNamespaces() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetScopeCount(ULONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetScope(ULONG index, LPWSTR className) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetScopeFromText(ULONG index, LPWSTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetScope(ULONG index, ULONG* classNameBufSize, LPWSTR className,
                                               IWbemPathKeyList** keyList) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetScopeAsText(ULONG index, ULONG* textBufSize, LPWSTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScope(ULONG index) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAllScopes() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClassName(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClassName(ULONG* bufferLength, LPWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetKeyList(IWbemPathKeyList** keyList) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateClassPart(LONG flags, LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteClassPart(LONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRelative(LPWSTR machine, LPWSTR ns) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRelativeOrChild(LPWSTR machine, LPWSTR ns, LONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsLocal(LPCWSTR machine) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSameClassName(LPCWSTR className) = 0;
};

// Interface and class identifiers.
inline constexpr IID IID_IWbemClassObject = {0xdc12a681, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
inline constexpr IID IID_IWbemQualifierSet = {0xdc12a680, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
inline constexpr IID IID_IWbemLocator = {0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
inline constexpr IID IID_IWbemObjectSink = {0x7c857801, 0x7381, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
inline constexpr IID IID_IWbemServices = {0x9556dc99, 0x828c, 0x11cf, {0xa3, 0x7e, 0x00, 0xaa, 0x00, 0x32, 0x40, 0xc7}};
inline constexpr IID IID_IEnumWbemClassObject = {0x027947e1, 0xd731, 0x11ce, {0xa3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline constexpr IID IID_IWbemContext = {0x44aca674, 0xe8fc, 0x11d0, {0xa0, 0x7c, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20}};
inline constexpr IID IID_IWbemCallResult = {0x44aca675, 0xe8fc, 0x11d0, {0xa0, 0x7c, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20}};
inline constexpr IID IID_IWbemProviderInitSink = {0x1be41571, 0x91dd, 0x11d1, {0xae, 0xb2, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20}};
inline constexpr IID IID_IWbemProviderInit = {0x1be41572, 0x91dd, 0x11d1, {0xae, 0xb2, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20}};
inline constexpr IID IID_IWbemPath = {0x3bc15af2, 0x736c, 0x477e, {0x9e, 0x51, 0x23, 0x8a, 0xf8, 0x66, 0x7d, 0xcc}};
inline constexpr IID IID_IWbemPathKeyList = {0x9ae62877, 0x7544, 0x4bb0, {0xaa, 0x26, 0xa1, 0x38, 0x24, 0x65, 0x9e, 0xd6}};
inline constexpr CLSID CLSID_WbemLocator = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
inline constexpr CLSID CLSID_WbemAdministrativeLocator = {0xcb8555cc, 0x9128, 0x11d1, {0xad, 0x9b, 0x00, 0xc0, 0x4f, 0xd8, 0xfd, 0xff}};
inline constexpr CLSID CLSID_WbemDefPath = {0xcf4cc405, 0xe2c5, 0x4ddd, {0xb3, 0xce, 0x5e, 0x75, 0x82, 0xd8, 0xc9, 0xfa}};
inline constexpr CLSID CLSID_WbemContext = {0x674b6698, 0xee92, 0x11d0, {0xad, 0x71, 0x00, 0xc0, 0x4f, 0xd8, 0xfd, 0xff}};

KXPLAT_DECLARE_IID(IWbemClassObject, IID_IWbemClassObject);
KXPLAT_DECLARE_IID(IWbemQualifierSet, IID_IWbemQualifierSet);
KXPLAT_DECLARE_IID(IWbemLocator, IID_IWbemLocator);
KXPLAT_DECLARE_IID(IWbemObjectSink, IID_IWbemObjectSink);
KXPLAT_DECLARE_IID(IWbemServices, IID_IWbemServices);
KXPLAT_DECLARE_IID(IEnumWbemClassObject, IID_IEnumWbemClassObject);
KXPLAT_DECLARE_IID(IWbemContext, IID_IWbemContext);
KXPLAT_DECLARE_IID(IWbemCallResult, IID_IWbemCallResult);
KXPLAT_DECLARE_IID(IWbemProviderInitSink, IID_IWbemProviderInitSink);
KXPLAT_DECLARE_IID(IWbemProviderInit, IID_IWbemProviderInit);
KXPLAT_DECLARE_IID(IWbemPath, IID_IWbemPath);
KXPLAT_DECLARE_IID(IWbemPathKeyList, IID_IWbemPathKeyList);
