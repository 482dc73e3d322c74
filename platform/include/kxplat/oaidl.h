// Type information: type libraries and their type descriptions (ITypeLib, ITypeInfo), the
// calls that load and register them, and IProvideClassInfo.
//
// A module carries its type library as resource TYPELIB 1 (another number is named by a
// "\N" suffix on the module path). The library is a UTF-8 description, one statement a line
// (a line starting with '#' is a comment); statements before the first `coclass` describe the
// library, later ones the coclass last named:
//
//   kxtypelib 1                                   -- first line: the format and its version
//   library KXSample                              -- name
//   uuid 0E8C2B7D-41A9-4F26-9D3B-6C5A1E2F7B90     -- LIBID, or a coclass's CLSID (braces optional)
//   version 1.0                                   -- major.minor
//   lcid 0                                        -- library only
//   syskind win64                                 -- library only: win32 or win64 (the default)
//   helpstring "KXSample 1.0 Type Library"        -- a '"' inside is written '""'
//   importlib stdole2.tlb                         -- library only; stdole2.tlb is the one known
//   coclass CSampleProv
//   flags cancreate aggregatable                  -- appobject cancreate licensed predeclid hidden
//                                                    control restricted aggregatable
//   implements IUnknown default                   -- an imported interface; default source restricted
//
// Only what a coclass needs is described: the library holds coclasses and no interface or
// member of its own; the imported IUnknown is a type of the built-in stdole library.
#pragma once

#include "com.h"
#include "oleauto.h"

typedef DWORD HREFTYPE;
typedef struct ITypeLib* LPTYPELIB;
typedef struct ITypeInfo* LPTYPEINFO;
struct ITypeComp;
struct FUNCDESC;
struct VARDESC;
struct ARRAYDESC;

#define MEMBERID_NIL (-1)
#define DISPID_UNKNOWN (-1)

enum TYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
    TKIND_ALIAS = 6,
    TKIND_UNION = 7,
    TKIND_MAX = 8,
};

enum SYSKIND {
    SYS_WIN16 = 0,
    SYS_WIN32 = 1,
    SYS_MAC = 2,
    SYS_WIN64 = 3,
};

enum INVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8,
};

enum LIBFLAGS {
    LIBFLAG_FRESTRICTED = 0x1,
    LIBFLAG_FCONTROL = 0x2,
    LIBFLAG_FHIDDEN = 0x4,
    LIBFLAG_FHASDISKIMAGE = 0x8,
};

enum TYPEFLAGS {
    TYPEFLAG_FAPPOBJECT = 0x1,
    TYPEFLAG_FCANCREATE = 0x2,
    TYPEFLAG_FLICENSED = 0x4,
    TYPEFLAG_FPREDECLID = 0x8,
    TYPEFLAG_FHIDDEN = 0x10,
    TYPEFLAG_FCONTROL = 0x20,
    TYPEFLAG_FDUAL = 0x40,
    TYPEFLAG_FNONEXTENSIBLE = 0x80,
    TYPEFLAG_FOLEAUTOMATION = 0x100,
    TYPEFLAG_FRESTRICTED = 0x200,
    TYPEFLAG_FAGGREGATABLE = 0x400,
    TYPEFLAG_FREPLACEABLE = 0x800,
    TYPEFLAG_FDISPATCHABLE = 0x1000,
    TYPEFLAG_FREVERSEBIND = 0x2000,
    TYPEFLAG_FPROXY = 0x4000,
};

#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define IMPLTYPEFLAG_FRESTRICTED 0x4
#define IMPLTYPEFLAG_FDEFAULTVTABLE 0x8

struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;
        ARRAYDESC* lpadesc;
        HREFTYPE hreftype;
    };
    VARTYPE vt;
};

struct IDLDESC {
    ULONG_PTR dwReserved;
    USHORT wIDLFlags;
};

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
};
typedef TYPEATTR* LPTYPEATTR;

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};
typedef TLIBATTR* LPTLIBATTR;

// Slot order as on the platform; what a description of coclasses cannot answer gives
// E_NOTIMPL (members) or TYPE_E_ELEMENTNOTFOUND (names and ids).
struct ITypeInfo : IUnknown {
    // A copy the caller hands back with ReleaseTypeAttr.
    virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
    // The index'th implemented interface of a coclass; TYPE_E_ELEMENTNOTFOUND past the last.
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                                             VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    // MEMBERID_NIL: the type's own name and help string. Null out pointers are skipped.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                                       DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName,
                                                  BSTR* pBstrName, WORD* pwOrdinal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
    virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
    virtual void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) = 0;
};

struct ITypeLib : IUnknown {
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
    // A copy the caller hands back with ReleaseTLibAttr.
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
    // Index -1: the library's own name and help string; otherwise the index'th type's.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                                       DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo,
                                               MEMBERID* rgMemId, USHORT* pcFound) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};

struct IProvideClassInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) = 0;
};

inline constexpr IID IID_ITypeInfo = kxplat::MakeGuid("00020401-0000-0000-C000-000000000046");
inline constexpr IID IID_ITypeLib = kxplat::MakeGuid("00020402-0000-0000-C000-000000000046");
inline constexpr IID IID_ITypeComp = kxplat::MakeGuid("00020403-0000-0000-C000-000000000046");
inline constexpr IID IID_IProvideClassInfo = kxplat::MakeGuid("B196B283-BAB4-101A-B69C-00AA00341D07");
// The standard OLE library (stdole2.tlb), home of IUnknown's description.
inline constexpr GUID LIBID_STDOLE = kxplat::MakeGuid("00020430-0000-0000-C000-000000000046");
KXPLAT_DECLARE_IID(ITypeInfo, IID_ITypeInfo);
KXPLAT_DECLARE_IID(ITypeLib, IID_ITypeLib);
KXPLAT_DECLARE_IID(IProvideClassInfo, IID_IProvideClassInfo);

enum REGKIND {
    REGKIND_DEFAULT = 0,
    REGKIND_REGISTER = 1,
    REGKIND_NONE = 2,
};

// Loads the type library of a module. TYPE_E_CANTLOADLIBRARY: the module cannot be loaded, has
// no such TYPELIB resource, or the resource is no valid description. The library is read
// whole: it does not keep the module loaded. REGKIND_REGISTER also registers it (helpDir null);
// REGKIND_DEFAULT and REGKIND_NONE do not.
KXPLAT_API HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
KXPLAT_API HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
// Loads the registered library: HKCR\TypeLib\{LIBID}, the version with this major number and
// the highest minor number not below wVerMinor, the locale lcid, else its primary language,
// else 0, and its win64 (else win32) path. TYPE_E_LIBNOTREGISTERED when none is registered.
KXPLAT_API HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);
// Writes HKCR\TypeLib\{LIBID}\major.minor (hex): default value the help string (the name when
// there is none), "FLAGS" (the library flags in decimal), "HELPDIR" when helpDir is given, and
// "<lcid in hex>\win64" (or win32) holding szFullPath. Registry failures: TYPE_E_REGISTRYACCESS.
KXPLAT_API HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes "<lcid>\<syskind>" of that version, the locale key once it is empty, the version key
// once no locale is left in it, and the LIBID key once no version is left.
// TYPE_E_REGISTRYACCESS when the version is not registered.
KXPLAT_API HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);
