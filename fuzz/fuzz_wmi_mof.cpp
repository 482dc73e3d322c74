// MOF front end: any bytes give either a tree whose cross references hold or
// one error inside the text; never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wmi/mof/mof.h"

using namespace kxplat::wmi::mof;

namespace {

void CheckAliases(const Value& v, const Document& doc)
{
    if (v.kind == Value::Kind::Alias && (v.target >= doc.instances.size() || doc.instances[v.target].alias.empty()))
        __builtin_trap();
    for (const Value& e : v.elements)
        if (e.kind == Value::Kind::Array)  // arrays hold scalars only
            __builtin_trap();
        else
            CheckAliases(e, doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Document doc;
    Diagnostic error;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!ParseBytes(bytes, "fuzz.mof", &doc, &error)) {
        if (error.message.empty() || error.systemError != 0 || error.pos.line == 0 || error.pos.column == 0 ||
            error.pos.line > size + 1 || error.pos.column > size + 1)
            __builtin_trap();
        return 0;
    }
    if (doc.order.size() != doc.pragmas.size() + doc.classes.size() + doc.qualifierTypes.size() + doc.instances.size())
        __builtin_trap();
    for (const Declaration& d : doc.order) {
        size_t n = d.kind == Declaration::Kind::Pragma          ? doc.pragmas.size()
                   : d.kind == Declaration::Kind::Class         ? doc.classes.size()
                   : d.kind == Declaration::Kind::QualifierType ? doc.qualifierTypes.size()
                                                                : doc.instances.size();
        if (d.index >= n)
            __builtin_trap();
    }
    // A default the front end accepted passes the consumer's check too.
    for (const Class& c : doc.classes)
        for (const Property& p : c.properties)
            if (p.defaultValue && CheckValue(*p.defaultValue, p.type))
                __builtin_trap();
    for (const Instance& inst : doc.instances)
        for (const PropertyValue& pv : inst.properties)
            CheckAliases(pv.value, doc);
    return 0;
}
