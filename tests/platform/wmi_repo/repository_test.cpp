// The repository through its calls: namespaces and system classes, classes built over
// their superclasses, the rules for changing and deleting classes, static instances,
// persistence and several processes sharing one machine.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <barrier>
#include <thread>

#include "core/machine.h"
#include "kxplat/machine.h"
#include "kxplat/testing.h"
#include "repo_support.h"
#include "support/temp_machine.h"

namespace {

using namespace kxplat::wmi;
using kxtest::Compile;
using kxtest::MustCompile;
using kxtest::Names;
using kxtest::Paths;
using kxtest::PropertyNames;
using kxtest::Repo;
using kxtest::U8;
using kxtest::ValueOf;
using Strings = std::vector<std::string>;

constexpr std::u16string_view kFans = uR"(
#pragma namespace("\\\\.\\root")
instance of __NAMESPACE { Name = "Test"; };
#pragma namespace("\\\\.\\root\\Test")
[Abstract, Description("hardware"): ToSubclass]
class T_Device {
    [Key] string DeviceID;
    string Caption = "device";
};
class T_Fan : T_Device {
    uint32 Speed;
    string Caption = "fan";
};
instance of T_Fan { DeviceID = "F1"; Speed = 1200; };
instance of T_Fan { DeviceID = "F2"; Speed = 900; };
)";

InstanceData Fan(std::u16string_view id, uint32_t speed)
{
    InstanceData fan = InstanceData::Spawn(Repo().FindClass(u"root\\Test", u"T_Fan"));
    fan.Set(static_cast<size_t>(fan.cls->FindProperty(u"DeviceID")), CimValue::Text(CIM_STRING, std::u16string(id)));
    fan.Set(static_cast<size_t>(fan.cls->FindProperty(u"Speed")), CimValue::Unsigned(CIM_UINT32, speed));
    return fan;
}

uint64_t SpeedOf(std::u16string_view path)
{
    InstanceData out;
    EXPECT_EQ(Repo().GetInstance(u"root\\Test", path, &out), S_OK) << U8(path);
    return ValueOf(out, u"Speed").bits;
}

TEST(Namespaces, RootAndDefaultExistAndNamesKeepTheirSpelling)
{
    kxtest::TempMachine machine;
    EXPECT_EQ(Repo().Namespaces(), (std::vector<std::u16string>{u"root", u"root\\default"}));
    EXPECT_EQ(Repo().CreateNamespace(u"ROOT\\Wmi"), S_OK);
    EXPECT_EQ(Repo().CreateNamespace(u"root\\wmi\\Sub"), S_OK);
    std::u16string spelled;
    ASSERT_TRUE(Repo().FindNamespace(u"root\\WMI\\sub", &spelled));
    EXPECT_EQ(spelled, u"root\\Wmi\\Sub");  // each part as its creator spelled it

    EXPECT_EQ(Repo().CreateNamespace(u"root\\wmi"), WBEM_E_ALREADY_EXISTS);
    EXPECT_EQ(Repo().CreateNamespace(u"root\\none\\x"), WBEM_E_INVALID_NAMESPACE);
    EXPECT_EQ(Repo().CreateNamespace(u"other"), WBEM_E_INVALID_NAMESPACE);
    EXPECT_EQ(Repo().CreateNamespace(u"root\\"), WBEM_E_INVALID_PARAMETER);
    EXPECT_FALSE(Repo().FindNamespace(u"root\\none", &spelled));
}

TEST(Namespaces, EveryNamespaceHasTheSystemClasses)
{
    kxtest::TempMachine machine;
    ASSERT_EQ(Repo().CreateNamespace(u"root\\ZEL"), S_OK);
    for (std::u16string_view ns : {u"root", u"root\\default", u"root\\ZEL"}) {
        ClassPtr provider = Repo().FindClass(ns, u"__win32provider");
        ASSERT_TRUE(provider) << U8(ns);
        EXPECT_EQ(provider->Derivation(), (std::vector<std::u16string>{u"__Provider", u"__SystemClass"}));
        EXPECT_EQ(provider->Keys(), std::vector<int>{0});
        EXPECT_EQ(U8(provider->properties[0].name), "Name");
        for (std::u16string_view p : {u"CLSID", u"HostingModel", u"ClientLoadableCLSID", u"PerUserInitialization"})
            EXPECT_GE(provider->FindProperty(p), 0) << U8(p);

        ClassPtr registration = Repo().FindClass(ns, u"__InstanceProviderRegistration");
        ASSERT_TRUE(registration);
        EXPECT_FALSE(registration->IsAbstract());
        const PropertyDef& ref = registration->properties[registration->Keys().at(0)];
        EXPECT_EQ(ref.type, CIM_REFERENCE);
        EXPECT_EQ(ref.refClass, u"__Provider");
        EXPECT_EQ(ValueOf(InstanceData::Spawn(registration), u"SupportsEnumeration"), CimValue::Boolean(true));
        EXPECT_EQ(ValueOf(InstanceData::Spawn(registration), u"SupportsPut"), CimValue::Boolean(false));
        EXPECT_TRUE(Repo().FindClass(ns, u"__ObjectProviderRegistration")->IsAbstract());
        EXPECT_EQ(Repo().FindClass(ns, u"__NAMESPACE")->Keys(), std::vector<int>{0});
    }
    EXPECT_EQ(Names(Repo().Subclasses(u"root\\ZEL", u"__ProviderRegistration", false)),
              (Strings{"__ObjectProviderRegistration", "__MethodProviderRegistration", "__EventProviderRegistration"}));
    EXPECT_EQ(Names(Repo().Subclasses(u"root\\ZEL", u"", false)), Strings{"__SystemClass"});
    EXPECT_EQ(Repo().DeleteClass(u"root", u"__Win32Provider"), WBEM_E_INVALID_OPERATION);
    ClassDef own;
    own.name = u"__Mine";
    EXPECT_EQ(Repo().PutClass(u"root", own), WBEM_E_INVALID_OPERATION);
}

