#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kxplat/errhandlingapi.h"
#include "kxplat/handleapi.h"
#include "kxplat/sddl.h"
#include "kxplat/synchapi.h"
#include "kxplat/testing.h"
#include "kxplat/winbase.h"
#include "kxplat/winerror.h"
#include "support/temp_machine.h"

namespace {

constexpr DWORD E(long e)
{
    return static_cast<DWORD>(e);
}

// Reads the binary descriptor back into a compact text, checking every length on the way.
class Decoder {
public:
    Decoder(const BYTE* sd, ULONG size) : sd_(sd), size_(size) {}

    std::string Describe()
    {
        SECURITY_DESCRIPTOR_RELATIVE h;
        if (size_ < sizeof h)
            return "short";
        std::memcpy(&h, sd_, sizeof h);
        std::string out = Hex("rev", h.Revision) + Hex(" ctl", h.Control);
        if (h.Owner)
            out += " O:" + Sid(h.Owner);
        if (h.Group)
            out += " G:" + Sid(h.Group);
        if (h.Sacl)
            out += " S:" + Acl(h.Sacl);
        if (h.Dacl)
            out += " D:" + Acl(h.Dacl);
        return ok_ ? out : "malformed";
    }

private:
    static std::string Hex(const char* name, unsigned long v)
    {
        char b[40];
        snprintf(b, sizeof b, "%s=0x%lx", name, v);
        return b;
    }
    bool Fits(size_t at, size_t n)
    {
        if (at + n > size_)
            ok_ = false;
        return ok_;
    }
    std::string Sid(size_t at, size_t* length = nullptr)
    {
        if (!Fits(at, 8))
            return "";
        const BYTE* p = sd_ + at;
        size_t n = 8 + 4 * p[1];
        if (!Fits(at, n) || p[0] != SID_REVISION)
            return "";
        uint64_t authority = 0;
        for (int k = 2; k < 8; ++k)
            authority = authority << 8 | p[k];
        std::string s = "S-1-" + std::to_string(authority);
        for (int k = 0; k < p[1]; ++k) {
            DWORD sub;
            std::memcpy(&sub, p + 8 + 4 * k, 4);
            s += "-" + std::to_string(sub);
        }
        if (length)
            *length = n;
        return s;
    }
    std::string Acl(size_t at)
    {
        ACL acl;
        if (!Fits(at, sizeof acl))
            return "";
        std::memcpy(&acl, sd_ + at, sizeof acl);
        if (!Fits(at, acl.AclSize))
            return "";
        std::string s = "rev" + std::to_string(acl.AclRevision);
        size_t p = at + sizeof acl;
        for (int i = 0; i < acl.AceCount; ++i) {
            ACE_HEADER ace;
            if (!Fits(p, sizeof ace))
                return "";
            std::memcpy(&ace, sd_ + p, sizeof ace);
            DWORD mask;
            std::memcpy(&mask, sd_ + p + 4, 4);
            size_t q = p + 8;
            s += "(" + std::to_string(ace.AceType) + "," + Hex("f", ace.AceFlags) + "," + Hex("m", mask);
            if (ace.AceType >= ACCESS_ALLOWED_OBJECT_ACE_TYPE && ace.AceType <= SYSTEM_ALARM_OBJECT_ACE_TYPE) {
                DWORD present;
                std::memcpy(&present, sd_ + q, 4);
                s += Hex(",g", present);
                q += 4 + 16 * ((present & 1) + ((present >> 1) & 1));
            }
            size_t sidLength = 0;
            s += "," + Sid(q, &sidLength) + ")";
            if (q + sidLength != p + ace.AceSize)
                ok_ = false;
            p += ace.AceSize;
        }
        if (p != at + acl.AclSize)
            ok_ = false;
        return s;
    }

    const BYTE* sd_;
    ULONG size_;
    bool ok_ = true;
};

std::string Convert(const char16_t* text, DWORD* error = nullptr)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    SetLastError(0);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, &size)) {
        if (error)
            *error = GetLastError();
        return "failed";
    }
    std::string described = Decoder(static_cast<const BYTE*>(sd), size).Describe();
    if (LocalSize(sd) != size || LocalFree(sd) != nullptr)
        return "bad block";
    return described;
}

TEST(Sddl, TheLogMutexDescriptorDeniesGuestsAndAllowsTheServiceAccounts)
{
    EXPECT_EQ(Convert(u"D:(D;OICI;GA;;;BG)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;NS)"),
              "rev=0x1 ctl=0x8004 D:rev2"
              "(1,f=0x3,m=0x10000000,S-1-5-32-546)(0,f=0x3,m=0x10000000,S-1-5-18)"
              "(0,f=0x3,m=0x10000000,S-1-5-32-544)(0,f=0x3,m=0x10000000,S-1-5-20)");
}

