// The member-of-redundancy associations: each redundancy-capable fan is a member of its own
// group's cooling redundancy set and, when it shares, of its shared group's
// (KX_WinMemberOfCoolingRedundancy); each redundancy-capable supply of its group's power
// redundancy set (KX_WinMemberOfPowerRedundancy, with the writable Included flag). The rows
// join what WMI answers for the sets and for the fans or supplies of root\ZEL with the
// driver's group membership.
#pragma once

#include "member_of_collection.h"
#include "path_pair.h"
#include "provider_frame.h"
#include "record_list.h"

class CMemberOfCoolingRedundancyList
    : public CPathPairList<CMemberOfCoolingRedundancyList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    bool Collect(IWbemContext* ctx);
};

class CMemberOfPowerRedundancyList : public CIncludedMemberList<CMemberOfPowerRedundancyList> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    bool Collect(IWbemContext* ctx);
};

// Reads the number that `format`'s one "%d" stands for: the text must be the format with a
// decimal number (an optional '-' and at least one digit, within 32 bits) in its place,
// nothing before or after. False otherwise.
bool ScanIndex(const std::u16string& format, const std::u16string& text, int32_t& index);

struct CKXMemOfCoolRedSetProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXMemOfCoolRedSetProv");
    using List = CMemberOfCoolingRedundancyList;
    static constexpr auto kProperties = std::tuple{
        Key(u"Collection", &CPathPair::GetFirst, PutStringProperty),
        Key(u"Member", &CPathPair::GetSecond, PutStringProperty),
    };
};

struct CKXMemOfPowerRedSetProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXMemOfPowerRedSetProv");
    using List = CMemberOfPowerRedundancyList;
    using R = CIncludedMemberRecord;
    static constexpr auto kProperties = std::tuple{
        Key(u"Collection", &R::GetCollection, PutStringProperty),
        Key(u"Member", &R::GetMember, PutStringProperty),
        Put(u"Included", &R::GetIncluded, PutBoolProperty),
    };
    // The write matches the supplies, not this list's rows.
    static HRESULT PutInstance(CMutex& providerMutex, List&, IWbemClassObject* instance, LONG flags, IWbemContext* ctx,
                               IWbemObjectSink* sink)
    {
        return PutIncluded(providerMutex, instance, flags, ctx, sink);
    }
};

class CKXMemOfCoolRedSetProv : public CKXProviderFrame<CKXMemOfCoolRedSetProv, CKXMemOfCoolRedSetProvDescription> {};
class CKXMemOfPowerRedSetProv : public CKXProviderFrame<CKXMemOfPowerRedSetProv, CKXMemOfPowerRedSetProvDescription> {};
