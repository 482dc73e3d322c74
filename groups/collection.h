// The three collections, each one fixed instance with one group status: the temperature
// sensors (KX_WinSensorCollection), the cooling devices (KX_WinCoolingCollection) and the
// power devices (KX_WinPowerCollection).
#pragma once

#include "numeric_sensor.h"
#include "provider_frame.h"
#include "record_fields.h"
#include "record_list.h"
#include "redundancy_set.h"

class CCollectionRecord {
    KX_FIELD(std::u16string, InstanceID, {});
    KX_FIELD(std::u16string, ElementName, {});
    KX_FIELD(std::u16string, Caption, {});
    KX_FIELD(std::u16string, Description, {});
    KX_FIELD(std::vector<uint16_t>, GroupOperationalStatus, {});
    KX_FIELD(std::vector<std::u16string>, GroupStatusDescriptions, {});
    KX_FIELD(std::u16string, ObjectPath, {});  // not published
};

// The fixed keys, which the member-of-collection and hosted-collection associations
// rebuild as object paths.
inline constexpr char16_t kSensorCollectionId[] = u"ZEL:KX_WinSensorCollection:001";
inline constexpr char16_t kCoolingCollectionId[] = u"ZEL:KX_WinCoolingCollection:001";
inline constexpr char16_t kPowerCollectionId[] = u"ZEL:KX_WinPowerCollection:001";

template <class Derived>
using CCollectionList = CRecordList<Derived, CCollectionRecord, RefreshForm::kCounterDriven>;

// The sensors' highest status; collected again when "KX_SensorFailureEvent" moves.
class CSensorCollectionList : public CCollectionList<CSensorCollectionList> {
public:
    static constexpr LPCWSTR kCounter = kSensorFailureEvent;
    static CNumericSensorList& Source() { return g_NumericSensorList; }
    bool Collect(IWbemContext* ctx);
};

// The fans' failures, else the cooling redundancy sets' status.
class CCoolingCollectionList : public CCollectionList<CCoolingCollectionList> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    static CCoolingRedundancySetList& Source() { return g_CoolingRedundancySetList; }
    bool Collect(IWbemContext* ctx);
};

// The supplies' failures (of those included), else the power redundancy sets' status.
class CPowerCollectionList : public CCollectionList<CPowerCollectionList> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerRedundancySetList& Source() { return g_PowerRedundancySetList; }
    bool Collect(IWbemContext* ctx);
};

namespace collection {
using R = CCollectionRecord;
inline constexpr auto kProperties = std::tuple{
    Put(u"Caption", &R::GetCaption, PutStringProperty),
    Put(u"Description", &R::GetDescription, PutStringProperty),
    Put(u"ElementName", &R::GetElementName, PutStringProperty),
    Put(u"GroupOperationalStatus", &R::GetGroupOperationalStatus, PutUInt16ArrayProperty),
    Put(u"GroupStatusDescriptions", &R::GetGroupStatusDescriptions, PutStringArrayProperty),
    Key(u"InstanceID", &R::GetInstanceID, PutStringProperty),
};
}  // namespace collection

struct CKXSensorCollProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXSensorCollProv");
    using List = CSensorCollectionList;
    static constexpr auto kProperties = collection::kProperties;
};

struct CKXCoolingCollectionProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXCoolingCollectionProv");
    using List = CCoolingCollectionList;
    static constexpr auto kProperties = collection::kProperties;
};

struct CKXPowerCollectionProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXPowerCollectionProv");
    using List = CPowerCollectionList;
    static constexpr auto kProperties = collection::kProperties;
};

class CKXSensorCollProv : public CKXProviderFrame<CKXSensorCollProv, CKXSensorCollProvDescription> {};
class CKXCoolingCollectionProv
    : public CKXProviderFrame<CKXCoolingCollectionProv, CKXCoolingCollectionProvDescription> {};
class CKXPowerCollectionProv : public CKXProviderFrame<CKXPowerCollectionProv, CKXPowerCollectionProvDescription> {};
