// Small helpers shared by the repository's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kxplat/utf8.h"
#include "wmi/repo/repository.h"

namespace kxtest {

inline kxplat::wmi::Repository& Repo() { return kxplat::wmi::TheRepository(); }

inline std::string U8(std::u16string_view s) { return kxplat::ToUtf8(s); }

// Compiles `text` as "t.mof"; gives the HRESULT and, on failure, the message in *error.
inline HRESULT Compile(std::u16string_view text, std::string* error = nullptr, std::u16string_view ns = {})
{
    kxplat::wmi::MofError e;
    HRESULT hr = Repo().CompileMof(text, "t.mof", ns, &e);
    if (error)
        *error = e.text;
    return hr;
}

inline void MustCompile(std::u16string_view text, std::u16string_view ns = {})
{
    std::string error;
    ASSERT_EQ(Compile(text, &error, ns), S_OK) << error;
}

// "line:column" of the first occurrence of `needle` in `text` (1-based, UTF-16 units).
inline std::string At(std::u16string_view text, std::u16string_view needle)
{
    size_t at = text.find(needle);
    EXPECT_NE(at, std::u16string_view::npos) << U8(needle);
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == u'\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

inline std::vector<std::string> Names(const std::vector<kxplat::wmi::ClassPtr>& classes)
{
    std::vector<std::string> out;
    for (const auto& c : classes)
        out.push_back(U8(c->name));
    return out;
}

inline std::vector<std::string> PropertyNames(const kxplat::wmi::ClassDef& cls)
{
    std::vector<std::string> out;
    for (const auto& p : cls.properties)
        out.push_back(U8(p.name));
    return out;
}

inline std::vector<std::string> Paths(const std::vector<kxplat::wmi::InstanceData>& instances)
{
    std::vector<std::string> out;
    for (const auto& i : instances)
        out.push_back(U8(i.RelativePath()));
    return out;
}

// The value of property `name` of an instance (a null value when there is none).
inline kxplat::wmi::CimValue ValueOf(const kxplat::wmi::InstanceData& data, std::u16string_view name)
{
    int at = data.cls->FindProperty(name);
    return at < 0 ? kxplat::wmi::CimValue() : data.Value(static_cast<size_t>(at));
}

}  // namespace kxtest
