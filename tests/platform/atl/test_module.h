// What the class-library tests and their module share: the module's identifiers and resources.
#pragma once

#include "kxplat/com.h"

namespace kxatltest {

// The LIBID, which also serves as the AppID.
inline constexpr GUID kLibId = kxplat::MakeGuid("{5C0E31A2-7B45-4E3C-9A61-2D8F0B7C4E19}");
inline constexpr CLSID kProvClsid = kxplat::MakeGuid("{8E2A4F10-3C6B-4D7E-A5F2-91B0C3D4E5F6}");
inline constexpr CLSID kPlainClsid = kxplat::MakeGuid("{1F3B5D7A-9C2E-4A6B-8D0F-E2C4A6B8D0F1}");

inline constexpr char16_t kLibIdText[] = u"{5C0E31A2-7B45-4E3C-9A61-2D8F0B7C4E19}";
inline constexpr char16_t kProvClsidText[] = u"{8E2A4F10-3C6B-4D7E-A5F2-91B0C3D4E5F6}";
inline constexpr char16_t kPlainClsidText[] = u"{1F3B5D7A-9C2E-4A6B-8D0F-E2C4A6B8D0F1}";

}  // namespace kxatltest