TEST(Namespaces, ChildrenAreNamespaceInstancesOfTheirParent)
{
    kxtest::TempMachine machine;
    ClassPtr ns = Repo().FindClass(u"root", u"__NAMESPACE");
    InstanceData child = InstanceData::Spawn(ns);
    child.Set(0, CimValue::Text(CIM_STRING, u"ZEL"));
    ASSERT_EQ(Repo().PutInstance(u"root", child), S_OK);
    EXPECT_EQ(Repo().PutInstance(u"root", child), S_OK);  // put again: it stays
    EXPECT_EQ(Repo().PutInstance(u"root", child, WBEM_FLAG_CREATE_ONLY), WBEM_E_ALREADY_EXISTS);
    ASSERT_EQ(Repo().CreateNamespace(u"root\\ZEL\\Deep"), S_OK);
    MustCompile(u"class Kept { [key] uint32 K; }; instance of Kept { K = 1; };", u"root\\ZEL\\Deep");

    EXPECT_EQ(Paths(Repo().Instances(u"root", u"__namespace")),
              (Strings{"__NAMESPACE.Name=\"default\"", "__NAMESPACE.Name=\"ZEL\""}));
    InstanceData got;
    ASSERT_EQ(Repo().GetInstance(u"root", u"__NAMESPACE.Name=\"zel\"", &got), S_OK);
    EXPECT_EQ(ValueOf(got, u"Name").text, u"ZEL");

    // Deleting the instance deletes the namespace with everything in and below it.
    ASSERT_EQ(Repo().DeleteInstance(u"root", u"__NAMESPACE.Name=\"ZEL\""), S_OK);
    EXPECT_EQ(Repo().Namespaces(), (std::vector<std::u16string>{u"root", u"root\\default"}));
    ASSERT_EQ(Repo().CreateNamespace(u"root\\ZEL"), S_OK);
    ASSERT_EQ(Repo().CreateNamespace(u"root\\ZEL\\Deep"), S_OK);
    EXPECT_FALSE(Repo().FindClass(u"root\\ZEL\\Deep", u"Kept"));
    EXPECT_EQ(Repo().DeleteInstance(u"root", u"__NAMESPACE.Name=\"gone\""), WBEM_E_NOT_FOUND);
}

TEST(Classes, PutClassStoresTheOwnPartAndRebuildsItOverTheSuperclass)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    ClassPtr fan = Repo().FindClass(u"root\\Test", u"T_Fan");
    ASSERT_TRUE(fan);
    // A class as a client builds it: derived from the stored one, with a property of its own
    // and an inherited default changed.
    ClassDef quiet = DeriveClass(fan);
    quiet.name = u"T_QuietFan";
    quiet.properties[quiet.FindProperty(u"Speed")].defaultValue = CimValue::Unsigned(CIM_UINT32, 300);
    PropertyDef level;
    level.name = u"NoiseLevel";
    level.type = CIM_UINT8;
    quiet.properties.push_back(level);
    ASSERT_EQ(Repo().PutClass(u"root\\Test", quiet), S_OK);

    ClassPtr stored = Repo().FindClass(u"root\\Test", u"t_quietfan");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->superclass, fan);
    EXPECT_EQ(PropertyNames(*stored), (Strings{"DeviceID", "Caption", "Speed", "NoiseLevel"}));
    EXPECT_EQ(stored->properties[2].defaultValue, CimValue::Unsigned(CIM_UINT32, 300));
    EXPECT_EQ(stored->properties[2].originClass, u"T_Fan");
    EXPECT_EQ(stored->properties[3].originClass, u"T_QuietFan");
    EXPECT_EQ(stored->properties[1].defaultValue, CimValue::Text(CIM_STRING, u"fan"));
    EXPECT_EQ(stored->Keys(), std::vector<int>{0});
    const Qualifier* description = FindQualifier(stored->qualifiers, u"Description");
    ASSERT_TRUE(description);
    EXPECT_EQ(description->flavor & WBEM_FLAVOR_MASK_ORIGIN, WBEM_FLAVOR_ORIGIN_PROPAGATED);
    EXPECT_FALSE(stored->IsAbstract());  // Abstract stays with the class that says it

    EXPECT_EQ(Names(Repo().Subclasses(u"root\\Test", u"T_Device", true)), (Strings{"T_Fan", "T_QuietFan"}));
    EXPECT_EQ(Names(Repo().Subclasses(u"root\\Test", u"T_Device", false)), Strings{"T_Fan"});
    EXPECT_TRUE(Repo().Subclasses(u"root\\Test", u"T_None", true).empty());
}

