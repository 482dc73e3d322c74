// A machine of its own for one test: made in a temporary folder, opened as the
// process's machine, and removed with everything it left on tmpfs.
#pragma once

#include <filesystem>

#include "kxplat/machine.h"

namespace kxtest {

class TempMachine {
public:
    explicit TempMachine(const kxplat::MachineConfig& config = {});
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    // The host path of a file on the machine's C: drive ("Windows/system32/...").
    std::filesystem::path OnDriveC(const std::filesystem::path& rest) const { return folder_ / "drives" / "C" / rest; }

private:
    std::filesystem::path folder_;
};

}  // namespace kxtest
