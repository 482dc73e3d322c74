// What a provider's FillInstance and a collector's read cost per property: one Put then
// one Get on an instance of a class of typical width (20 properties, the one used last).
#include <benchmark/benchmark.h>

#include <string>

#include "kxplat/oleauto.h"
#include "wmi/cim/model.h"

namespace {

using namespace kxplat::wmi;

ClassPtr TypicalClass()
{
    auto c = std::make_shared<ClassDef>();
    c->name = u"KX_WinFan";
    for (int i = 0; i < 18; ++i) {
        PropertyDef p;
        p.name = u"Property" + std::u16string(1, static_cast<char16_t>(u'A' + i));
        p.type = CIM_STRING;
        p.originClass = c->name;
        c->properties.push_back(p);
    }
    for (auto [name, type] : {std::pair{u"DesiredSpeed", CIM_UINT32}, std::pair{u"StatusDescription", CIM_STRING}}) {
        PropertyDef p;
        p.name = name;
        p.type = type;
        p.originClass = c->name;
        c->properties.push_back(p);
    }
    return c;
}

void BM_PutGetUInt32(benchmark::State& state)
{
    auto inst = NewInstanceObject(InstanceData::Spawn(TypicalClass()), {u"SRV", u"root\\ZEL"});
    LONG n = 0;
    for (auto _ : state) {
        VARIANT in;
        VariantInit(&in);
        in.vt = VT_I4;
        in.lVal = ++n;
        inst->Put(u"DesiredSpeed", 0, &in, 0);
        VARIANT out;
        inst->Get(u"DesiredSpeed", 0, &out, nullptr, nullptr);
        benchmark::DoNotOptimize(out.lVal);
        VariantClear(&out);
    }
}
BENCHMARK(BM_PutGetUInt32);

void BM_PutGetString(benchmark::State& state)
{
    auto inst = NewInstanceObject(InstanceData::Spawn(TypicalClass()), {u"SRV", u"root\\ZEL"});
    BSTR text = SysAllocString(u"The fan is running at its nominal speed");
    for (auto _ : state) {
        VARIANT in;
        VariantInit(&in);
        in.vt = VT_BSTR;
        in.bstrVal = text;  // Put copies; the caller keeps its own
        inst->Put(u"StatusDescription", 0, &in, 0);
        VARIANT out;
        inst->Get(u"StatusDescription", 0, &out, nullptr, nullptr);
        benchmark::DoNotOptimize(out.bstrVal);
        VariantClear(&out);
    }
    SysFreeString(text);
}
BENCHMARK(BM_PutGetString);

}  // namespace

BENCHMARK_MAIN();