TEST(Classes, PutClassRefusals)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    ClassPtr fan = Repo().FindClass(u"root\\Test", u"T_Fan");
    ASSERT_TRUE(fan);

    ClassDef orphan;
    orphan.name = u"T_Orphan";
    orphan.superclass = std::make_shared<ClassDef>(ClassDef{u"T_Unknown", nullptr, {}, {}, {}});
    EXPECT_EQ(Repo().PutClass(u"root\\Test", orphan), WBEM_E_INVALID_SUPERCLASS);
    EXPECT_EQ(Repo().PutClass(u"root\\None", orphan), WBEM_E_INVALID_NAMESPACE);

    ClassDef retyped = DeriveClass(fan);
    retyped.name = u"T_Retyped";
    retyped.properties[retyped.FindProperty(u"Speed")].type = CIM_STRING;
    EXPECT_EQ(Repo().PutClass(u"root\\Test", retyped), WBEM_E_TYPE_MISMATCH);

    ClassDef newKey = DeriveClass(fan);
    newKey.name = u"T_NewKey";
    newKey.properties[newKey.FindProperty(u"Speed")].qualifiers.push_back(Qualifier{u"key", CimValue::Boolean(true)});
    EXPECT_EQ(Repo().PutClass(u"root\\Test", newKey), WBEM_E_CANNOT_CHANGE_KEY_INHERITANCE);

    ClassDef arrayKey;
    arrayKey.name = u"T_ArrayKey";
    PropertyDef ids;
    ids.name = u"Ids";
    ids.type = CIM_UINT32 | CIM_FLAG_ARRAY;
    ids.qualifiers.push_back(Qualifier{u"key", CimValue::Boolean(true)});
    arrayKey.properties.push_back(ids);
    EXPECT_EQ(Repo().PutClass(u"root\\Test", arrayKey), WBEM_E_CANNOT_BE_KEY);

    ClassDef again = *fan;
    EXPECT_EQ(Repo().PutClass(u"root\\Test", again, WBEM_FLAG_CREATE_ONLY), WBEM_E_ALREADY_EXISTS);
    again.name = u"T_New";
    EXPECT_EQ(Repo().PutClass(u"root\\Test", again, WBEM_FLAG_UPDATE_ONLY), WBEM_E_NOT_FOUND);
    EXPECT_EQ(Names(Repo().Subclasses(u"root\\Test", u"T_Device", true)), Strings{"T_Fan"});
}

