/*
 * Reads the device's memory size and its free memory from the platform layer, with no state kept
 * between calls; the total asks one system value first and turns to the page statistics, which the
 * free figure uses directly, only when that fails.
 */
#include "core/runtime/MemoryFigures.h"

#include "core/runtime/Logging.h"
#include "platform/HostStatistics.h"
#include "platform/Sysctl.h"

#include <cstddef>
#include <optional>

namespace oxhelper {

namespace {

// Both callers share this so that a failed fetch leaves the same log line; each then turns the
// empty result into 0.
std::optional<oxplatform::HostVmStatistics> ReadVmStatistics() {
  std::optional<oxplatform::HostVmStatistics> statistics = oxplatform::GetHostVmStatistics();
  if (!statistics) OXLogging::sharedInstance()->logErrorWithFormat("Failed to fetch vm statistics");
  return statistics;
}

}  // namespace

std::uint64_t GetTotalMemory() {
  std::uint64_t physical = 0;
  std::size_t size = sizeof physical;
  // The size goes in as the buffer's 8 bytes and is compared again afterwards: an answer of 4
  // bytes would fill only part of the variable.
  if (oxplatform::SysctlByName("hw.memsize", &physical, &size) == 0 && size == sizeof physical && physical != 0) {
    return physical / 1024 * 1024;
  }
  const std::optional<oxplatform::HostVmStatistics> statistics = ReadVmStatistics();
  if (!statistics) return 0;
  // In 64 bits: the products pass 4 GiB on any device with more memory.
  const std::uint64_t pageSize = oxplatform::GetHostPageSize();
  // Widening the first operand makes the whole sum 64-bit, so the page counts cannot wrap before
  // they are multiplied.
  const std::uint64_t usedPages = static_cast<std::uint64_t>(statistics->activePages) + statistics->inactivePages +
                                  statistics->wiredPages;
  // With 4096-byte pages, 3 used and 1 free give 12 + 4 KiB, so 16384 bytes.
  return (pageSize * usedPages / 1024 + pageSize * statistics->freePages / 1024) * 1024;
}

std::uint64_t GetFreeMemory() {
  const std::optional<oxplatform::HostVmStatistics> statistics = ReadVmStatistics();
  if (!statistics) return 0;
  return static_cast<std::uint64_t>(oxplatform::GetHostPageSize()) * statistics->freePages;
}

}  // namespace oxhelper
