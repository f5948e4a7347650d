#pragma once
// The host's virtual-memory figures as the phone's host statistics give them:
// the page size and the counts of free, active, inactive and wired pages
// (32-bit counts, as there). Read from /proc/meminfo: free is MemFree,
// active and inactive are Active and Inactive, wired is the memory the kernel
// never pages out (Unevictable, SUnreclaim, KernelStack and PageTables), each
// given in kB there and turned into whole pages here.
//
// Any thread; tests set the figures (or make them unreadable) instead.
#include <cstdint>
#include <optional>

namespace oxplatform {

struct HostVmStatistics {
  std::uint32_t freePages = 0;
  std::uint32_t activePages = 0;
  std::uint32_t inactivePages = 0;
  std::uint32_t wiredPages = 0;
};

// Bytes per page.
std::uint32_t GetHostPageSize();
// None when the figures cannot be read.
std::optional<HostVmStatistics> GetHostVmStatistics();

// For tests: the page size and the figures to give (none: unreadable); Clear
// returns both to the system's answers.
void OverrideHostPageSizeForTesting(std::uint32_t pageSize);
void OverrideHostVmStatisticsForTesting(std::optional<HostVmStatistics> statistics);
void ClearHostStatisticsOverridesForTesting();

}  // namespace oxplatform