// Changing a class that has subclasses or instances, by the mode of the change.
TEST(Classes, ChangeRules)
{
    struct Case {
        const char* what;
        bool addProperty;  // otherwise only a qualifier changes
        bool withInstances;
        LONG flags;
        HRESULT expected;
    };
    const Case cases[] = {
        {"qualifier only, with instances", false, true, 0, S_OK},
        {"new property, subclass only", true, false, 0, WBEM_E_CLASS_HAS_CHILDREN},
        {"new property, subclass only, safe", true, false, kUpdateSafeMode, S_OK},
        {"new property, instances, safe", true, true, kUpdateSafeMode, WBEM_E_CLASS_HAS_INSTANCES},
        {"new property, instances, force", true, true, kUpdateForceMode, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::TempMachine machine;
        MustCompile(u"class T_Base { [key] uint32 K; }; class T_Sub : T_Base { string S; };", u"root");
        if (c.withInstances)
            MustCompile(u"instance of T_Sub { K = 1; S = \"one\"; };", u"root");
        ClassDef base = *Repo().FindClass(u"root", u"T_Base");
        base.qualifiers.push_back(Qualifier{u"Description", CimValue::Text(CIM_STRING, u"changed"),
                                            WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS});
        if (c.addProperty) {
            PropertyDef extra;
            extra.name = u"Extra";
            extra.type = CIM_SINT32;
            base.properties.push_back(extra);
        }
        ASSERT_EQ(Repo().PutClass(u"root", base, c.flags), c.expected);

        ClassPtr sub = Repo().FindClass(u"root", u"T_Sub");
        ASSERT_TRUE(sub);
        std::vector<InstanceData> subs = Repo().Instances(u"root", u"T_Sub");
        if (FAILED(c.expected)) {  // nothing changed
            EXPECT_EQ(PropertyNames(*sub), (Strings{"K", "S"}));
            EXPECT_FALSE(FindQualifier(sub->qualifiers, u"Description"));
            EXPECT_EQ(subs.size(), c.withInstances ? 1u : 0u);
            continue;
        }
        // The subclass is rebuilt over the change; instances stay when they still fit.
        EXPECT_EQ(sub->superclass, Repo().FindClass(u"root", u"T_Base"));
        EXPECT_TRUE(FindQualifier(sub->qualifiers, u"Description"));
        EXPECT_EQ(PropertyNames(*sub), c.addProperty ? (Strings{"K", "Extra", "S"}) : (Strings{"K", "S"}));
        EXPECT_EQ(subs.size(), c.withInstances && !c.addProperty ? 1u : 0u);
        for (const InstanceData& i : subs) {
            EXPECT_EQ(i.cls, sub);
            EXPECT_EQ(ValueOf(i, u"S").text, u"one");
        }
    }
}

TEST(Classes, DeleteClassTakesSubclassesAndInstances)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    MustCompile(u"class T_Other { [key] uint32 K; }; instance of T_Other { K = 7; };", u"root\\Test");
    ASSERT_EQ(Repo().DeleteClass(u"root\\Test", u"t_device"), S_OK);
    EXPECT_FALSE(Repo().FindClass(u"root\\Test", u"T_Device"));
    EXPECT_FALSE(Repo().FindClass(u"root\\Test", u"T_Fan"));
    EXPECT_EQ(Paths(Repo().Instances(u"root\\Test", u"T_Other")), Strings{"T_Other.K=7"});
    EXPECT_EQ(Repo().DeleteClass(u"root\\Test", u"T_Fan"), WBEM_E_NOT_FOUND);

    // The same names again start empty.
    MustCompile(u"class T_Device { [key] string DeviceID; }; class T_Fan : T_Device { uint32 Speed; };", u"root\\Test");
    EXPECT_TRUE(Repo().Instances(u"root\\Test", u"T_Fan").empty());
    InstanceData none;
    EXPECT_EQ(Repo().GetInstance(u"root\\Test", u"T_Fan.DeviceID=\"F1\"", &none), WBEM_E_NOT_FOUND);
}

TEST(Instances, PutReplacesByKeyAndKeepsOrder)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    EXPECT_EQ(Paths(Repo().Instances(u"root\\Test", u"T_Fan")),
              (Strings{"T_Fan.DeviceID=\"F1\"", "T_Fan.DeviceID=\"F2\""}));
    ASSERT_EQ(Repo().PutInstance(u"root\\Test", Fan(u"F1", 1500)), S_OK);
    ASSERT_EQ(Repo().PutInstance(u"root\\Test", Fan(u"F3", 100)), S_OK);
    EXPECT_EQ(Paths(Repo().Instances(u"root\\Test", u"T_Fan")),
              (Strings{"T_Fan.DeviceID=\"F1\"", "T_Fan.DeviceID=\"F2\"", "T_Fan.DeviceID=\"F3\""}));
    EXPECT_EQ(SpeedOf(u"T_Fan.DeviceID=\"F1\""), 1500u);
    EXPECT_EQ(SpeedOf(u"t_fan.deviceid=\"f1\""), 1500u);  // names and string keys ignore case
    EXPECT_TRUE(Repo().Instances(u"root\\Test", u"T_Device").empty());  // exactly that class

    EXPECT_EQ(Repo().PutInstance(u"root\\Test", Fan(u"F9", 1), WBEM_FLAG_UPDATE_ONLY), WBEM_E_NOT_FOUND);
    EXPECT_EQ(Repo().PutInstance(u"root\\Test", Fan(u"F1", 1), WBEM_FLAG_CREATE_ONLY), WBEM_E_ALREADY_EXISTS);
    EXPECT_EQ(Repo().PutInstance(u"root\\Test", Fan(u"F1", 1), WBEM_FLAG_UPDATE_ONLY), S_OK);
    EXPECT_EQ(SpeedOf(u"T_Fan.DeviceID=\"F1\""), 1u);

    ASSERT_EQ(Repo().DeleteInstance(u"root\\Test", u"T_Fan.DeviceID=\"F2\""), S_OK);
    EXPECT_EQ(Repo().DeleteInstance(u"root\\Test", u"T_Fan.DeviceID=\"F2\""), WBEM_E_NOT_FOUND);
    EXPECT_EQ(Paths(Repo().Instances(u"root\\Test", u"T_Fan")), (Strings{"T_Fan.DeviceID=\"F1\"", "T_Fan.DeviceID=\"F3\""}));
    EXPECT_EQ(SpeedOf(u"T_Fan.DeviceID=\"F3\""), 100u);
    ASSERT_EQ(Repo().DeleteInstancesOf(u"root\\Test", u"T_Fan"), S_OK);
    EXPECT_TRUE(Repo().Instances(u"root\\Test", u"T_Fan").empty());
}

