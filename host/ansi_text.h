// 8-bit text in the ANSI code page (Windows-1252, the code page of locale 1033) as wide text.
#pragma once

#include <string>
#include <string_view>

std::u16string AnsiToWide(std::string_view text);
