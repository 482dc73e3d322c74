// The providers the library serves, each on its row of the class table. A provider joins the
// object map and the library's provider registrations by being listed here.
#pragma once

#include "fan.h"

template <class... Provider>
struct ProviderList {};

using KxProviders = ProviderList<CKXFanProv>;