TEST(Instances, Refusals)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    MustCompile(u"class T_Strict { [key] uint32 K; [not_null] string Must; };", u"root\\Test");
    InstanceData data;

    InstanceData noKey = Fan(u"", 5);
    noKey.Set(static_cast<size_t>(noKey.cls->FindProperty(u"DeviceID")), CimValue::Null(CIM_STRING));
    EXPECT_EQ(Repo().PutInstance(u"root\\Test", noKey), WBEM_E_ILLEGAL_NULL);

    InstanceData strict = InstanceData::Spawn(Repo().FindClass(u"root\\Test", u"T_Strict"));
    strict.Set(0, CimValue::Unsigned(CIM_UINT32, 1));
    EXPECT_EQ(Repo().PutInstance(u"root\\Test", strict), WBEM_E_ILLEGAL_NULL);

    InstanceData wrongType = Fan(u"F5", 5);
    wrongType.Set(static_cast<size_t>(wrongType.cls->FindProperty(u"Speed")), CimValue::Text(CIM_STRING, u"fast"));
    EXPECT_EQ(Repo().PutInstance(u"root\\Test", wrongType), WBEM_E_TYPE_MISMATCH);

    EXPECT_EQ(Repo().PutInstance(u"root\\Test", InstanceData::Spawn(Repo().FindClass(u"root\\Test", u"T_Device"))),
              WBEM_E_INVALID_OPERATION);  // abstract
    EXPECT_EQ(Repo().PutInstance(u"root", Fan(u"F5", 5)), WBEM_E_INVALID_CLASS);
    EXPECT_EQ(Repo().PutInstance(u"root\\None", Fan(u"F5", 5)), WBEM_E_INVALID_NAMESPACE);
    EXPECT_EQ(Repo().GetInstance(u"root\\Test", u"T_None.K=1", &data), WBEM_E_INVALID_CLASS);
    EXPECT_EQ(Repo().GetInstance(u"root\\None", u"T_Fan.DeviceID=\"F1\"", &data), WBEM_E_INVALID_NAMESPACE);
    EXPECT_EQ(Paths(Repo().Instances(u"root\\Test", u"T_Fan")), (Strings{"T_Fan.DeviceID=\"F1\"", "T_Fan.DeviceID=\"F2\""}));
}

TEST(Instances, AnInstanceOfAnEarlierBuildOfItsClassIsStoredByPropertyName)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    InstanceData old = Fan(u"F7", 700);
    MustCompile(u"[Description(\"new words\")] class T_Fan : T_Device { uint32 Speed; string Caption = \"fan\"; };",
                u"root\\Test");
    ASSERT_NE(old.cls, Repo().FindClass(u"root\\Test", u"T_Fan"));
    ASSERT_EQ(Repo().PutInstance(u"root\\Test", old), S_OK);
    InstanceData got;
    ASSERT_EQ(Repo().GetInstance(u"root\\Test", u"T_Fan.DeviceID=\"F7\"", &got), S_OK);
    EXPECT_EQ(got.cls, Repo().FindClass(u"root\\Test", u"T_Fan"));
    EXPECT_EQ(ValueOf(got, u"Speed").bits, 700u);
}

TEST(Persistence, EverythingSurvivesReopeningTheMachine)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    ASSERT_EQ(Repo().CreateNamespace(u"root\\Test\\Empty"), S_OK);
    ClassPtr before = Repo().FindClass(u"root\\Test", u"T_Fan");
    kxplat::CloseMachine();
    EXPECT_FALSE(Repo().FindClass(u"root\\Test", u"T_Fan"));
    EXPECT_EQ(Repo().CreateNamespace(u"root\\x"), WBEM_E_CRITICAL_ERROR);  // no machine
    ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);

    ClassPtr after = Repo().FindClass(u"root\\Test", u"T_Fan");
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(PropertyNames(*after), PropertyNames(*before));
    EXPECT_EQ(after->properties[1].defaultValue, CimValue::Text(CIM_STRING, u"fan"));
    EXPECT_EQ(after->superclass->qualifiers.size(), before->superclass->qualifiers.size());
    EXPECT_EQ(Paths(Repo().Instances(u"root\\Test", u"T_Fan")), (Strings{"T_Fan.DeviceID=\"F1\"", "T_Fan.DeviceID=\"F2\""}));
    EXPECT_EQ(SpeedOf(u"T_Fan.DeviceID=\"F2\""), 900u);
    EXPECT_TRUE(Repo().FindNamespace(u"root\\test\\empty", nullptr));
}

