// A provider's properties, declared once in the order FillInstance puts them. From that one
// declaration follow its FillInstance, its key match in GetInstanceByPath and the relative
// object path of an instance:
//
//   static constexpr auto kProperties = std::tuple{
//       Key(u"SystemName", kComputerName, PutStringProperty),
//       Put(u"FanType", &CFanRecord::GetFanType, PutUInt16Property),
//       Key(u"CreationClassName", Literal{u"KX_WinFan"}, PutStringPropertyW),
//       Optional(u"OperationalStatus", &CFanRecord::GetOperationalStatus, PutUInt16ArrayProperty,
//                CFanRecord::kOperationalStatusBit),
//   };
//
// A value comes from the record (a getter, or a function of the record), from the instance
// context (kComputerName, kSystemClass: fetched once per instance, and only when some
// property needs them), or is a literal. An optional property is put only when its bit is
// set in the record's present mask. A key is compared exactly (letter case included) with the
// path's value of the key of that name.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kxplat/types.h"
#include "kxplat/wstr.h"
#include "object_paths.h"
#include "wmi_props.h"

struct ComputerNameSource {};  // the computer's DNS name (QueryComputerName)
struct SystemClassSource {};   // the computer system's class name (GetComputerSystemClassName)
inline constexpr ComputerNameSource kComputerName{};
inline constexpr SystemClassSource kSystemClass{};

struct Literal {
    LPCWSTR text;
};

// The values one instance takes from outside its record.
struct InstanceContext {
    std::u16string computer;
    std::u16string systemClass;
};

template <class Source, class PutHelper, bool IsKey>
struct PropertyDecl {
    static constexpr bool key = IsKey;
    LPCWSTR name;
    Source source;
    PutHelper put;
    uint32_t optionalBit;  // 0: always put
};

template <class Source, class PutHelper>
constexpr PropertyDecl<Source, PutHelper, false> Put(LPCWSTR name, Source source, PutHelper put)
{
    return {name, source, put, 0};
}

template <class Source, class PutHelper>
constexpr PropertyDecl<Source, PutHelper, true> Key(LPCWSTR name, Source source, PutHelper put)
{
    return {name, source, put, 0};
}

template <class Source, class PutHelper>
constexpr PropertyDecl<Source, PutHelper, false> Optional(LPCWSTR name, Source source, PutHelper put, uint32_t bit)
{
    return {name, source, put, bit};
}

namespace provider_properties {

template <class Record, class Source>
decltype(auto) ValueOf(const Source& source, const Record& record, const InstanceContext& context)
{
    if constexpr (std::is_same_v<Source, ComputerNameSource>)
        return (context.computer);
    else if constexpr (std::is_same_v<Source, SystemClassSource>)
        return (context.systemClass);
    else if constexpr (std::is_same_v<Source, Literal>)
        return source.text;
    else
        return std::invoke(source, record);
}

}  // namespace provider_properties

// What a declaration needs from the instance context, known at compile time.
template <const auto& Properties>
struct PropertySet {
    static constexpr size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(Properties)>>;

    template <class Wanted, bool KeysOnly>
    static constexpr bool Needs()
    {
        return std::apply(
            [](const auto&... p) {
                return ((std::is_same_v<std::remove_cvref_t<decltype(p.source)>, Wanted> && (!KeysOnly || p.key)) || ...);
            },
            Properties);
    }
    static constexpr bool kNeedsComputer = Needs<ComputerNameSource, false>();
    static constexpr bool kNeedsSystemClass = Needs<SystemClassSource, false>();
    static constexpr bool kKeysNeedComputer = Needs<ComputerNameSource, true>();
    static constexpr bool kKeysNeedSystemClass = Needs<SystemClassSource, true>();

    static constexpr size_t kKeyCount =
        std::apply([](const auto&... p) { return (size_t{0} + ... + (p.key ? 1 : 0)); }, Properties);

    // The key names in declaration order: the order of the path values KeyMatches compares.
    static constexpr std::array<LPCWSTR, kKeyCount> kKeys = [] {
        std::array<LPCWSTR, kKeyCount> keys{};
        size_t k = 0;
        std::apply([&](const auto&... p) { ((p.key ? void(keys[k++] = p.name) : void()), ...); }, Properties);
        return keys;
    }();

    // The instance context a fill needs; false when the computer name cannot be had.
    template <bool KeysOnly>
    static bool Resolve(InstanceContext& context)
    {
        if constexpr (KeysOnly ? kKeysNeedComputer : kNeedsComputer)
            if (QueryComputerName(context.computer) != ERROR_SUCCESS)
                return false;
        if constexpr (KeysOnly ? kKeysNeedSystemClass : kNeedsSystemClass)
            GetComputerSystemClassName(context.systemClass);
        return true;
    }

    // Puts every property in declaration order; the first failing Put ends it.
    template <class Record>
    static HRESULT Fill(IWbemClassObject* object, const Record& record, const InstanceContext& context)
    {
        WmiObject instance(object);
        const bool filled = std::apply(
            [&](const auto&... p) {
                return ([&] {
                    if constexpr (requires { record.IsSet(p.optionalBit); })
                        if (p.optionalBit != 0 && !record.IsSet(p.optionalBit))
                            return true;
                    return SUCCEEDED(p.put(instance, p.name, provider_properties::ValueOf(p.source, record, context)));
                }() && ...);
            },
            Properties);
        return filled ? WBEM_S_NO_ERROR : WBEM_E_FAILED;
    }

    // True when every key value of the path (in kKeys order) equals the record's exactly.
    template <class Record>
    static bool KeysMatch(const std::u16string keys[], const Record& record, const InstanceContext& context)
    {
        size_t k = 0;
        return std::apply(
            [&](const auto&... p) {
                return ([&] {
                    if constexpr (!std::remove_cvref_t<decltype(p)>::key)
                        return true;
                    else
                        return keys[k++] == std::u16string_view(provider_properties::ValueOf(p.source, record, context));
                }() && ...);
            },
            Properties);
    }

    // "Class.Key1=\"v1\",Key2=\"v2\"": the keys in alphabetical order, as WMI writes a
    // relative path; values are written as they are.
    template <class Record>
    static std::u16string RelativePath(LPCWSTR className, const Record& record, const InstanceContext& context)
    {
        std::vector<std::pair<std::u16string_view, std::u16string>> values;
        values.reserve(kKeyCount);
        std::apply(
            [&](const auto&... p) {
                (
                    [&] {
                        if constexpr (std::remove_cvref_t<decltype(p)>::key)
                            values.emplace_back(p.name, provider_properties::ValueOf(p.source, record, context));
                    }(),
                    ...);
            },
            Properties);
        std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
            return lstrcmpiW(std::u16string(a.first).c_str(), std::u16string(b.first).c_str()) < 0;
        });
        std::u16string path = className;
        for (size_t i = 0; i < values.size(); ++i) {
            path += i == 0 ? u"." : u",";
            path.append(values[i].first);
            path += u"=\"";
            path += values[i].second;
            path += u"\"";
        }
        return path;
    }
};
