#pragma once
// System values read by name, as the platform's sysctl-by-name gives them.
// Known names: "hw.model", "hw.machine", "kern.osversion", "kern.osrelease",
// "kern.boottime" (struct timeval), "hw.ncpu", "hw.physicalcpu",
// "hw.logicalcpu" (int32), "hw.memsize" and "hw.cpufrequency" (uint64, the
// latter absent where the clock is unknown), "machdep.cpu.brand_string",
// and the 64-bit capability names "hw.cpu64bit_capable", "hw.optional.x86_64",
// "hw.optional.arm64", "hw.optional.64bitops" (int32, present where they apply).
// Texts are NUL-terminated.
#include <cstddef>
#include <optional>
#include <string>

namespace oxplatform {

// With value null, stores the value's size in *size. Otherwise copies the value
// when *size is large enough and stores its size. Returns 0, or -1 with errno
// ENOENT (unknown name) or ENOMEM (buffer too small) or EINVAL.
int SysctlByName(const char* name, void* value, size_t* size);

// The raw value of a name; none when the name does not exist.
std::optional<std::string> SysctlValue(const std::string& name);

// For tests: give a name a value, or make it absent (none). Clear undoes all.
void OverrideSysctlForTesting(const std::string& name, std::optional<std::string> value);
void ClearSysctlOverridesForTesting();

}  // namespace oxplatform
