#pragma once
// Device and process facts that the core asks the platform for: system values
// by name, processor count, memory size, 64-bit capability and the process
// owner's user id.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace oxhelper {

// A copy of the named system value; null for a null name, an unknown name or
// an empty value. The size is stored in *size when size is not null.
std::unique_ptr<uint8_t[]> SysctlByNameCopy(const char* name, size_t* size = nullptr);

// "hw.physicalcpu" (0 when unknown); a read value is kept once it is non-zero.
int32_t GetPhysicalCPUCount();
// "hw.memsize" in bytes (0 when unknown); a read value is kept once it is non-zero.
uint64_t GetPhysicalMemorySize();
// For tests: the processor count and memory size as never read.
void ResetHardwareValuesForTesting();

// "hw.cpu64bit_capable", else "hw.optional.x86_64", else
// "hw.optional.64bitops": the first name that exists decides; 1 means capable.
bool IsCPU64BitCapable();

// The user id of the process owner, read once and kept.
int32_t GetProcessOwnerUid();
// There are no login sessions here: always 0.
int32_t GetProcessSessionId();

}  // namespace oxhelper
