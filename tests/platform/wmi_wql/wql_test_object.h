// A WqlObject over a fixed list of properties, for the WQL tests and fuzzer.
#pragma once

#include <string>
#include <vector>

#include "core/text.h"
#include "wmi/wql/wql.h"

namespace kxtest {

class WqlTestObject final : public kxplat::wmi::WqlObject {
public:
    struct Property {
        std::u16string name;
        kxplat::wmi::WqlValue value;
        std::u16string text;  // the value of a String property
    };

    WqlTestObject& Set(std::u16string name, kxplat::wmi::WqlValue value)
    {
        properties_.push_back({std::move(name), value, {}});
        return *this;
    }
    WqlTestObject& SetString(std::u16string name, std::u16string text)
    {
        properties_.push_back({std::move(name), kxplat::wmi::WqlValue::String({}), std::move(text)});
        return *this;
    }
    // The class and its ancestors, for __THIS ISA.
    WqlTestObject& Derivation(std::vector<std::u16string> classes)
    {
        derivation_ = std::move(classes);
        return *this;
    }

    kxplat::wmi::WqlValue Get(std::u16string_view name) const override
    {
        for (const Property& p : properties_)
            if (kxplat::detail::EqualNoCase(p.name, name))
                return p.value.kind == kxplat::wmi::WqlValue::Kind::String ? kxplat::wmi::WqlValue::String(p.text)
                                                                           : p.value;
        return kxplat::wmi::WqlValue::Absent();
    }

    bool IsA(std::u16string_view name, std::u16string_view className) const override
    {
        if (!kxplat::detail::EqualNoCase(name, u"__THIS"))
            return false;
        for (const std::u16string& c : derivation_)
            if (kxplat::detail::EqualNoCase(c, className))
                return true;
        return false;
    }

private:
    std::vector<Property> properties_;
    std::vector<std::u16string> derivation_;
};

}  // namespace kxtest