int ExitCode(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Processes, ACommitOfAnotherProcessIsSeenAndOnlyWhatChangedIsRead)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    ASSERT_EQ(Repo().CreateNamespace(u"root\\Quiet"), S_OK);
    MustCompile(u"class T_Still { [key] uint32 K; };", u"root\\Quiet");
    ClassPtr fan = Repo().FindClass(u"root\\Test", u"T_Fan");
    ClassPtr still = Repo().FindClass(u"root\\Quiet", u"T_Still");
    EXPECT_EQ(Repo().FindClass(u"root\\Test", u"T_Fan"), fan);  // nothing changed: the same build

    pid_t child = fork();
    if (child == 0) {
        // The child has a connection of its own; it sees the parent's state and changes it.
        bool ok = Repo().Instances(u"root\\Test", u"T_Fan").size() == 2 &&
                  Compile(u"instance of T_Fan { DeviceID = \"F3\"; Speed = 1; };"
                          u"class T_Pump : T_Device { uint32 Flow; };",
                          nullptr, u"root\\Test") == S_OK;
        _exit(ok ? 0 : 1);
    }
    ASSERT_EQ(ExitCode(child), 0);

    EXPECT_EQ(Paths(Repo().Instances(u"root\\Test", u"T_Fan")),
              (Strings{"T_Fan.DeviceID=\"F1\"", "T_Fan.DeviceID=\"F2\"", "T_Fan.DeviceID=\"F3\""}));
    EXPECT_TRUE(Repo().FindClass(u"root\\Test", u"T_Pump"));
    EXPECT_NE(Repo().FindClass(u"root\\Test", u"T_Fan"), fan);    // its namespace was read again
    EXPECT_EQ(Repo().FindClass(u"root\\Quiet", u"T_Still"), still);  // the other was kept

    // And the parent's own changes still commit over the child's.
    ASSERT_EQ(Repo().DeleteInstance(u"root\\Test", u"T_Fan.DeviceID=\"F3\""), S_OK);
    child = fork();
    if (child == 0)
        _exit(Repo().Instances(u"root\\Test", u"T_Fan").size() == 2 ? 0 : 1);
    EXPECT_EQ(ExitCode(child), 0);
}

// Runs `sql` on the machine's repository file, as damage from outside would.
void Tamper(const kxtest::TempMachine& machine, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((machine.Folder() / "repository.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

constexpr std::u16string_view kChain = uR"(
#pragma namespace("\\\\.\\root\\Test")
class T_Base { [key] uint32 K; };
class T_Mid : T_Base { uint32 M; };
class T_Leaf : T_Mid { uint32 L; };
class T_Other : T_Base { uint32 O; };
class T_Alone { [key] string Name; };
instance of T_Leaf { K = 1; L = 2; };
instance of T_Other { K = 3; O = 4; };
)";

// A process that reads a namespace again builds only what it is asked for, and what it builds
// is what a whole load would give: a class whose row is damaged is not there, nor are the
// classes built on it or their instances, however the question is put.
TEST(Loading, ADamagedClassRowIsPassedOverWithEverythingBuiltOnIt)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    MustCompile(kChain);
    kxplat::CloseMachine();
    // T_Mid's name still reads but the rest of it is cut off; T_Alone's row does not read at all.
    Tamper(machine, "UPDATE class SET def = substr(def, 1, 40) WHERE fold = CAST(x'54005F004D0049004400' AS BLOB);"
                    "UPDATE class SET def = x'07' WHERE fold = CAST(x'54005F0041004C004F004E004500' AS BLOB);");
    ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);

    EXPECT_EQ(Names(Repo().Subclasses(u"root\\Test", u"T_Base", true)), (Strings{"T_Other"}));
    EXPECT_FALSE(Repo().FindClass(u"root\\Test", u"T_Leaf"));
    EXPECT_FALSE(Repo().FindClass(u"root\\Test", u"T_Mid"));
    EXPECT_FALSE(Repo().FindClass(u"root\\Test", u"T_Alone"));
    EXPECT_TRUE(Repo().Instances(u"root\\Test", u"T_Leaf").empty());
    InstanceData data;
    EXPECT_EQ(Repo().GetInstance(u"root\\Test", u"T_Leaf.K=1", &data), WBEM_E_INVALID_CLASS);
    EXPECT_EQ(Paths(Repo().Instances(u"root\\Test", u"T_Other")), (Strings{"T_Other.K=3"}));
    std::vector<std::string> all = Names(Repo().Subclasses(u"root\\Test", u"", true));
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(Strings(all.end() - 4, all.end()), (Strings{"T_Device", "T_Fan", "T_Base", "T_Other"}));
    EXPECT_EQ(Names(Repo().Subclasses(u"root\\Test", u"", false)), (Strings{"__SystemClass", "T_Device", "T_Base"}));

    // A change in the namespace works from the same view: deleting the root takes what is there.
    ASSERT_EQ(Repo().DeleteClass(u"root\\Test", u"T_Base"), S_OK);
    EXPECT_FALSE(Repo().FindClass(u"root\\Test", u"T_Other"));
    EXPECT_TRUE(Repo().FindClass(u"root\\Test", u"T_Fan"));
}

