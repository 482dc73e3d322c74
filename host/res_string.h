// Strings of a module's string table, looked up by id and language.
#pragma once

#include <string>

#include "kxplat/types.h"

// The entry `id` of the string-table block id / 16 + 1 in `language`: 1 and the text when
// present and non-empty, 0 otherwise (the output is then left as it was).
int LoadResStringInLanguage(std::u16string& out, HMODULE module, UINT id, LANGID language);

// A text of the string table of the module of that name, in the language of the first
// thread that asked, else in 1033 (English), else "<String could not be found!>".
std::u16string LoadResString(LPCWSTR moduleName, UINT id);
