#include "kxplat/sddl.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "boundary.h"
#include "core/fault.h"
#include "kxplat/winbase.h"

namespace {

using Bytes = std::vector<BYTE>;

struct Code {
    char16_t text[3];
    DWORD value;
};

// Trustee aliases that need no domain: authority, then sub-authorities.
struct Alias {
    char16_t text[3];
    BYTE authority;
    BYTE count;
    DWORD sub[2];
};

constexpr Alias kAliases[] = {
    {u"WD", 1, 1, {0, 0}},      {u"CO", 3, 1, {0, 0}},      {u"CG", 3, 1, {1, 0}},      {u"OW", 3, 1, {4, 0}},
    {u"NU", 5, 1, {2, 0}},      {u"IU", 5, 1, {4, 0}},      {u"SU", 5, 1, {6, 0}},      {u"AN", 5, 1, {7, 0}},
    {u"ED", 5, 1, {9, 0}},      {u"PS", 5, 1, {10, 0}},     {u"AU", 5, 1, {11, 0}},     {u"RC", 5, 1, {12, 0}},
    {u"SY", 5, 1, {18, 0}},     {u"LS", 5, 1, {19, 0}},     {u"NS", 5, 1, {20, 0}},     {u"WR", 5, 1, {33, 0}},
    {u"BA", 5, 2, {32, 544}},   {u"BU", 5, 2, {32, 545}},   {u"BG", 5, 2, {32, 546}},   {u"PU", 5, 2, {32, 547}},
    {u"AO", 5, 2, {32, 548}},   {u"SO", 5, 2, {32, 549}},   {u"PO", 5, 2, {32, 550}},   {u"BO", 5, 2, {32, 551}},
    {u"RE", 5, 2, {32, 552}},   {u"RU", 5, 2, {32, 554}},   {u"RD", 5, 2, {32, 555}},   {u"NO", 5, 2, {32, 556}},
    {u"MU", 5, 2, {32, 558}},   {u"LU", 5, 2, {32, 559}},   {u"IS", 5, 2, {32, 568}},   {u"CY", 5, 2, {32, 569}},
    {u"ER", 5, 2, {32, 573}},   {u"HA", 5, 2, {32, 578}},   {u"RM", 5, 2, {32, 580}},   {u"AC", 15, 2, {2, 1}},
    {u"LW", 16, 1, {4096, 0}},  {u"ME", 16, 1, {8192, 0}},  {u"MP", 16, 1, {8448, 0}},  {u"HI", 16, 1, {12288, 0}},
    {u"SI", 16, 1, {16384, 0}}, {u"AS", 18, 1, {1, 0}},     {u"SS", 18, 1, {2, 0}},
};

// Aliases relative to a domain (or to the machine's own account domain), which this machine lacks.
constexpr std::u16string_view kDomainAliases[] = {u"DA", u"DG", u"DU", u"DC", u"DD", u"CA", u"EA", u"SA", u"RO",
                                                  u"LA", u"LG", u"PA", u"RS", u"CN", u"AP", u"KA", u"EK", u"UD"};

constexpr Code kRights[] = {
    {u"GA", 0x10000000}, {u"GR", 0x80000000}, {u"GW", 0x40000000}, {u"GX", 0x20000000}, {u"RC", 0x00020000},
    {u"SD", 0x00010000}, {u"WD", 0x00040000}, {u"WO", 0x00080000}, {u"RP", 0x00000010}, {u"WP", 0x00000020},
    {u"CC", 0x00000001}, {u"DC", 0x00000002}, {u"LC", 0x00000004}, {u"SW", 0x00000008}, {u"LO", 0x00000080},
    {u"DT", 0x00000040}, {u"CR", 0x00000100}, {u"FA", 0x001F01FF}, {u"FR", 0x00120089}, {u"FW", 0x00120116},
    {u"FX", 0x001200A0}, {u"KA", 0x000F003F}, {u"KR", 0x00020019}, {u"KW", 0x00020006}, {u"KX", 0x00020019},
    {u"NR", 0x00000001}, {u"NW", 0x00000002}, {u"NX", 0x00000004},
};

constexpr Code kAceFlags[] = {
    {u"OI", OBJECT_INHERIT_ACE}, {u"CI", CONTAINER_INHERIT_ACE},      {u"NP", NO_PROPAGATE_INHERIT_ACE},
    {u"IO", INHERIT_ONLY_ACE},   {u"ID", INHERITED_ACE},              {u"SA", SUCCESSFUL_ACCESS_ACE_FLAG},
    {u"FA", FAILED_ACCESS_ACE_FLAG},
};

struct AceType {
    std::u16string_view text;
    BYTE type;
    bool object;
};

constexpr AceType kAceTypes[] = {
    {u"A", ACCESS_ALLOWED_ACE_TYPE, false},         {u"D", ACCESS_DENIED_ACE_TYPE, false},
    {u"AU", SYSTEM_AUDIT_ACE_TYPE, false},          {u"AL", SYSTEM_ALARM_ACE_TYPE, false},
    {u"OA", ACCESS_ALLOWED_OBJECT_ACE_TYPE, true},  {u"OD", ACCESS_DENIED_OBJECT_ACE_TYPE, true},
    {u"OU", SYSTEM_AUDIT_OBJECT_ACE_TYPE, true},    {u"OL", SYSTEM_ALARM_OBJECT_ACE_TYPE, true},
    {u"ML", SYSTEM_MANDATORY_LABEL_ACE_TYPE, false},
};

void Put16(Bytes* b, WORD v)
{
    b->push_back(static_cast<BYTE>(v));
    b->push_back(static_cast<BYTE>(v >> 8));
}

void Put32(Bytes* b, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        b->push_back(static_cast<BYTE>(v >> (8 * i)));
}

void Set16(Bytes* b, size_t at, WORD v)
{
    (*b)[at] = static_cast<BYTE>(v);
    (*b)[at + 1] = static_cast<BYTE>(v >> 8);
}

void Set32(Bytes* b, size_t at, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        (*b)[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// Digits of `base` making a value of at most `limit`; the whole text must be used.
std::optional<uint64_t> Digits(std::u16string_view s, unsigned base, uint64_t limit)
{
    if (s.empty())
        return std::nullopt;
    uint64_t v = 0;
    for (char16_t c : s) {
        unsigned d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return std::nullopt;
        if (v > (limit - d) / base)
            return std::nullopt;
        v = v * base + d;
    }
    return v;
}

// A number of the string form: hexadecimal after "0x", otherwise decimal.
std::optional<uint64_t> Number(std::u16string_view s, uint64_t limit)
{
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X'))
        return Digits(s.substr(2), 16, limit);
    return Digits(s, 10, limit);
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" as the 16 bytes of the GUID structure.
bool Guid(std::u16string_view s, BYTE out[16])
{
    if (s.size() != 36 || s[8] != u'-' || s[13] != u'-' || s[18] != u'-' || s[23] != u'-')
        return false;
    std::optional<uint64_t> d1 = Digits(s.substr(0, 8), 16, 0xFFFFFFFFu);
    std::optional<uint64_t> d2 = Digits(s.substr(9, 4), 16, 0xFFFF);
    std::optional<uint64_t> d3 = Digits(s.substr(14, 4), 16, 0xFFFF);
    if (!d1 || !d2 || !d3)
        return false;
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<BYTE>(*d1 >> (8 * k));
    for (int k = 0; k < 2; ++k) {
        out[4 + k] = static_cast<BYTE>(*d2 >> (8 * k));
        out[6 + k] = static_cast<BYTE>(*d3 >> (8 * k));
    }
    for (int k = 0; k < 8; ++k) {
        size_t at = k < 2 ? 19 + 2 * k : 24 + 2 * (k - 2);
        std::optional<uint64_t> byte = Digits(s.substr(at, 2), 16, 0xFF);
        if (!byte)
            return false;
        out[8 + k] = static_cast<BYTE>(*byte);
    }
    return true;
}

class Parser {
public:
    explicit Parser(std::u16string_view text) : s_(text) {}

    DWORD Run(Bytes* out);

private:
    DWORD Sid(std::u16string_view text, Bytes* sid) const;
    DWORD SidAt(Bytes* sid);  // the owner or group: up to the next component
    DWORD Acl(WORD* control, bool dacl, std::optional<Bytes>* acl);
    DWORD Ace(std::u16string_view text, Bytes* acl, bool* objectAce) const;
    bool AtComponent(size_t i) const
    {
        return i + 1 < s_.size() && s_[i + 1] == u':' &&
               (s_[i] == u'O' || s_[i] == u'G' || s_[i] == u'D' || s_[i] == u'S');
    }

    std::u16string_view s_;
    size_t i_ = 0;
};

DWORD Parser::Sid(std::u16string_view text, Bytes* sid) const
{
    BYTE authority[6] = {};
    std::vector<DWORD> subs;
    if (text.size() == 2) {
        for (const Alias& a : kAliases) {
            if (text == a.text) {
                authority[5] = a.authority;
                subs.assign(a.sub, a.sub + a.count);
                break;
            }
        }
        if (subs.empty()) {
            for (std::u16string_view d : kDomainAliases)
                if (text == d)
                    return ERROR_NONE_MAPPED;
            return ERROR_INVALID_PARAMETER;
        }
    } else {
        // S-1-<authority>-<sub>-...: at least one and at most 15 sub-authorities.
        if (!text.starts_with(u"S-1-"))
            return ERROR_INVALID_PARAMETER;
        text.remove_prefix(4);
        std::vector<std::u16string_view> fields;
        for (size_t start = 0;;) {
            size_t dash = text.find(u'-', start);
            fields.push_back(text.substr(start, dash == std::u16string_view::npos ? dash : dash - start));
            if (dash == std::u16string_view::npos)
                break;
            start = dash + 1;
        }
        if (fields.size() < 2 || fields.size() > 1 + SID_MAX_SUB_AUTHORITIES)
            return ERROR_INVALID_PARAMETER;
        std::optional<uint64_t> auth = Number(fields[0], 0xFFFFFFFFFFFFull);
        if (!auth)
            return ERROR_INVALID_PARAMETER;
        for (int k = 0; k < 6; ++k)
            authority[5 - k] = static_cast<BYTE>(*auth >> (8 * k));
        for (size_t k = 1; k < fields.size(); ++k) {
            std::optional<uint64_t> v = Number(fields[k], 0xFFFFFFFFull);
            if (!v)
                return ERROR_INVALID_PARAMETER;
            subs.push_back(static_cast<DWORD>(*v));
        }
    }
    sid->clear();
    sid->push_back(SID_REVISION);
    sid->push_back(static_cast<BYTE>(subs.size()));
    sid->insert(sid->end(), authority, authority + 6);
    for (DWORD v : subs)
        Put32(sid, v);
    return ERROR_SUCCESS;
}

DWORD Parser::SidAt(Bytes* sid)
{
    size_t start = i_;
    if (s_.substr(i_).starts_with(u"S-")) {
        while (i_ < s_.size() && !AtComponent(i_))
            ++i_;
    } else {
        i_ = std::min(i_ + 2, s_.size());
    }
    return Sid(s_.substr(start, i_ - start), sid);
}

DWORD Parser::Ace(std::u16string_view text, Bytes* acl, bool* objectAce) const
{
    // type;flags;rights;object guid;inherit guid;trustee. Conditional and resource-attribute
    // ACEs (a seventh field) are not supported.
    std::vector<std::u16string_view> f;
    for (size_t start = 0;;) {
        size_t semi = text.find(u';', start);
        f.push_back(text.substr(start, semi == std::u16string_view::npos ? semi : semi - start));
        if (semi == std::u16string_view::npos)
            break;
        start = semi + 1;
    }
    if (f.size() != 6)
        return ERROR_INVALID_PARAMETER;

    const AceType* type = nullptr;
    for (const AceType& t : kAceTypes)
        if (f[0] == t.text)
            type = &t;
    if (!type)
        return ERROR_INVALID_PARAMETER;

    BYTE flags = 0;
    for (std::u16string_view s = f[1]; !s.empty(); s.remove_prefix(2)) {
        const Code* code = nullptr;
        for (const Code& c : kAceFlags)
            if (s.size() >= 2 && s.substr(0, 2) == c.text)
                code = &c;
        if (!code)
            return ERROR_INVALID_PARAMETER;
        flags |= static_cast<BYTE>(code->value);
    }

    DWORD mask = 0;
    if (!f[2].empty() && f[2][0] >= u'0' && f[2][0] <= u'9') {
        std::optional<uint64_t> v = Number(f[2], 0xFFFFFFFFull);
        if (!v)
            return ERROR_INVALID_PARAMETER;
        mask = static_cast<DWORD>(*v);
    } else {
        for (std::u16string_view s = f[2]; !s.empty(); s.remove_prefix(2)) {
            const Code* code = nullptr;
            for (const Code& c : kRights)
                if (s.size() >= 2 && s.substr(0, 2) == c.text)
                    code = &c;
            if (!code)
                return ERROR_INVALID_PARAMETER;
            mask |= code->value;
        }
    }

    // GUIDs in the textual form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", stored as the GUID structure.
    BYTE guids[2][16];
    bool present[2] = {false, false};
    for (int g = 0; g < 2; ++g) {
        std::u16string_view s = f[3 + g];
        if (s.empty())
            continue;
        if (!type->object || !Guid(s, guids[g]))
            return ERROR_INVALID_PARAMETER;
        present[g] = true;
    }

    Bytes sid;
    if (DWORD err = Sid(f[5], &sid))
        return err;

    // An object ACE that names no GUID is stored as its plain counterpart.
    bool object = type->object && (present[0] || present[1]);
    BYTE binaryType = type->type;
    if (type->object && !object)
        binaryType = type->type == ACCESS_ALLOWED_OBJECT_ACE_TYPE  ? ACCESS_ALLOWED_ACE_TYPE
                     : type->type == ACCESS_DENIED_OBJECT_ACE_TYPE ? ACCESS_DENIED_ACE_TYPE
                     : type->type == SYSTEM_AUDIT_OBJECT_ACE_TYPE  ? SYSTEM_AUDIT_ACE_TYPE
                                                                   : SYSTEM_ALARM_ACE_TYPE;
    size_t at = acl->size();
    acl->push_back(binaryType);
    acl->push_back(flags);
    Put16(acl, 0);
    Put32(acl, mask);
    if (object) {
        Put32(acl, (present[0] ? ACE_OBJECT_TYPE_PRESENT : 0) | (present[1] ? ACE_INHERITED_OBJECT_TYPE_PRESENT : 0));
        for (int g = 0; g < 2; ++g)
            if (present[g])
                acl->insert(acl->end(), guids[g], guids[g] + 16);
        *objectAce = true;
    }
    acl->insert(acl->end(), sid.begin(), sid.end());
    if (acl->size() - at > 0xFFFF)
        return ERROR_INVALID_PARAMETER;
    Set16(acl, at + 2, static_cast<WORD>(acl->size() - at));
    return ERROR_SUCCESS;
}

DWORD Parser::Acl(WORD* control, bool dacl, std::optional<Bytes>* acl)
{
    *control |= dacl ? SE_DACL_PRESENT : SE_SACL_PRESENT;
    // Flags before the ACEs: P (protected), AI (auto-inherited), AR (auto-inherit requested),
    // NO_ACCESS_CONTROL (a null ACL: everyone may do everything).
    bool nullAcl = false;
    for (;;) {
        std::u16string_view rest = s_.substr(i_);
        if (rest.starts_with(u"NO_ACCESS_CONTROL")) {
            nullAcl = true;
            i_ += 17;
        } else if (rest.starts_with(u"P")) {
            *control |= dacl ? SE_DACL_PROTECTED : SE_SACL_PROTECTED;
            i_ += 1;
        } else if (rest.starts_with(u"AI")) {
            *control |= dacl ? SE_DACL_AUTO_INHERITED : SE_SACL_AUTO_INHERITED;
            i_ += 2;
        } else if (rest.starts_with(u"AR")) {
            *control |= dacl ? SE_DACL_AUTO_INHERIT_REQ : SE_SACL_AUTO_INHERIT_REQ;
            i_ += 2;
        } else {
            break;
        }
    }
    Bytes body(8, 0);
    WORD count = 0;
    bool objectAces = false;
    while (i_ < s_.size() && s_[i_] == u'(') {
        size_t close = s_.find(u')', i_);
        if (close == std::u16string_view::npos)
            return ERROR_INVALID_PARAMETER;
        if (DWORD err = Ace(s_.substr(i_ + 1, close - i_ - 1), &body, &objectAces))
            return err;
        if (++count == 0 || body.size() > 0xFFFF)
            return ERROR_INVALID_PARAMETER;
        i_ = close + 1;
    }
    if (i_ < s_.size() && !AtComponent(i_))
        return ERROR_INVALID_PARAMETER;
    if (nullAcl) {
        if (count != 0)
            return ERROR_INVALID_PARAMETER;
        acl->reset();
        return ERROR_SUCCESS;
    }
    body[0] = objectAces ? ACL_REVISION_DS : ACL_REVISION;
    Set16(&body, 2, static_cast<WORD>(body.size()));
    Set16(&body, 4, count);
    *acl = std::move(body);
    return ERROR_SUCCESS;
}

DWORD Parser::Run(Bytes* out)
{
    WORD control = SE_SELF_RELATIVE;
    std::optional<Bytes> owner, group, dacl, sacl;
    bool seen[4] = {false, false, false, false};
    while (i_ < s_.size()) {
        if (!AtComponent(i_))
            return ERROR_INVALID_PARAMETER;
        char16_t which = s_[i_];
        i_ += 2;
        int slot = which == u'O' ? 0 : which == u'G' ? 1 : which == u'D' ? 2 : 3;
        if (seen[slot])
            return ERROR_INVALID_PARAMETER;
        seen[slot] = true;
        DWORD err;
        if (slot < 2) {
            Bytes sid;
            if ((err = SidAt(&sid)))
                return err;
            (slot == 0 ? owner : group) = std::move(sid);
        } else if ((err = Acl(&control, slot == 2, slot == 2 ? &dacl : &sacl))) {
            return err;
        }
    }
    // Header, then SACL, DACL, owner and group, each at an offset from the start.
    Bytes sd(sizeof(SECURITY_DESCRIPTOR_RELATIVE), 0);
    sd[0] = SECURITY_DESCRIPTOR_REVISION;
    Set16(&sd, 2, control);
    auto place = [&](const std::optional<Bytes>& part, size_t field) {
        if (!part)
            return;
        Set32(&sd, field, static_cast<DWORD>(sd.size()));
        sd.insert(sd.end(), part->begin(), part->end());
    };
    place(sacl, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Sacl));
    place(dacl, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Dacl));
    place(owner, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Owner));
    place(group, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Group));
    *out = std::move(sd);
    return ERROR_SUCCESS;
}

}  // namespace

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* securityDescriptor, ULONG* size)
{
    return kxplat::detail::Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (kxplat::detail::InjectedLastError("ConvertStringSecurityDescriptorToSecurityDescriptorW"))
            return FALSE;
        if (!text || !securityDescriptor) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (revision != SDDL_REVISION_1) {
            SetLastError(ERROR_UNKNOWN_REVISION);
            return FALSE;
        }
        Bytes sd;
        if (DWORD err = Parser(text).Run(&sd)) {
            SetLastError(err);
            return FALSE;
        }
        HLOCAL block = LocalAlloc(LMEM_FIXED, sd.size());
        if (!block)
            return FALSE;
        std::memcpy(block, sd.data(), sd.size());
        *securityDescriptor = block;
        if (size)
            *size = static_cast<ULONG>(sd.size());
        return TRUE;
    });
}
