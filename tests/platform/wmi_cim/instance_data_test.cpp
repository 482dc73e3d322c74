// Instance data as slots: every kind of value comes back as it was put, in any order of puts;
// a property without a slot has its class's default; copies share until one side writes;
// and the class's property index finds names ignoring case, also after the list grew.
#include <gtest/gtest.h>

#include "cim_support.h"

namespace {

using namespace cimtest;

ClassPtr Mixed()
{
    auto c = std::make_shared<ClassDef>();
    c->name = u"Mixed";
    c->properties = {Prop(u"Id", CIM_STRING, u"Mixed", true),
                     Prop(u"Speed", CIM_UINT32, u"Mixed", false, CimValue::Unsigned(CIM_UINT32, 100)),
                     Prop(u"Ratio", CIM_REAL64, u"Mixed"),
                     Prop(u"Wide", CIM_STRING, u"Mixed"),
                     Prop(u"Levels", CIM_UINT16 | CIM_FLAG_ARRAY, u"Mixed"),
                     Prop(u"Names", CIM_STRING | CIM_FLAG_ARRAY, u"Mixed"),
                     Prop(u"Small", CIM_SINT8, u"Mixed"),
                     Prop(u"Flag", CIM_BOOLEAN, u"Mixed")};
    return c;
}

std::vector<CimValue> Values()
{
    return {CimValue::Text(CIM_STRING, u"Fan 1"),
            CimValue::Unsigned(CIM_UINT32, 4294967295u),
            CimValue::Real(CIM_REAL64, -0.125),
            CimValue::Text(CIM_STRING, u"\u00e9t\u00e9 \u4e2d\u6587 \U0001F600"),  // one wide character: all wide
            CimValue::Array(CIM_UINT16, {CimValue::Unsigned(CIM_UINT16, 2), CimValue::Unsigned(CIM_UINT16, 65535)}),
            CimValue::Array(CIM_STRING, {CimValue::Text(CIM_STRING, u""), CimValue::Text(CIM_STRING, u"\u00ff\u0100")}),
            CimValue::Signed(CIM_SINT8, -128),
            CimValue::Boolean(true)};
}

TEST(InstanceData, ValuesComeBackAsPutInAnyOrder)
{
    const ClassPtr cls = Mixed();
    const std::vector<CimValue> values = Values();
    for (const std::vector<size_t>& order : {std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7},
                                             std::vector<size_t>{7, 5, 3, 1, 6, 4, 2, 0},
                                             std::vector<size_t>{4, 0, 6, 2, 1, 7, 3, 5}}) {
        InstanceData d = InstanceData::Spawn(cls);
        for (size_t i : order)
            d.Set(i, values[i]);
        EXPECT_EQ(d.SlotCount(), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(d.Value(i), values[i]);
            EXPECT_FALSE(d.IsNull(i));
        }
    }
}

TEST(InstanceData, DefaultsNullsAndReplacements)
{
    const ClassPtr cls = Mixed();
    InstanceData d = InstanceData::Spawn(cls);
    EXPECT_EQ(d.SlotCount(), 0u);
    EXPECT_EQ(d.Value(1), CimValue::Unsigned(CIM_UINT32, 100));  // the class's default
    EXPECT_EQ(d.Value(2), CimValue::Null(CIM_REAL64));
    EXPECT_TRUE(d.IsNull(2));

    d.Set(1, CimValue::Null(CIM_UINT32));  // a null over a default is a value of its own
    EXPECT_TRUE(d.IsNull(1));
    d.Set(2, CimValue::Null(CIM_REAL64));  // a null where the class gives one takes no slot
    EXPECT_EQ(d.SlotCount(), 1u);

    d.Set(0, CimValue::Text(CIM_STRING, u"short"));
    d.Set(0, CimValue::Text(CIM_STRING, u"a much longer replacement of it"));
    d.Set(3, CimValue::Text(CIM_STRING, u"after"));
    EXPECT_EQ(d.Value(0).text, u"a much longer replacement of it");
    EXPECT_EQ(d.Value(3).text, u"after");
    d.Reset(1);
    EXPECT_EQ(d.Value(1), CimValue::Unsigned(CIM_UINT32, 100));
    EXPECT_EQ(d.Value(3).text, u"after");  // its neighbour's bytes moved with it
    EXPECT_EQ(d.SlotCount(), 2u);
}

