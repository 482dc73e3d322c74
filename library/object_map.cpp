// The object map over the class table: per row its CLSID, its registration (the one class
// script filled in from the row), its cached class factory and its instance creator.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "kxplat/atl/atlcom.h"
#include "module.h"
#include "providers.h"

namespace {

// True when the providers serve every row of the class table, each row once.
template <class... Provider>
consteval bool EachRowOnce(ProviderList<Provider...>*)
{
    std::array<bool, kClassCount> served{};
    for (size_t row : {ClassRowIndex(Provider::Description::kRow.providerClass)...}) {
        if (served[row])
            return false;
        served[row] = true;
    }
    return sizeof...(Provider) == kClassCount;
}
static_assert(EachRowOnce(static_cast<KxProviders*>(nullptr)), "every row of the class table has one provider");

// Each row's instance creator: its provider's (providers.h).
template <class... Provider>
constexpr std::array<_ATL_CREATORFUNC*, kClassCount> Creators(ProviderList<Provider...>*)
{
    std::array<_ATL_CREATORFUNC*, kClassCount> c{};
    ((c[ClassRowIndex(Provider::Description::kRow.providerClass)] = &Provider::_CreatorClass::CreateInstance), ...);
    return c;
}
constexpr std::array<_ATL_CREATORFUNC*, kClassCount> kCreators = Creators(static_cast<KxProviders*>(nullptr));

using ClassFactoryCreator = ATL::CComCreator<ATL::CComObjectCached<ATL::CComClassFactory>>;

constexpr std::u16string_view kObject = u" Object";
constexpr size_t kFriendlyNameSize = [] {
    size_t longest = 0;
    for (const ClassRow& row : kClassRows)
        longest = std::max(longest, std::u16string_view(row.providerClass).size());
    return longest + kObject.size() + 1;
}();

// Runs the class script for one row: ProgIDs, friendly name and CLSID from the row, the
// module's path, type and LIBID, and (from the module) the AppID.
HRESULT UpdateClassRegistry(const ClassRow& row, BOOL bRegister) noexcept
{
    WCHAR clsid[39];
    StringFromGUID2(row.clsid, clsid, 39);
    WCHAR friendlyName[kFriendlyNameSize];
    const std::u16string_view name = row.providerClass;
    *std::copy(kObject.begin(), kObject.end(), std::copy(name.begin(), name.end(), friendlyName)) = u'\0';
    _ATL_REGMAP_ENTRY map[] = {
        {u"ProgID", row.progId},
        {u"VIProgID", row.viProgId},
        {u"FriendlyName", friendlyName},
        {u"CLSID", clsid},
        {u"MODULETYPE", u"InprocServer32"},  // an in-process server
        {u"MODULEGUID", kLibIdText},
        {nullptr, nullptr},
    };
    return ATL::_pAtlModule->UpdateRegistryFromResource(IDR_CLASS, bRegister, map);
}

template <size_t I>
HRESULT WINAPI UpdateRegistryOf(BOOL bRegister) noexcept
{
    return UpdateClassRegistry(kClassRows[I], bRegister);
}

template <class>
struct ObjectMap;

template <size_t... I>
struct ObjectMap<std::index_sequence<I...>> {
    static constinit inline _ATL_OBJMAP_ENTRY entries[] = {
        {&kClassRows[I].clsid, &UpdateRegistryOf<I>, &ClassFactoryCreator::CreateInstance, kCreators[I], nullptr,
         &ATL::CComObjectRootBase::ObjectMain, &ATL::CComObjectRootBase::GetCategoryMap}...};
};

}  // namespace

KxObjectMapArray& KxObjectMap() noexcept
{
    return ObjectMap<std::make_index_sequence<kClassCount>>::entries;
}
