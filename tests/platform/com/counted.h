// A COM object that counts its references, for ownership tests.
#pragma once

#include "kxplat/com.h"

namespace kxtest {

class Counted : public kxplat::ComObject<IUnknown> {
public:
    // The creator's reference; the test releases it last and checks nothing else holds one.
    ULONG Refs()
    {
        AddRef();
        return Release();
    }
};

}  // namespace kxtest
