// The computer system's collections: KX_WinHostedSensorCollection,
// KX_WinHostedCoolingCollection and KX_WinHostedPowerCollection. Each has one row
// (Antecedent the computer system, Dependent the collection of its fixed InstanceID) while
// the elements behind the collection are not none and the collection itself is published.
// Each provider keeps its list of rows.
#pragma once

#include "collection.h"
#include "fan.h"
#include "numeric_sensor.h"
#include "path_pair.h"
#include "power_supply.h"
#include "provider_frame.h"

// Each list holds the collection's list as the collection's own provider holds it, and
// refreshes it while collecting: a row never names a collection that cannot be fetched.

// Built once per provider object, at its first request whose sensor refresh succeeds.
class CKXHostedSensorCollectionList : public CPathPairList<CKXHostedSensorCollectionList, RefreshForm::kBuildOnce> {
public:
    static CNumericSensorList& Source() { return g_NumericSensorList; }

    CKXHostedSensorCollectionList() : CRecordList(u"CKXHostedSensorCollectionList") {}
    bool Collect(IWbemContext* ctx);

private:
    CSensorCollectionList m_collection;
};

// Collected again whenever "KX_FanEvent" moves: the row comes and goes with the fans.
class CKXHostedCoolingCollectionList : public CPathPairList<CKXHostedCoolingCollectionList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    static CFanList& Source() { return g_FanList; }

    CKXHostedCoolingCollectionList() : CRecordList(u"CKXHostedCoolingCollectionList") {}
    bool Collect(IWbemContext* ctx);

private:
    CCoolingCollectionList m_collection;
};

// Collected again whenever "KX_PowerSupplyEvent" moves: the row comes and goes with the
// supplies.
class CKXHostedPowerCollectionList : public CPathPairList<CKXHostedPowerCollectionList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerSupplyList& Source() { return g_PowerSupplyList; }

    CKXHostedPowerCollectionList() : CRecordList(u"CKXHostedPowerCollectionist") {}
    bool Collect(IWbemContext* ctx);

private:
    CPowerCollectionList m_collection;
};

// The three providers' properties: the two references, Antecedent first.
inline constexpr auto kHostedCollectionProperties = std::tuple{
    Key(u"Antecedent", &CPathPair::GetFirst, PutStringProperty),
    Key(u"Dependent", &CPathPair::GetSecond, PutStringProperty),
};

struct CKXTempGroupHostedCollProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXTempGroupHostedCollProv");
    using List = CKXHostedSensorCollectionList;
    static constexpr const auto& kProperties = kHostedCollectionProperties;
};

struct CKXHostedCoolingCollectionProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXHostedCoolingCollectionProv");
    using List = CKXHostedCoolingCollectionList;
    static constexpr const auto& kProperties = kHostedCollectionProperties;
};

struct CKXHostedPowerCollectionProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXHostedPowerCollectionProv");
    using List = CKXHostedPowerCollectionList;
    static constexpr const auto& kProperties = kHostedCollectionProperties;
};

class CKXTempGroupHostedCollProv
    : public CKXProviderFrame<CKXTempGroupHostedCollProv, CKXTempGroupHostedCollProvDescription> {};
class CKXHostedCoolingCollectionProv
    : public CKXProviderFrame<CKXHostedCoolingCollectionProv, CKXHostedCoolingCollectionProvDescription> {};
class CKXHostedPowerCollectionProv
    : public CKXProviderFrame<CKXHostedPowerCollectionProv, CKXHostedPowerCollectionProvDescription> {};
