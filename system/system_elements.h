// The associations of the computer system with its elements: KX_WinSystemSensor,
// KX_WinSystemFan and KX_WinSystemPowerSupply. Each row pairs the computer system's path
// (first, GroupComponent) with an element's path from the element's own list (second,
// PartComponent); each provider keeps its list of rows.
#pragma once

#include "class_table.h"
#include "fan.h"
#include "numeric_sensor.h"
#include "path_pair.h"
#include "power_supply.h"
#include "provider_frame.h"
#include "wmi_props.h"

// Built once per provider object, at its first request whose sensor refresh succeeds.
class CKXSystemSensorList : public CPathPairList<CKXSystemSensorList, RefreshForm::kBuildOnce> {
public:
    static CNumericSensorList& Source() { return g_NumericSensorList; }

    CKXSystemSensorList() : CRecordList(u"CKXSystemSensorList") {}
    bool Collect(IWbemContext* ctx);
};

class CKXSystemFanList : public CPathPairList<CKXSystemFanList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    static CFanList& Source() { return g_FanList; }

    CKXSystemFanList() : CRecordList(u"CKXSystemFanList") {}
    bool Collect(IWbemContext* ctx);
};

class CKXSystemPowerSupplyList : public CPathPairList<CKXSystemPowerSupplyList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerSupplyList& Source() { return g_PowerSupplyList; }

    CKXSystemPowerSupplyList() : CRecordList(u"CKXSystemPowerSupplyList") {}
    bool Collect(IWbemContext* ctx);
};

// What the three providers share: the two reference keys, found without a computer name.
template <class ListType>
struct CSystemAssociationDescription {
    static constexpr LPCWSTR kKeys[] = {u"GroupComponent", u"PartComponent"};
    static constexpr bool kComputerName = false;
    static constexpr bool kLogsByPath = true;
    static constexpr bool kSharedList = false;
    using List = ListType;
    static HRESULT FillInstance(IWbemClassObject* instance, const CPathPair& row)
    {
        WmiObject object(instance);
        if (FAILED(PutStringProperty(object, u"PartComponent", row.GetSecond())) ||
            FAILED(PutStringProperty(object, u"GroupComponent", row.GetFirst())))
            return WBEM_E_FAILED;
        return WBEM_S_NO_ERROR;
    }
    static bool KeyMatches(const std::u16string keys[], const CPathPair& row, const std::u16string&)
    {
        return keys[0] == row.GetFirst() && keys[1] == row.GetSecond();
    }
};

struct CKXSystemSensorProvDescription : CSystemAssociationDescription<CKXSystemSensorList> {
    static constexpr LPCWSTR kProviderClass = u"CKXSystemSensorProv";
    static constexpr LPCWSTR kCimClass = u"KX_WinSystemSensor";
    static constexpr LPCWSTR kMutexName = u"KXSystemSensorProv";
};

struct CKXSystemFanProvDescription : CSystemAssociationDescription<CKXSystemFanList> {
    static constexpr LPCWSTR kProviderClass = u"CKXSystemFanProv";
    static constexpr LPCWSTR kCimClass = u"KX_WinSystemFan";
    static constexpr LPCWSTR kMutexName = u"KXSystemFanProv";
};

struct CKXSystemPowerSupplyProvDescription : CSystemAssociationDescription<CKXSystemPowerSupplyList> {
    static constexpr LPCWSTR kProviderClass = u"CKXSystemPowerSupplyProv";
    static constexpr LPCWSTR kCimClass = u"KX_WinSystemPowerSupply";
    static constexpr LPCWSTR kMutexName = u"KXSystemPowerSupplyProv";
};

inline constexpr CLSID kClsidCKXSystemSensorProv = kClassRows[ClassRowIndex(u"CKXSystemSensorProv")].clsid;
inline constexpr CLSID kClsidCKXSystemFanProv = kClassRows[ClassRowIndex(u"CKXSystemFanProv")].clsid;
inline constexpr CLSID kClsidCKXSystemPowerSupplyProv = kClassRows[ClassRowIndex(u"CKXSystemPowerSupplyProv")].clsid;

class CKXSystemSensorProv : public CKXProviderFrame<CKXSystemSensorProv, CKXSystemSensorProvDescription>,
                            public ATL::CComCoClass<CKXSystemSensorProv, &kClsidCKXSystemSensorProv>,
                            public ATL::IProvideClassInfoImpl<&kClsidCKXSystemSensorProv, &kLibId, 1, 0> {
public:
    BEGIN_COM_MAP(CKXSystemSensorProv)
        COM_INTERFACE_ENTRY(IWbemServices)
        COM_INTERFACE_ENTRY(IWbemProviderInit)
        COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()
};

class CKXSystemFanProv : public CKXProviderFrame<CKXSystemFanProv, CKXSystemFanProvDescription>,
                         public ATL::CComCoClass<CKXSystemFanProv, &kClsidCKXSystemFanProv>,
                         public ATL::IProvideClassInfoImpl<&kClsidCKXSystemFanProv, &kLibId, 1, 0> {
public:
    BEGIN_COM_MAP(CKXSystemFanProv)
        COM_INTERFACE_ENTRY(IWbemServices)
        COM_INTERFACE_ENTRY(IWbemProviderInit)
        COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()
};

class CKXSystemPowerSupplyProv : public CKXProviderFrame<CKXSystemPowerSupplyProv, CKXSystemPowerSupplyProvDescription>,
                                 public ATL::CComCoClass<CKXSystemPowerSupplyProv, &kClsidCKXSystemPowerSupplyProv>,
                                 public ATL::IProvideClassInfoImpl<&kClsidCKXSystemPowerSupplyProv, &kLibId, 1, 0> {
public:
    BEGIN_COM_MAP(CKXSystemPowerSupplyProv)
        COM_INTERFACE_ENTRY(IWbemServices)
        COM_INTERFACE_ENTRY(IWbemProviderInit)
        COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()
};
