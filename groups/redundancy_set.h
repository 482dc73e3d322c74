// Redundancy sets: one KX_WinCoolingRedundancySet per fan redundancy group and one
// KX_WinPowerRedundancySet per power-supply redundancy group, tallied from the health
// driver's own reports, in two process-wide lists that the collections and the hosted
// associations read as well.
#pragma once

#include "provider_frame.h"
#include "record_fields.h"
#include "record_list.h"

class CRedundancySetRecord {
    KX_FIELD(std::u16string, Caption, {});
    KX_FIELD(std::u16string, Description, {});
    KX_FIELD(std::u16string, ElementName, {});
    KX_FIELD(std::u16string, InstanceID, {});
    KX_FIELD(uint32_t, MaxNumberSupported, 0);
    KX_FIELD(uint32_t, MinNumberNeeded, 0);
    KX_FIELD(std::vector<uint16_t>, TypeOfSet, {});
    KX_FIELD(uint16_t, RedundancyStatus, 0);
    KX_FIELD(uint16_t, LoadBalanceAlgorithm, 0);
    KX_FIELD(std::u16string, ObjectPath, {});
};

// CIM_RedundancySet.RedundancyStatus
inline constexpr uint16_t kFullyRedundant = 2;
inline constexpr uint16_t kDegradedRedundancy = 3;
inline constexpr uint16_t kRedundancyLost = 4;
inline constexpr uint16_t kOverallFailure = 5;

// The tally of one redundancy group while a list is collected. Counts are 64-bit so that no
// number of units can wrap them; the minimums are the driver's non-negative values.
struct CRedundancyGroup {
    uint16_t GroupId = 0;
    uint64_t WorkingCount = 0;
    uint64_t MemberCount = 0;
    uint32_t MinForRedundancy = 0;
    uint32_t MinToRun = 0;
    bool AnyFailed = false;
};

// The first rule that holds: too few to run, too few for redundancy, a member failed, else
// fully redundant.
uint16_t RedundancyStatusOf(const CRedundancyGroup& group);

// The InstanceID prefixes, which the member-of-redundancy associations parse back.
inline constexpr char16_t kCoolingSetIdPrefix[] = u"ZEL:KX_WinCoolingRedundancySet:";
inline constexpr char16_t kPowerSetIdPrefix[] = u"ZEL:KX_WinPowerRedundancySet:";

// True when the setting "Redundancy" under PowerSupplyInfo.PowerSupplyIsRedundant is the
// DWORD 0: power redundancy is switched off and no supply takes part in it. The key is
// opened and closed on each call; it is never created.
bool IsPowerRedundancySwitchedOff();

template <class Derived>
class CRedundancySetList : public CRecordList<Derived, CRedundancySetRecord, RefreshForm::kCounterDriven> {};

// One set per fan redundancy group, own and shared; collected again when "KX_FanEvent" moves.
class CCoolingRedundancySetList : public CRedundancySetList<CCoolingRedundancySetList> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    bool Collect(IWbemContext* ctx);
};

// One set per power-supply redundancy group; collected again when "KX_PowerSupplyEvent" moves.
class CPowerRedundancySetList : public CRedundancySetList<CPowerRedundancySetList> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    bool Collect(IWbemContext* ctx);
};

extern CCoolingRedundancySetList g_CoolingRedundancySetList;
extern CPowerRedundancySetList g_PowerRedundancySetList;

namespace redundancy_set {
using R = CRedundancySetRecord;
inline constexpr auto kProperties = std::tuple{
    Put(u"Caption", &R::GetCaption, PutStringProperty),
    Put(u"Description", &R::GetDescription, PutStringProperty),
    Put(u"ElementName", &R::GetElementName, PutStringProperty),
    Key(u"InstanceID", &R::GetInstanceID, PutStringProperty),
    Put(u"MaxNumberSupported", &R::GetMaxNumberSupported, PutUInt32Property),
    Put(u"MinNumberNeeded", &R::GetMinNumberNeeded, PutUInt32Property),
    Put(u"TypeOfSet", &R::GetTypeOfSet, PutUInt16ArrayProperty),
    Put(u"RedundancyStatus", &R::GetRedundancyStatus, PutUInt16Property),
    Put(u"LoadBalanceAlgorithm", &R::GetLoadBalanceAlgorithm, PutUInt16Property),
};
}  // namespace redundancy_set

struct CKXCoolingRedSetProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXCoolingRedSetProv");
    using List = CCoolingRedundancySetList;
    static List& Shared() { return g_CoolingRedundancySetList; }
    static constexpr auto kProperties = redundancy_set::kProperties;
};

struct CKXPowerRedSetProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXPowerRedSetProv");
    using List = CPowerRedundancySetList;
    static List& Shared() { return g_PowerRedundancySetList; }
    static constexpr auto kProperties = redundancy_set::kProperties;
};

class CKXCoolingRedSetProv : public CKXProviderFrame<CKXCoolingRedSetProv, CKXCoolingRedSetProvDescription> {};
class CKXPowerRedSetProv : public CKXProviderFrame<CKXPowerRedSetProv, CKXPowerRedSetProvDescription> {};
