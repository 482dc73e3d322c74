#include "location_names.h"

#include "kx_values.h"
#include "res_string.h"
#include "string_ids.h"

CLocationNames::CLocationNames(StringSource load)
{
    for (size_t k = 0; k < kCount; ++k)
        m_names[k] = load(ResourceId(k));
}

std::u16string CLocationNames::LoadFromLibrary(UINT id)
{
    return LoadResString(kModuleName, id);
}

MappedLocation CLocationNames::Map(int32_t locale, uint16_t softwareDefinedCode) const
{
    if (locale >= -1 && locale <= 10)
        return {m_names[locale + 1], static_cast<uint16_t>(locale + 2)};
    if (locale >= 11 && locale <= 14)
        return {m_names[locale + 2], static_cast<uint16_t>(locale + 3)};
    if (locale == 15)
        return {m_names[kCount - 1], softwareDefinedCode};
    return {m_names[0], 0};
}
