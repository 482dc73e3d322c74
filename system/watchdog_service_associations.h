// The watchdog service's associations: KX_WinWatchdogServiceAffectsElement (the service
// affects the computer system), KX_WinHostedWatchdogService (the computer system hosts the
// service) and KX_WinWatchdogServiceAvailableToElement (the service is available to the
// running operating system). Each has a row only while g_WatchdogList holds the service; the
// service end is always BuildWatchdogServicePath. Each provider keeps its list of rows.
#pragma once

#include <string>
#include <vector>

#include "path_pair.h"
#include "platform_watchdog_service.h"
#include "provider_frame.h"
#include "record_fields.h"

// The service's effect on the computer system: it may reset it.
inline constexpr uint16_t kEffectManagesElement = 5;

class CAffectsElementRecord {
    KX_FIELD(std::u16string, AffectedElement, {});
    KX_FIELD(std::u16string, AffectingElement, {});
    KX_FIELD(std::vector<uint16_t>, ElementEffects, {});
    KX_FIELD(std::vector<std::u16string>, OtherElementEffectsDescription, {});  // never published
};

// Collected again whenever "KX_WLKStateChangedEvent" moves, so that the row follows the
// service. Before the first build a failing watchdog list answers with no row.
class CKXWatchdogServiceAffectsElementList
    : public CRecordList<CKXWatchdogServiceAffectsElementList, CAffectsElementRecord, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kWLKStateChangedEvent;
    static constexpr bool kStartStandsWhileSourceFails = true;
    static CWatchdogList& Source() { return g_WatchdogList; }

    CKXWatchdogServiceAffectsElementList() : CRecordList(u"CKXWatchdogServiceAffectsElementList") {}
    bool Collect(IWbemContext* ctx);
};

// Built once per provider object; it starts as a counter-driven list does, at generation 1,
// so that a failing watchdog list before the first build answers with no row.
class CKXHostedWatchdogServiceList
    : public CPathPairList<CKXHostedWatchdogServiceList, RefreshForm::kBuildOnce, ListLayout::kCounterDriven> {
public:
    static constexpr bool kStartStandsWhileSourceFails = true;
    static CWatchdogList& Source() { return g_WatchdogList; }

    CKXHostedWatchdogServiceList() : CRecordList(u"CKXHostedWatchdogServiceList") {}
    bool Collect(IWbemContext* ctx);
};

// Built once per provider object, with the one CIM_RunningOS of root\ZEL; a failing watchdog
// list before the first build fails the request.
class CKXWatchdogServiceAvailableToElementList
    : public CPathPairList<CKXWatchdogServiceAvailableToElementList, RefreshForm::kBuildOnce> {
public:
    static CWatchdogList& Source() { return g_WatchdogList; }

    CKXWatchdogServiceAvailableToElementList() : CRecordList(u"CKXWatchdogServiceAvailableToElementList") {}
    bool Collect(IWbemContext* ctx);
};

struct CKXWatchdogServiceAffectsElementProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXWatchdogServiceAffectsElementProv");
    using List = CKXWatchdogServiceAffectsElementList;
    using R = CAffectsElementRecord;
    static constexpr auto kProperties = std::tuple{
        Key(u"AffectedElement", &R::GetAffectedElement, PutStringProperty),
        Key(u"AffectingElement", &R::GetAffectingElement, PutStringProperty),
        Put(u"ElementEffects", &R::GetElementEffects, PutUInt16ArrayProperty),
    };
};

struct CKXHostedWatchdogServiceProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXHostedWatchdogServiceProv");
    using List = CKXHostedWatchdogServiceList;
    static constexpr auto kProperties = std::tuple{
        Key(u"Antecedent", &CPathPair::GetFirst, PutStringProperty),
        Key(u"Dependent", &CPathPair::GetSecond, PutStringProperty),
    };
};

struct CKXWatchdogServiceAvailableToEleProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXWatchdogServiceAvailableToEleProv");
    using List = CKXWatchdogServiceAvailableToElementList;
    static constexpr auto kProperties = std::tuple{
        Key(u"ServiceProvided", &CPathPair::GetFirst, PutStringProperty),
        Key(u"UserOfService", &CPathPair::GetSecond, PutStringProperty),
    };
};

class CKXWatchdogServiceAffectsElementProv
    : public CKXProviderFrame<CKXWatchdogServiceAffectsElementProv, CKXWatchdogServiceAffectsElementProvDescription> {};
class CKXHostedWatchdogServiceProv
    : public CKXProviderFrame<CKXHostedWatchdogServiceProv, CKXHostedWatchdogServiceProvDescription> {};
class CKXWatchdogServiceAvailableToEleProv
    : public CKXProviderFrame<CKXWatchdogServiceAvailableToEleProv, CKXWatchdogServiceAvailableToEleProvDescription> {};
