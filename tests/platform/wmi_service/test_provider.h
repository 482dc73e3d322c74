// The test provider module: its class identifiers and what it lets a test see and steer.
// It serves every class whose provider it is, by class name:
//   Test_Dyn, Test_Query, Test_Refuse  instances a, b, c (Value 1, 2, 3) and what PutInstance added
//   Test_Slow     instance x, then instance y once the test opens the gate
//   Test_Partial  three instances, then the failure WBEM_E_FAILED
//   Test_Nested   one instance whose Count is what its nested query of Test_Dyn found
//   Test_Late     instance a, then calls after its SetStatus and on the sink of the request before
// Objects made through the querying class answer ExecQueryAsync with every instance, or
// refuse it for Test_Refuse; the others refuse every query.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kxplat/com.h"

inline constexpr CLSID kTestProviderClsid = kxplat::MakeGuid("{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5001}");
inline constexpr CLSID kTestQueryProviderClsid = kxplat::MakeGuid("{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5002}");
inline constexpr CLSID kTestBadInitClsid = kxplat::MakeGuid("{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5003}");

struct TestProbe {
    std::atomic<int> liveObjects{0};
    std::atomic<int> initializeCalls{0};
    std::atomic<int> execQueryCalls{0};
    std::atomic<int> enumCalls{0};
    std::atomic<bool> initArgumentsAsExpected{true};  // user, locale null; flags 0; services and sink given
    char16_t initNamespace[64] = {};

    std::mutex lock;
    std::condition_variable changed;
    bool gateOpen = true;  // Test_Slow waits for it
    int atGate = 0;        // calls of Test_Slow waiting there
    std::thread::id dynThread, nestedThread;
    int nestedFound = -1;
};

// Exported by the module: extern "C" TestProbe* KxTestProbe();
using TestProbeProc = TestProbe* (*)();