// Values given at once leave the instance as Set on each in turn would, whatever their order,
// and the slots so built take later changes as any others do.
TEST(InstanceData, ValuesGivenAtOnceAreAsSetInTurn)
{
    const ClassPtr cls = Mixed();
    const std::vector<CimValue> values = Values();
    using Given = std::vector<std::pair<size_t, CimValue>>;
    const Given cases[] = {
        {},
        {{0, values[0]}, {1, values[1]}, {2, values[2]}, {3, values[3]}, {4, values[4]}, {5, values[5]}, {6, values[6]}, {7, values[7]}},
        {{7, values[7]}, {5, values[5]}, {3, values[3]}, {1, values[1]}, {6, values[6]}, {4, values[4]}, {2, values[2]}, {0, values[0]}},
        {{3, values[3]}, {3, CimValue::Text(CIM_STRING, u"later")}, {0, values[0]}},  // the later value wins
        {{2, values[2]}, {2, CimValue::Null(CIM_REAL64)}, {5, values[5]}},           // ... a null one too
        {{1, CimValue::Null(CIM_UINT32)}, {2, CimValue::Null(CIM_REAL64)}},          // a null over a default is kept
        {{6, CimValue::Null(CIM_SINT16)}, {1, CimValue::Unsigned(CIM_UINT32, 100)}},  // a null of another type is a value
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(c);
        InstanceData inTurn = InstanceData::Spawn(cls);
        for (const auto& [i, v] : cases[c])
            inTurn.Set(i, v);
        InstanceData atOnce = InstanceData::FromValues(cls, cases[c]);
        EXPECT_EQ(atOnce.SlotCount(), inTurn.SlotCount());
        for (size_t i = 0; i < cls->properties.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(atOnce.Value(i), inTurn.Value(i));
            EXPECT_EQ(atOnce.IsNull(i), inTurn.IsNull(i));
        }
        atOnce.Set(4, CimValue::Array(CIM_UINT16, {}));
        atOnce.Reset(0);
        inTurn.Set(4, CimValue::Array(CIM_UINT16, {}));
        inTurn.Reset(0);
        for (size_t i = 0; i < cls->properties.size(); ++i)
            EXPECT_EQ(atOnce.Value(i), inTurn.Value(i)) << i;
    }
}

TEST(InstanceData, CopiesShareUntilOneSideWrites)
{
    InstanceData a = InstanceData::Spawn(Mixed());
    a.Set(0, CimValue::Text(CIM_STRING, u"Fan 1"));
    InstanceData b = a;
    EXPECT_TRUE(a.SharesSlotsWith(b));
    b.Set(0, CimValue::Text(CIM_STRING, u"Fan 2"));
    EXPECT_FALSE(a.SharesSlotsWith(b));
    EXPECT_EQ(a.Value(0).text, u"Fan 1");
    EXPECT_EQ(b.Value(0).text, u"Fan 2");
    InstanceData c = a;
    c.Reset(0);
    EXPECT_EQ(a.Value(0).text, u"Fan 1");
    EXPECT_TRUE(c.IsNull(0));
}

TEST(PropertyIndex, FindsNamesIgnoringCaseAndFollowsAGrowingList)
{
    ClassDef c;
    c.properties = {Prop(u"DeviceID", CIM_STRING, u"C"), Prop(u"\u00c9lan", CIM_UINT32, u"C")};
    EXPECT_EQ(c.FindProperty(u"deviceid"), 0);
    EXPECT_EQ(c.FindProperty(u"\u00e9LAN"), 1);
    EXPECT_EQ(c.FindProperty(u"Device"), -1);
    EXPECT_EQ(c.FindProperty(u""), -1);
    for (int i = 0; i < 40; ++i)  // past the table's first size
        c.properties.push_back(Prop(u"P" + std::u16string(1, static_cast<char16_t>(u'A' + i)), CIM_UINT8, u"C"));
    EXPECT_EQ(c.FindProperty(u"pa"), 2);
    EXPECT_EQ(c.FindProperty(u"p["), 2 + (u'[' - u'A'));
    ClassDef copy = c;  // builds its own
    copy.properties.erase(copy.properties.begin());
    EXPECT_EQ(copy.FindProperty(u"DeviceID"), -1);
    EXPECT_EQ(copy.FindProperty(u"\u00c9lan"), 0);
    EXPECT_EQ(c.FindProperty(u"DeviceID"), 0);
}

}  // namespace