// A class this process has not built yet is built from the state its namespace was read in:
// once another process commits a change, the next read reads the namespace again.
TEST(Loading, AClassFirstAskedAfterAnotherProcessCommitsIsTheCommittedOne)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    MustCompile(kChain);
    kxplat::CloseMachine();
    ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
    ClassPtr fan = Repo().FindClass(u"root\\Test", u"T_Fan");  // reads the namespace, builds T_Fan only
    ASSERT_TRUE(fan);

    pid_t child = fork();
    if (child == 0) {
        bool ok = Compile(u"class T_Other : T_Base { uint32 O = 9; };"
                          u"instance of T_Other { K = 5; };",
                          nullptr, u"root\\Test") == S_OK;
        _exit(ok ? 0 : 1);
    }
    ASSERT_EQ(ExitCode(child), 0);

    ClassPtr other = Repo().FindClass(u"root\\Test", u"T_Other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->properties[1].defaultValue, CimValue::Unsigned(CIM_UINT32, 9));
    std::vector<InstanceData> others = Repo().Instances(u"root\\Test", u"T_Other");
    EXPECT_EQ(Paths(others), (Strings{"T_Other.K=3", "T_Other.K=5"}));
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[1].cls, other);
    EXPECT_EQ(ValueOf(others[1], u"O").bits, 9u);
    EXPECT_NE(Repo().FindClass(u"root\\Test", u"T_Fan"), fan);
}

// The instances whose path holds a text are those of the whole list that do, in its order,
// whether the class's instances are read yet or not, in a transaction's view too; a row that
// does not decode is left out as the whole list leaves it out.
TEST(Loading, InstancesWithPathAreThoseOfTheWholeListThatHoldTheText)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    MustCompile(u"instance of T_Fan { DeviceID = \"f12\"; Speed = 7; };"
                u"instance of T_Fan { DeviceID = \"F3\"; Speed = 5; };",
                u"root\\Test");
    kxplat::CloseMachine();
    Tamper(machine, "UPDATE instance SET data = x'07' WHERE path = CAST(x'"
                    "54005F00460041004E002E00440045005600490043004500490044003D002200460033002200' AS BLOB);");
    ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);

    const struct {
        std::u16string_view cls, text;
        Strings paths;
    } cases[] = {
        {u"T_Fan", u"f1", {"T_Fan.DeviceID=\"F1\"", "T_Fan.DeviceID=\"f12\""}},  // ignoring case
        {u"T_Fan", u"ID=\"F2", {"T_Fan.DeviceID=\"F2\""}},
        {u"T_Fan", u"F3", {}},  // its row does not decode
        {u"T_Fan", u"t_fan.", {"T_Fan.DeviceID=\"F1\"", "T_Fan.DeviceID=\"F2\"", "T_Fan.DeviceID=\"f12\""}},
        {u"T_Fan", u"\u3100", {}},  // its bytes are in "F1" only across a character boundary
        {u"T_Device", u"F1", {}},    // exactly that class
        {u"T_None", u"F1", {}},
    };
    auto check = [&](Repository& repo, const char* when) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(when) + ": " + U8(c.text));
            EXPECT_EQ(Paths(repo.InstancesWithPath(u"root\\Test", c.cls, c.text)), c.paths);
        }
        EXPECT_EQ(Paths(repo.InstancesWithPath(u"root", u"__NAMESPACE", u"name=\"test")), (Strings{"__NAMESPACE.Name=\"Test\""}));
    };
    check(Repo(), "not read");
    ASSERT_EQ(Repo().Instances(u"root\\Test", u"T_Fan").size(), 3u);
    check(Repo(), "read");
    EXPECT_EQ(Repo().Transact([&](Repository& txn) {
        check(txn, "in a transaction");
        return S_OK;
    }),
              S_OK);
}

// Threads that ask a namespace read again for the same classes at once get one build of each
// (the race is for ThreadSanitizer to judge).
TEST(Loading, ThreadsShareTheFirstBuildOfAClass)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    MustCompile(kChain);
    kxplat::CloseMachine();
    ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
    ASSERT_TRUE(Repo().FindClass(u"root\\Test", u"T_Device"));  // the namespace is read, nothing below built

    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<ClassPtr> leaves(kThreads), fans(kThreads);
    std::vector<size_t> subclasses(kThreads), instances(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            if (t % 2) {
                leaves[t] = Repo().FindClass(u"root\\Test", u"T_Leaf");
                EXPECT_EQ(Repo().InstancesWithPath(u"root\\Test", u"T_Fan", u"F2").size(), 1u);
                instances[t] = Repo().Instances(u"root\\Test", u"T_Fan").size();
            } else {
                instances[t] = Repo().Instances(u"root\\Test", u"T_Fan").size();
                subclasses[t] = Repo().Subclasses(u"root\\Test", u"T_Base", true).size();
                leaves[t] = Repo().FindClass(u"root\\Test", u"T_Leaf");
            }
            fans[t] = Repo().Instances(u"root\\Test", u"T_Fan").front().cls;
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(leaves[t]);
        EXPECT_EQ(leaves[t], leaves[0]);
        EXPECT_EQ(fans[t], Repo().FindClass(u"root\\Test", u"T_Fan"));
        EXPECT_EQ(instances[t], 2u);
        if (t % 2 == 0) {
            EXPECT_EQ(subclasses[t], 3u);
        }
    }
}

