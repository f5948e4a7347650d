#pragma once
// Process and thread ids of the running system.
#include <cstdint>

namespace oxplatform {

// The calling thread's system-wide 64-bit id.
uint64_t CurrentThreadId();
int32_t CurrentProcessId();

}  // namespace oxplatform
