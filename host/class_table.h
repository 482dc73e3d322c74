// The 45 provider classes of the library, in object-map order: the one table that the object
// map, the class registration, the type library and the providers read. The CLSIDs are fixed:
// registration, WMI's provider registrations and clients name them.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "kxplat/com.h"

struct ClassRow {
    LPCWSTR providerClass;   // C++ class, coclass name; its friendly name adds " Object"
    LPCWSTR cimClass;        // the class it serves in root\ZEL
    LPCWSTR progId;
    LPCWSTR viProgId;        // version-independent ProgID
    LPCWSTR helpString;      // the coclass's help string
    LPCWSTR mutexName;       // the provider CMutex's name; null: unnamed, private to each object
    CLSID clsid;
};

// The type library's identifier, which also serves as the AppID.
#define KX_LIBID_TEXT "{AFFA6ACB-A653-421F-AD7F-73EF6B344FFF}"
inline constexpr GUID kLibId = kxplat::MakeGuid(KX_LIBID_TEXT);
inline constexpr char16_t kLibIdText[] = u"" KX_LIBID_TEXT;

inline constexpr ClassRow kClassRows[] = {
    {u"CKXNumericSensorProv", u"KX_WinNumericSensor", u"KXWmiSensor.KXNumericSensorProv.1", u"KXWmiSensor.KXNumericSensorProv", u"KXNumericSensorProv Class", u"KXNumericSensorProv", kxplat::MakeGuid("{11B641A4-3686-4A7F-94DA-1B0E77E5B669}")},
    {u"CKXPowerSupplyProv", u"KX_WinPowerSupply", u"KXWmiSensor.KXPowerSupplyProv.1", u"KXWmiSensor.KXPowerSupplyProv", u"KXPowerSupplyProv Class", u"KXPowerSupplyProv", kxplat::MakeGuid("{5EACA9AD-9DB9-4724-AA54-FC74EC1024D4}")},
    {u"CKXSystemPowerSupplyProv", u"KX_WinSystemPowerSupply", u"KXWmiSensor.KXSystemPowerSupplyProv.1", u"KXWmiSensor.KXSystemPowerSupplyProv", u"KXSystemPowerSupplyProv Class", u"KXSystemPowerSupplyProv", kxplat::MakeGuid("{3DB7FE8A-73C3-4725-B2E0-D526CADE4082}")},
    {u"CKXSystemFanProv", u"KX_WinSystemFan", u"KXWmiSensor.KXSystemFanProv.1", u"KXWmiSensor.KXSystemFanProv", u"KXSystemFanProv Class", u"KXSystemFanProv", kxplat::MakeGuid("{492FFAB6-0F01-40DA-843E-A3F8DFE3EA94}")},
    {u"CKXSystemSensorProv", u"KX_WinSystemSensor", u"KXWmiSensor.KXSystemSensorProv.1", u"KXWmiSensor.KXSystemSensorProv", u"KXSystemSensorProv Class", u"KXSystemSensorProv", kxplat::MakeGuid("{D345D895-0228-4393-90F9-F1166E163A27}")},
    {u"CKXSensorCollProv", u"KX_WinSensorCollection", u"KXWmiSensor.KXSensorCollProv.1", u"KXWmiSensor.KXSensorCollProv", u"KXSensorCollProv Class", u"KXTemperatureSensorCollectionProv", kxplat::MakeGuid("{44419E02-F873-4BCF-867C-BFB7ECD20C16}")},
    {u"CKXTempGroupHostedCollProv", u"KX_WinHostedSensorCollection", u"KXWmiSensor.KXTempGroupHostedCollProv.1", u"KXWmiSensor.KXTempGroupHostedCollProv", u"KXTempGroupHostedCollProv Class", u"KXHostedSensorCollectionProv", kxplat::MakeGuid("{223D15D8-4B3D-429B-AA37-07A0D0C0701A}")},
    {u"CKXCoolingCollectionProv", u"KX_WinCoolingCollection", u"KXWmiSensor.KXCoolingCollectionProv.1", u"KXWmiSensor.KXCoolingCollectionProv", u"KXCoolingCollectionProv Class", u"KXCoolingCollectionProv", kxplat::MakeGuid("{7D6A9CE3-4EF6-4A34-AE04-03DE92F664C0}")},
    {u"CKXPowerCollectionProv", u"KX_WinPowerCollection", u"KXWmiSensor.KXPowerCollectionProv.1", u"KXWmiSensor.KXPowerCollectionProv", u"KXPowerCollectionProv Class", u"KXPowerCollectionProv", kxplat::MakeGuid("{261D092C-3702-4566-8101-A30153A289AD}")},
    {u"CKXMemberOfSensorCollProv", u"KX_WinMemberOfSensorCollection", u"KXWmiSensor.KXMemberOfSensorCollProv.1", u"KXWmiSensor.KXMemberOfSensorCollProv", u"KXMemberOfSensorCollProv Class", u"KXMemberOfSensorCollProv", kxplat::MakeGuid("{9644EF12-865D-492A-9EA3-B0172B618710}")},
    {u"CKXMemberOfPowerCollProv", u"KX_WinMemberOfPowerCollection", u"KXWmiSensor.KXMemberOfPowerCollProv.1", u"KXWmiSensor.KXMemberOfPowerCollProv", u"KXMemberOfPowerCollProv Class", u"KXMemberOfPowerCollProv", kxplat::MakeGuid("{29F97DD8-D493-4C78-8AF7-F2A0F5EC5BA6}")},
    {u"CKXMemberOfCoolingCollProv", u"KX_WinMemberOfCoolingCollection", u"KXWmiSensor.KXMemberOfCoolingCollProv.1", u"KXWmiSensor.KXMemberOfCoolingCollProv", u"KXMemberOfCoolingCollProv Class", u"KXMemberOfCoolingCollProv", kxplat::MakeGuid("{0642E096-E7F3-42CB-962B-9ABB7E2C84D1}")},
    {u"CKXHostedPowerCollectionProv", u"KX_WinHostedPowerCollection", u"KXWmiSensor.KXHostedPwrColProv.1", u"KXWmiSensor.KXHostedPwrColProv", u"KXHostedPowerCollectionProv Class", u"KXHostedPowerCollectionProv", kxplat::MakeGuid("{3FF338EA-D9EC-40C7-ADFA-51B179FA38E4}")},
    {u"CKXHostedCoolingCollectionProv", u"KX_WinHostedCoolingCollection", u"KXWmiSensor.KXHostedCoolColProv.1", u"KXWmiSensor.KXHostedCoolColProv", u"KXHostedCoolingCollectionProv Class", u"KXHostedCoolingCollectionProv", kxplat::MakeGuid("{90B073A3-02F3-4A60-98B0-C57D514A1FC8}")},
    {u"CKXHostedPowerRedundancySetProv", u"KX_WinHostedPowerRedundancySet", u"KXWmiSensor.KXHostedPwrRedSetProv.1", u"KXWmiSensor.KXHostedPwrRedSetProv", u"KXHostedPowerRedundancySetProv Class", u"KXHostedPowerRedundancySetProv", kxplat::MakeGuid("{4470A0CE-7FEA-4218-B379-25872617B083}")},
    {u"CKXHostedCoolingRedundancySetProv", u"KX_WinHostedCoolingRedundancySet", u"KXWmiSensor.KXHostedCoolRedSetProv.1", u"KXWmiSensor.KXHostedCoolRedSetProv", u"KXHostedCoolingRedundancySetProv Class", u"KXHostedCoolingRedundancySetProv", kxplat::MakeGuid("{010E0548-FE91-49D1-BF8F-295066116777}")},
    {u"CKXFanElementCapacityProv", u"KX_WinFanElementCapacity", u"KXWmiSensor.KXFanElmntCapProv.1", u"KXWmiSensor.KXFanElmntCapProv", u"KXFanElementCapacityProv Class", u"KXFanElementCapacityProv", kxplat::MakeGuid("{26C535EC-29A3-4700-A159-56C20FD7D8DE}")},
    {u"CKXPowerSupplyElementCapacityProv", u"KX_WinPowerSupplyElementCapacity", u"KXWmiSensor.KXPSElmntCapProv.1", u"KXWmiSensor.KXPSElmntCapProv", u"KXPowerSupplyElementCapacityProv Class", u"KXPowerSupplyElementCapacityProv", kxplat::MakeGuid("{A556B80B-1514-4D9F-97D7-00E9149E254A}")},
    {u"CKXFanConfigurationCapacityProv", u"KX_WinFanConfigurationCapacity", u"KXWmiSensor.KXFanConfigCapProv.1", u"KXWmiSensor.KXFanConfigCapProv", u"KXFanConfigurationCapacityProv Class", u"KXFanConfigurationCapacityProv", kxplat::MakeGuid("{0735F259-FA2B-4C7E-A664-94C8157D9726}")},
    {u"CKXPowerSupplyConfigurationCapacityProv", u"KX_WinPowerSupplyConfigurationCapacity", u"KXWmiSensor.KXPSConfigCapProv.1", u"KXWmiSensor.KXPSConfigCapProv", u"KXPowerSupplyConfigurationCapacityProv Class", u"KXPowerSupplyConfigurationCapacityProv", kxplat::MakeGuid("{112FC4A1-CD22-4A4E-8578-797E86A72929}")},
    {u"CKXPowerSupplyLocationProv", u"KX_WinPowerSupplyLocation", u"KXWmiSensor.KXPowerSupplyLocProv.1", u"KXWmiSensor.KXPowerSupplyLocProv", u"KXPowerSupplyLocationProv Class", u"KXPowerSupplyLocationProv", kxplat::MakeGuid("{22E7EA09-B044-4A08-A099-84E1F2376968}")},
    {u"CKXPowerSupplyElementLocationProv", u"KX_WinPowerSupplyElementLocation", u"KXWmiSensor.KXPowerSupplyElmntLocProv.1", u"KXWmiSensor.KXPowerSupplyElmntLocProv", u"KXPowerSupplyElementLocationProv Class", u"KXPowerSupplyElementLocationProv", kxplat::MakeGuid("{565C6020-F128-4F92-94B5-EB57EF55DA9E}")},
    {u"CKXFanLocationProv", u"KX_WinFanLocation", u"KXWmiSensor.KXFanLocProv.1", u"KXWmiSensor.KXFanLocProv", u"KXFanLocationProv Class", u"KXFanLocationProv", kxplat::MakeGuid("{C97A2B21-C53A-4B7B-8F83-2AE81D896874}")},
    {u"CKXFanElementLocationProv", u"KX_WinFanElementLocation", u"KXWmiSensor.KXFanElmntLocProv.1", u"KXWmiSensor.KXFanElmntLocProv", u"KXFanElementLocationProv Class", u"KXFanElementLocationProv", kxplat::MakeGuid("{68147B40-2BBF-48B7-A9C4-0FBE4806F587}")},
    {u"CKXFanProv", u"KX_WinFan", u"KXWmiSensor.KXFanProv.1", u"KXWmiSensor.KXFanProv", u"KXFanProv Class", u"KXFanProv", kxplat::MakeGuid("{485C7531-FDBF-4F05-ACF8-C6CB42F2CDE5}")},
    {u"CKXCoolingRedSetProv", u"KX_WinCoolingRedundancySet", u"KXWmiSensor.KXCoolingRedSetProv.1", u"KXWmiSensor.KXCoolingRedSetProv", u"KXCoolingRedundancySetProv Class", u"KXCoolingRedundancySetProv", kxplat::MakeGuid("{8598FD19-EF24-4675-916F-4952F3644EDD}")},
    {u"CKXPowerRedSetProv", u"KX_WinPowerRedundancySet", u"KXWmiSensor.KXPowerRedSetProv.1", u"KXWmiSensor.KXPowerRedSetProv", u"KXPowerRedundancySetProv Class", u"KXPowerRedundancySetProv", kxplat::MakeGuid("{CC17A1E1-4CE9-42F0-8D1F-F7F41CAFB6D5}")},
    {u"CKXMemOfCoolRedSetProv", u"KX_WinMemberOfCoolingRedundancy", u"KXWmiSensor.KXMemOfCoolRedSetProv.1", u"KXWmiSensor.KXMemOfCoolRedSetProv", u"KXMemberOfCoolingRedundancyProv Class", u"KXMemberOfCoolingRedundancyProv", kxplat::MakeGuid("{DEB2CB12-4C6E-4939-B72E-DF9BA8A1480B}")},
    {u"CKXMemOfPowerRedSetProv", u"KX_WinMemberOfPowerRedundancy", u"KXWmiSensor.KXMemOfPowerRedSetProv.1", u"KXWmiSensor.KXMemOfPowerRedSetProv", u"KXMemberOfPowerRedundancyProv Class", u"KXMemberOfPowerRedundancyProv", kxplat::MakeGuid("{1CBA5442-2F8A-4831-9E4C-69884462C8FB}")},
    {u"CKXPlatformWatchdogServiceProv", u"KX_WinPlatformWatchdogService", u"KXWmiSensor.KXWatchdogServiceProv.1", u"KXWmiSensor.KXWatchdogServiceProv", u"KXWatchdogServiceProv Class", u"KXPlatformWatchdogServiceProv", kxplat::MakeGuid("{102E166A-B3EA-4602-B641-1A7EFBC56DA0}")},
    {u"CKXWatchdogServiceAffectsElementProv", u"KX_WinWatchdogServiceAffectsElement", u"KXWmiSensor.KXWatchdogSrvAffEleProv.1", u"KXWmiSensor.KXWatchdogSrvAffEleProv", u"KXWatchdogSrvAffEleProv Class", u"KXWatchdogServiceAffectsElementProv", kxplat::MakeGuid("{ED8C2F80-1D75-4809-82A6-FF45E7A5F679}")},
    {u"CKXHostedWatchdogServiceProv", u"KX_WinHostedWatchdogService", u"KXWmiSys.KXHostedWatchdogServiceProv.1", u"KXWmiSys.KXHostedWatchdogServiceProv", u"KXHostedWatchdogServiceProv Class", u"KXHostedWatchdogServiceProv", kxplat::MakeGuid("{C476C01B-E3B4-44F1-BE88-5720502C47A4}")},
    {u"CKXWatchdogServiceAvailableToEleProv", u"KX_WinWatchdogServiceAvailableToElement", u"KXWmiSensor.KXWatchdogSvcAvToEleProv.1", u"KXWmiSensor.KXWatchdogSvcAvToEleProv", u"KXWatchdogSvcAvToEleProv Class", u"KXWatchdogServiceAvailableToElementProv", kxplat::MakeGuid("{04FCE2B9-9F44-4BC6-AFDC-CF68F8D9C053}")},
    {u"CKXFanModuleProv", u"KX_FanModule", u"KXWmiSensor.KXFanModuleProv.1", u"KXWmiSensor.KXFanModuleProv", u"KXFanModuleProv Class", u"KXFanModuleProv", kxplat::MakeGuid("{2F9DAE78-8E59-4ACF-AD02-3E0FFCD546DD}")},
    {u"CKXFanSlotProv", u"KX_FanSlot", u"KXWmiSensor.KXFanSlotProv.1", u"KXWmiSensor.KXFanSlotProv", u"KXFanSlotProv Class", u"KXFanSlotProv", kxplat::MakeGuid("{5DFF64BD-A22D-4DAC-9A0F-222D9B10E7B5}")},
    {u"CKXFanInSlotProv", u"KX_FanInSlot", u"KXWmiSensor.KXFanInSlotProv.1", u"KXWmiSensor.KXFanInSlotProv", u"KXFanInSlotProv Class", nullptr, kxplat::MakeGuid("{AB0B7481-BE59-49B7-924A-39618F0BA9F9}")},
    {u"CKXRealizesFanProv", u"KX_RealizesFan", u"KXWmiSensor.KXRealizesFanProv.1", u"KXWmiSensor.KXRealizesFanProv", u"KXRealizesFanProv Class", nullptr, kxplat::MakeGuid("{23366361-C901-48DE-B130-6FEBB20C4648}")},
    {u"CKXSystemPhysicalFanProv", u"KX_SystemPhysicalFan", u"KXWmiSensor.KXSystemPhysicalFanProv.1", u"KXWmiSensor.KXSystemPhysicalFanProv", u"KXSystemPhysicalFanProv Class", nullptr, kxplat::MakeGuid("{20932F84-1280-4824-8827-3D1D5E5DB590}")},
    {u"CKXPowerSupplyModuleProv", u"KX_PowerSupplyModule", u"KXWmiSensor.KXPowerSupplyModuleProv.1", u"KXWmiSensor.KXPowerSupplyModuleProv", u"KXPowerSupplyModuleProv Class", u"KXPowerSupplyModuleProv", kxplat::MakeGuid("{CB80FF0B-4707-4774-98AF-4E4600FF0601}")},
    {u"CKXPowerSupplySlotProv", u"KX_PowerSupplySlot", u"KXWmiSensor.KXPowerSupplySlotProv.1", u"KXWmiSensor.KXPowerSupplySlotProv", u"KXPowerSupplySlotProv Class", u"KXPowerSupplySlotProv", kxplat::MakeGuid("{DA59F6BD-A4E1-48F7-8B29-756168C17614}")},
    {u"CKXPowerSupplyInSlotProv", u"KX_PowerSupplyInSlot", u"KXWmiSensor.KXPowerSupplyInSlotProv.1", u"KXWmiSensor.KXPowerSupplyInSlotProv", u"KXPowerSupplyInSlotProv Class", nullptr, kxplat::MakeGuid("{BD843C7E-7805-4B8E-8080-541B8E44C3D2}")},
    {u"CKXRealizesPowerSupplyProv", u"KX_RealizesPowerSupply", u"KXWmiSensor.KXRealizesPowerSupplyProv.1", u"KXWmiSensor.KXRealizesPowerSupplyProv", u"KXRealizesPowerSupplyProv Class", nullptr, kxplat::MakeGuid("{09759744-A23E-4918-A643-B47D8D917311}")},
    {u"CKXSystemPhysicalPowerSupplyProv", u"KX_SystemPhysicalPowerSupply", u"KXWmiSensor.KXSystemPhysPowSupplyProv.1", u"KXWmiSensor.KXSystemPhysicalPowerSupplyProv", u"KXSystemPhysicalPowerSupplyProv Class", nullptr, kxplat::MakeGuid("{87CED27F-DC81-41E9-BA45-ABF45C292387}")},
    {u"CKXPowerMeterProv", u"KX_WinPowerMeter", u"KXWmiSensor.KXPowerMeterProv.1", u"KXWmiSensor.KXPowerMeterProv", u"KXPowerMeterProv Class", u"KXPowerMeterProv", kxplat::MakeGuid("{F31DBDD8-6E1D-4D70-9467-D149C652AC7D}")},
    {u"CKXAssociatedPowerMeterProv", u"KX_WinAssociatedPowerMeter", u"KXWmiSensor.KXAssocPowerMeterProv.1", u"KXWmiSensor.KXAssocPowerMeterProv", u"KXAssocPowerMeterProv Class", u"KXAssociatedPowerMeterProv", kxplat::MakeGuid("{CC2E19BC-11C7-404E-9B10-F2A632291769}")},
};

inline constexpr size_t kClassCount = std::size(kClassRows);

void NoSuchProviderClass();  // never defined: calling it stops the constant evaluation

// The row of a provider class, found at compile time; an unknown name does not compile.
consteval size_t ClassRowIndex(std::u16string_view providerClass)
{
    for (size_t i = 0; i < kClassCount; ++i)
        if (providerClass == kClassRows[i].providerClass)
            return i;
    NoSuchProviderClass();
    return kClassCount;
}

// The row of a provider class, copied at compile time.
consteval ClassRow ClassRowOf(std::u16string_view providerClass)
{
    return kClassRows[ClassRowIndex(providerClass)];
}