TEST(Threads, ReadersWorkBesideAWriter)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done) {
            // Every snapshot is whole: the two first fans, then those the writer added in order.
            std::vector<InstanceData> fans = Repo().Instances(u"root\\Test", u"T_Fan");
            for (size_t i = 2; i < fans.size(); ++i)
                if (ValueOf(fans[i], u"Speed").bits != i)
                    ++bad;
            if (!Repo().FindClass(u"root\\Test", u"T_Fan"))
                ++bad;
        }
    });
    for (uint32_t i = 2; i < 60; ++i)
        ASSERT_EQ(Repo().PutInstance(u"root\\Test", Fan(kxplat::FromUtf8("N" + std::to_string(i)), i)), S_OK);
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(Repo().Instances(u"root\\Test", u"T_Fan").size(), 60u);
}

TEST(Faults, AFailedChangeLeavesEverythingAsItWas)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    kxplat::testing::FailCall("Repository::PutInstance", static_cast<DWORD>(WBEM_E_FAILED));
    EXPECT_EQ(Repo().PutInstance(u"root\\Test", Fan(u"F9", 9)), WBEM_E_FAILED);
    kxplat::testing::FailCall("Repository::CompileMof", ERROR_DISK_FULL);
    EXPECT_EQ(Compile(u"instance of T_Fan { DeviceID = \"F9\"; };", nullptr, u"root\\Test"), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    kxplat::testing::FailCall("Repository::GetInstance", static_cast<DWORD>(WBEM_E_OUT_OF_MEMORY));
    InstanceData data;
    EXPECT_EQ(Repo().GetInstance(u"root\\Test", u"T_Fan.DeviceID=\"F1\"", &data), WBEM_E_OUT_OF_MEMORY);
    EXPECT_EQ(Paths(Repo().Instances(u"root\\Test", u"T_Fan")), (Strings{"T_Fan.DeviceID=\"F1\"", "T_Fan.DeviceID=\"F2\""}));
}

// The picture that the first reader of a state leaves serves the processes after it only for
// that state of that store file: one changed from outside the platform (with the machine
// closed), or a picture damaged, is read from the database again.
TEST(Pictures, AStoreChangedFromOutsideOrADamagedPictureIsReadFromTheDatabase)
{
    kxtest::TempMachine machine;
    MustCompile(kFans);
    const std::filesystem::path picture = kxplat::detail::CurrentMachine()->VolatileDir() / "repository.image";
    auto reopenAndTakePicture = [&] {
        kxplat::CloseMachine();
        ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
        std::filesystem::remove(picture);
        pid_t child = fork();
        if (child == 0)
            _exit(Repo().Instances(u"root\\Test", u"T_Fan").size() == 2 ? 0 : 1);
        ASSERT_EQ(ExitCode(child), 0);
        ASSERT_TRUE(std::filesystem::exists(picture));
    };
    const Strings both{"T_Fan.DeviceID=\"F1\"", "T_Fan.DeviceID=\"F2\""};

    reopenAndTakePicture();
    EXPECT_EQ(Paths(Repo().Instances(u"root\\Test", u"T_Fan")), both);  // from the picture
    kxplat::CloseMachine();
    Tamper(machine, "DELETE FROM instance WHERE path = CAST(x'"
                    "54005F00460041004E002E00440045005600490043004500490044003D002200460032002200' AS BLOB);");
    ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
    EXPECT_EQ(Paths(Repo().Instances(u"root\\Test", u"T_Fan")), (Strings{"T_Fan.DeviceID=\"F1\""}));

    ASSERT_EQ(Repo().PutInstance(u"root\\Test", Fan(u"F2", 900), WBEM_FLAG_CREATE_ONLY), S_OK);
    const struct {
        const char* damage;
        std::function<void()> apply;
    } damages[] = {
        {"cut short", [&] { std::filesystem::resize_file(picture, std::filesystem::file_size(picture) - 1); }},
        {"its last bytes changed", [&] {
             std::fstream f(picture, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(-8, std::ios::end);
             f.write("\xff\xff\xff\x7f\x01\x00\x00\x00", 8);
         }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.damage);
        reopenAndTakePicture();
        d.apply();
        kxplat::CloseMachine();
        ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
        EXPECT_EQ(Paths(Repo().Instances(u"root\\Test", u"T_Fan")), both);
        EXPECT_EQ(SpeedOf(u"T_Fan.DeviceID=\"F2\""), 900u);
    }
}

}  // namespace
