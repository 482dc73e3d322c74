// The computer system's redundancy sets: KX_WinHostedCoolingRedundancySet and
// KX_WinHostedPowerRedundancySet, one row per set of the process-wide set list
// (OwningElement the computer system, OwnedElement the set), in the list's order. Each
// provider keeps its list of rows.
#pragma once

#include "path_pair.h"
#include "provider_frame.h"
#include "redundancy_set.h"

// Built once per provider object, at its first request whose set refresh succeeds.
class CKXHostedCoolingRedundancySetList
    : public CPathPairList<CKXHostedCoolingRedundancySetList, RefreshForm::kBuildOnce> {
public:
    static CCoolingRedundancySetList& Source() { return g_CoolingRedundancySetList; }

    CKXHostedCoolingRedundancySetList() : CRecordList(u"CKXHostedCoolingRedundancySetList") {}
    bool Collect(IWbemContext* ctx);
};

class CKXHostedPowerRedundancySetList : public CPathPairList<CKXHostedPowerRedundancySetList, RefreshForm::kBuildOnce> {
public:
    static CPowerRedundancySetList& Source() { return g_PowerRedundancySetList; }

    CKXHostedPowerRedundancySetList() : CRecordList(u"CKXHostedPowerRedundancySetList") {}
    bool Collect(IWbemContext* ctx);
};

// The two providers' properties: the two references, OwningElement first.
inline constexpr auto kHostedRedundancySetProperties = std::tuple{
    Key(u"OwningElement", &CPathPair::GetFirst, PutStringProperty),
    Key(u"OwnedElement", &CPathPair::GetSecond, PutStringProperty),
};

struct CKXHostedCoolingRedundancySetProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXHostedCoolingRedundancySetProv");
    using List = CKXHostedCoolingRedundancySetList;
    static constexpr const auto& kProperties = kHostedRedundancySetProperties;
};

struct CKXHostedPowerRedundancySetProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXHostedPowerRedundancySetProv");
    using List = CKXHostedPowerRedundancySetList;
    static constexpr const auto& kProperties = kHostedRedundancySetProperties;
};

class CKXHostedCoolingRedundancySetProv
    : public CKXProviderFrame<CKXHostedCoolingRedundancySetProv, CKXHostedCoolingRedundancySetProvDescription> {};
class CKXHostedPowerRedundancySetProv
    : public CKXProviderFrame<CKXHostedPowerRedundancySetProv, CKXHostedPowerRedundancySetProvDescription> {};
