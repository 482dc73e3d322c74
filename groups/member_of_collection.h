// The member-of-collection associations: each numeric sensor, fan and power supply is a
// member of its collection (KX_WinMemberOfSensorCollection, KX_WinMemberOfCoolingCollection,
// KX_WinMemberOfPowerCollection). The power rows carry the supply's Included flag, the one
// property a client can write; the write is shared with KX_WinMemberOfPowerRedundancy.
#pragma once

#include "fan.h"
#include "numeric_sensor.h"
#include "path_pair.h"
#include "power_supply.h"
#include "provider_frame.h"
#include "record_fields.h"
#include "record_list.h"

// One row of a power membership association.
class CIncludedMemberRecord {
    KX_FIELD(std::u16string, Collection, {});
    KX_FIELD(bool, Included, true);  // as the supply's record held it when the row was built
    KX_FIELD(std::u16string, Member, {});
};

template <class Derived>
using CIncludedMemberList = CRecordList<Derived, CIncludedMemberRecord, RefreshForm::kCounterDriven>;

// Every sensor in the sensor collection; built once per provider object.
class CKXMemberOfSensorCollList : public CPathPairList<CKXMemberOfSensorCollList, RefreshForm::kBuildOnce> {
public:
    CKXMemberOfSensorCollList() : CRecordList(u"CKXMemberOfSensorCollList") {}
    static CNumericSensorList& Source() { return g_NumericSensorList; }
    bool Collect(IWbemContext* ctx);
};

// Every fan in the cooling collection; collected again when "KX_FanEvent" moves.
class CKXMemberOfCoolingCollList : public CPathPairList<CKXMemberOfCoolingCollList, RefreshForm::kCounterDriven> {
public:
    CKXMemberOfCoolingCollList() : CRecordList(u"CKXMemberOfCoolingCollList") {}
    static constexpr LPCWSTR kCounter = kFanEvent;
    static CFanList& Source() { return g_FanList; }
    bool Collect(IWbemContext* ctx);
};

// Every supply in the power collection; collected again when "KX_PowerSupplyEvent" moves.
class CKXMemberOfPowerCollList : public CIncludedMemberList<CKXMemberOfPowerCollList> {
public:
    CKXMemberOfPowerCollList() : CRecordList(u"CKXMemberOfPowerColList") {}
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerSupplyList& Source() { return g_PowerSupplyList; }
    bool Collect(IWbemContext* ctx);
};

// The Included write of both power membership classes: stores the Included flag of the
// supply whose path is the instance's Member. Flags 0 and any with "update only" set are
// accepted. WBEM_E_INVALID_PARAMETER without a sink or an instance (the sink is not called)
// or without a string Member and a boolean Included; WBEM_E_NOT_FOUND when no supply has
// that path; WBEM_E_FAILED when the flag could not be stored.
HRESULT PutIncluded(CMutex& providerMutex, IWbemClassObject* instance, LONG flags, IWbemContext* ctx,
                    IWbemObjectSink* sink);

struct CKXMemberOfSensorCollProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXMemberOfSensorCollProv");
    using List = CKXMemberOfSensorCollList;
    static constexpr auto kProperties = std::tuple{
        Key(u"Member", &CPathPair::GetSecond, PutStringProperty),
        Key(u"Collection", &CPathPair::GetFirst, PutStringProperty),
    };
};

struct CKXMemberOfCoolingCollProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXMemberOfCoolingCollProv");
    using List = CKXMemberOfCoolingCollList;
    static constexpr auto kProperties = CKXMemberOfSensorCollProvDescription::kProperties;
};

struct CKXMemberOfPowerCollProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXMemberOfPowerCollProv");
    using List = CKXMemberOfPowerCollList;
    using R = CIncludedMemberRecord;
    static constexpr auto kProperties = std::tuple{
        Key(u"Member", &R::GetMember, PutStringProperty),
        Key(u"Collection", &R::GetCollection, PutStringProperty),
        Put(u"Included", &R::GetIncluded, PutBoolProperty),
    };
    static HRESULT PutInstance(CMutex& providerMutex, List&, IWbemClassObject* instance, LONG flags, IWbemContext* ctx,
                               IWbemObjectSink* sink)
    {
        return PutIncluded(providerMutex, instance, flags, ctx, sink);
    }
};

class CKXMemberOfSensorCollProv
    : public CKXProviderFrame<CKXMemberOfSensorCollProv, CKXMemberOfSensorCollProvDescription> {};
class CKXMemberOfCoolingCollProv
    : public CKXProviderFrame<CKXMemberOfCoolingCollProv, CKXMemberOfCoolingCollProvDescription> {};
class CKXMemberOfPowerCollProv
    : public CKXProviderFrame<CKXMemberOfPowerCollProv, CKXMemberOfPowerCollProvDescription> {};