TEST(Sddl, ComponentsAceFieldsAndTrusteesParse)
{
    struct Case {
        const char16_t* text;
        const char* binary;
    } cases[] = {
        {u"", "rev=0x1 ctl=0x8000"},
        {u"O:BAG:SYD:PAI(A;;FA;;;WD)", "rev=0x1 ctl=0x9404 O:S-1-5-32-544 G:S-1-5-18 D:rev2(0,f=0x0,m=0x1f01ff,S-1-1-0)"},
        {u"O:S-1-5-21-10-20-30-500D:(A;CIIOID;0x1F0001;;;S-1-5-21-10-20-30-513)",
         "rev=0x1 ctl=0x8004 O:S-1-5-21-10-20-30-500 D:rev2(0,f=0x1a,m=0x1f0001,S-1-5-21-10-20-30-513)"},
        {u"D:(A;NP;RPWPCCDCLCSWRCWDWOSD;;;AU)(A;;KR;;;IU)",
         "rev=0x1 ctl=0x8004 D:rev2(0,f=0x4,m=0xf003f,S-1-5-11)(0,f=0x0,m=0x20019,S-1-5-4)"},
        {u"D:(OA;;RP;01234567-89ab-cdef-0123-456789abcdef;;AU)",
         "rev=0x1 ctl=0x8004 D:rev4(5,f=0x0,m=0x10,g=0x1,S-1-5-11)"},
        {u"D:(OA;;RP;;;AU)", "rev=0x1 ctl=0x8004 D:rev2(0,f=0x0,m=0x10,S-1-5-11)"},
        {u"D:NO_ACCESS_CONTROL", "rev=0x1 ctl=0x8004"},
        {u"S:(AU;SAFA;FA;;;WD)D:(A;;GR;;;LS)",
         "rev=0x1 ctl=0x8014 S:rev2(2,f=0xc0,m=0x1f01ff,S-1-1-0) D:rev2(0,f=0x0,m=0x80000000,S-1-5-19)"},
        {u"D:(A;;GA;;;S-1-0x10-5)", "rev=0x1 ctl=0x8004 D:rev2(0,f=0x0,m=0x10000000,S-1-16-5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(Convert(c.text), c.binary);
    }
}

TEST(Sddl, BadTextIsRefused)
{
    struct Case {
        const char16_t* text;
        DWORD error;
    } cases[] = {
        {u"D:(A;;GA;;;XX)", E(ERROR_INVALID_PARAMETER)},
        {u"D:(A;;GA;;;DA)", E(ERROR_NONE_MAPPED)},
        {u"D:(Z;;GA;;;SY)", E(ERROR_INVALID_PARAMETER)},
        {u"D:(A;QQ;GA;;;SY)", E(ERROR_INVALID_PARAMETER)},
        {u"D:(A;O;GA;;;SY)", E(ERROR_INVALID_PARAMETER)},
        {u"D:(A;;ZZ;;;SY)", E(ERROR_INVALID_PARAMETER)},
        {u"D:(A;;0xZ;;;SY)", E(ERROR_INVALID_PARAMETER)},
        {u"D:(A;;0x100000000;;;SY)", E(ERROR_INVALID_PARAMETER)},
        {u"D:(A;;GA;;SY)", E(ERROR_INVALID_PARAMETER)},
        {u"D:(A;;GA;;;SY;x)", E(ERROR_INVALID_PARAMETER)},
        {u"D:(A;;GA;;;SY", E(ERROR_INVALID_PARAMETER)},
        {u"D:(A;;GA;;;SY)x", E(ERROR_INVALID_PARAMETER)},
        {u"X:(A;;GA;;;SY)", E(ERROR_INVALID_PARAMETER)},
        {u"D:(A;;GA;;;SY)D:(A;;GA;;;SY)", E(ERROR_INVALID_PARAMETER)},
        {u"D:(A;;GA;01234567-89ab-cdef-0123-456789abcdef;;SY)", E(ERROR_INVALID_PARAMETER)},
        {u"D:(OA;;GA;0123456789ab-cdef-0123-456789abcdef;;SY)", E(ERROR_INVALID_PARAMETER)},
        {u"D:NO_ACCESS_CONTROL(A;;GA;;;SY)", E(ERROR_INVALID_PARAMETER)},
        {u"O:S-1-5-", E(ERROR_INVALID_PARAMETER)},
        {u"O:S-1-5", E(ERROR_INVALID_PARAMETER)},
        {u"O:S-1-5-x", E(ERROR_INVALID_PARAMETER)},
        {u"O:S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", E(ERROR_INVALID_PARAMETER)},
        {u"O:S-2-5-18", E(ERROR_INVALID_PARAMETER)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        DWORD error = 0;
        EXPECT_EQ(Convert(c.text, &error), "failed");
        EXPECT_EQ(error, c.error);
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:", 2, &sd, nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_UNKNOWN_REVISION));
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(nullptr, SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:", SDDL_REVISION_1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_PARAMETER));
}

TEST(Sddl, TheDescriptorSecuresANamedMutex)
{
    kxtest::TempMachine machine;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"D:(D;OICI;GA;;;BG)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;NS)", SDDL_REVISION_1, &sd, nullptr));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE h = CreateMutexW(&sa, FALSE, u"Global\\C:WINDOWSSYSTEM32WBEMLOGSKXWBEMSERVER");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LocalFree(sd), nullptr);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

TEST(LocalMemory, BlocksAreSizedZeroedOnRequestAndFreedToNull)
{
    auto* p = static_cast<BYTE*>(LocalAlloc(LPTR, 24));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(LocalSize(p), 24u);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(p[i], 0);
    EXPECT_EQ(LocalFree(p), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
    kxplat::testing::FailCall("LocalAlloc", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, 8), nullptr);
    EXPECT_EQ(GetLastError(), E(ERROR_NOT_ENOUGH_MEMORY));
    // A conversion whose block cannot be had fails with the allocation's error.
    kxplat::testing::FailCall("LocalAlloc", ERROR_NOT_ENOUGH_MEMORY);
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;GA;;;SY)", SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_NOT_ENOUGH_MEMORY));
    kxplat::testing::ClearFaults();
}

}  // namespace
