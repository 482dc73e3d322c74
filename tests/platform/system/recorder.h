// What the test module did, kept in a library that outlives the module's unloading.
#pragma once

#include <string>
#include <string_view>

#include "kxplat/types.h"

namespace kxsystest {

__attribute__((visibility("default"))) void Record(std::string_view event);
// The events since the last call, each followed by a blank, and forgets them.
__attribute__((visibility("default"))) std::string TakeEvents();
// What the module's DllMain answers to DLL_PROCESS_ATTACH (TRUE until told otherwise).
__attribute__((visibility("default"))) void SetAttachAnswer(BOOL answer);
__attribute__((visibility("default"))) BOOL AttachAnswer();

}  // namespace kxsystest
