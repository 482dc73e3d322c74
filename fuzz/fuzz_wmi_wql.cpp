// WQL parser and evaluator: any text is either refused with a position inside
// it or parses into a query that validates and evaluates against a fixed object
// without fault. Keywords, names and string comparisons ignore case, so the
// upper-cased text (which is what the system sends) must get the same verdict,
// position and match. Each input is tried with its bytes widened one to one and read as
// UTF-16LE (characters above U+00FF, lone and paired surrogates).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../tests/platform/wmi_wql/wql_test_object.h"
#include "core/text.h"
#include "wmi/wql/wql.h"

using namespace kxplat::wmi;

namespace {

const kxtest::WqlTestObject& Target()
{
    static const kxtest::WqlTestObject object = [] {
        kxtest::WqlTestObject o;
        o.SetString(u"Name", u"Fan 1")
            .SetString(u"__CLASS", u"KX_Fan")
            .SetString(u"__PATH", u"\\\\SRV\\root\\ZEL:KX_Fan.DeviceID=\"1\"")
            .Set(u"Speed", WqlValue::Unsigned(3000))
            .Set(u"Offset", WqlValue::Signed(-5))
            .Set(u"Ratio", WqlValue::Real(2.5))
            .Set(u"Present", WqlValue::Bool(true))
            .Set(u"Empty", WqlValue::Null())
            .Set(u"Codes", WqlValue::Other())
            .Derivation({u"KX_Fan", u"CIM_Fan"});
        return o;
    }();
    return object;
}

}  // namespace

static void Check(const std::u16string& text)
{
    WqlQuery query, upperQuery;
    WqlError error, upperError;
    HRESULT hr = ParseWql(text, &query, &error);
    HRESULT upperHr = ParseWql(kxplat::detail::UpperCase(text), &upperQuery, &upperError);
    if (hr != upperHr)
        __builtin_trap();
    if (hr != S_OK) {
        if (hr != WBEM_E_INVALID_QUERY || error.position > text.size() || *error.message == 0 ||
            error.position != upperError.position)
            __builtin_trap();
        return;
    }
    const WqlObject& target = Target();
    bool matches = query.Matches(target);
    if (matches != upperQuery.Matches(target) || query.Validate(target) != upperQuery.Validate(target) ||
        query.PropertiesUsed().size() != upperQuery.PropertiesUsed().size() ||
        !kxplat::detail::EqualNoCase(query.DefinitionOf(), upperQuery.DefinitionOf()))
        __builtin_trap();
    if (!query.IsSchemaQuery() && query.DefinitionOf().size() != 0)
        __builtin_trap();
    for (const std::u16string& name : query.SelectList())
        if (!query.Selects(name))
            __builtin_trap();
    }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Check(std::u16string(data, data + size));
    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * sizeof(char16_t));
    Check(wide);
    return 0;
}
