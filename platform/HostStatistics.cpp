/*
 * Answers requests for the host's page size and for its free, active, inactive and wired page
 * counts. A request first looks, under one mutex, for a value set by a test and returns it if
 * there is one. Otherwise the page size comes from sysconf, and the counts come from a read of
 * /proc/meminfo whose kB values are collected by name and turned into pages. Nothing read from the
 * system is kept, so each such request asks it again.
 */
#include "platform/HostStatistics.h"

#include <unistd.h>

#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace oxplatform {

namespace {

std::mutex g_hostStatisticsMutex;
std::optional<std::uint32_t> g_pageSizeOverride;
// The outer level says whether a test has set the figures, the inner one whether those figures are
// readable. An outer value holding an empty inner one makes GetHostVmStatistics return none
// without asking the system.
std::optional<std::optional<HostVmStatistics>> g_statisticsOverride;

std::uint32_t SystemPageSize() {
  const long size = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 on failure; that, 0 or a value beyond 32 bits becomes 4096, so the result can
  // be divided by.
  return size > 0 && size <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(size) : 4096;
}

// The kB values of /proc/meminfo by name; none when the file cannot be read.
std::optional<std::map<std::string, std::uint64_t>> ReadMeminfo() {
  std::ifstream file("/proc/meminfo");
  if (!file) return std::nullopt;
  std::map<std::string, std::uint64_t> values;
  std::string line;
  while (std::getline(file, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    std::uint64_t kilobytes = 0;
    // Extraction skips the blanks after the colon and stops before the unit: "MemFree:   2048 kB"
    // stores 2048 under "MemFree". A line without a leading number is left out.
    if (rest >> kilobytes) values[line.substr(0, colon)] = kilobytes;
  }
  return values;
}

// Whole pages of the kB values, saturated at the 32-bit count.
std::uint32_t Pages(std::uint64_t kilobytes, std::uint32_t pageSize) {
  // Division drops a partial page: 10 kB with 4096-byte pages is 10240 / 4096, so 2 pages. The
  // page size must not be 0.
  const std::uint64_t pages = kilobytes * 1024 / pageSize;
  return pages > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(pages);
}

std::optional<HostVmStatistics> SystemVmStatistics(std::uint32_t pageSize) {
  const auto values = ReadMeminfo();
  if (!values) return std::nullopt;
  const auto value = [&values](const char* name) -> std::optional<std::uint64_t> {
    const auto it = values->find(name);
    if (it == values->end()) return std::nullopt;
    return it->second;
  };
  const auto free = value("MemFree");
  const auto active = value("Active");
  const auto inactive = value("Inactive");
  if (!free || !active || !inactive) return std::nullopt;
  // Unlike the three figures above, a missing part of the wired sum counts as 0. The parts are
  // added in kB, so rounding to pages happens once.
  std::uint64_t wired = 0;
  for (const char* name : {"Unevictable", "SUnreclaim", "KernelStack", "PageTables"}) wired += value(name).value_or(0);
  return HostVmStatistics{Pages(*free, pageSize), Pages(*active, pageSize), Pages(*inactive, pageSize),
                          Pages(wired, pageSize)};
}

}  // namespace

std::uint32_t GetHostPageSize() {
  {
    // The lock covers only the look at the override and is released before the system is asked.
    std::lock_guard lock(g_hostStatisticsMutex);
    if (g_pageSizeOverride) return *g_pageSizeOverride;
  }
  return SystemPageSize();
}

std::optional<HostVmStatistics> GetHostVmStatistics() {
  {
    std::lock_guard lock(g_hostStatisticsMutex);
    if (g_statisticsOverride) return *g_statisticsOverride;
  }
  return SystemVmStatistics(SystemPageSize());
}

void OverrideHostPageSizeForTesting(std::uint32_t pageSize) {
  std::lock_guard lock(g_hostStatisticsMutex);
  g_pageSizeOverride = pageSize;
}

void OverrideHostVmStatisticsForTesting(std::optional<HostVmStatistics> statistics) {
  std::lock_guard lock(g_hostStatisticsMutex);
  g_statisticsOverride = statistics;
}

void ClearHostStatisticsOverridesForTesting() {
  std::lock_guard lock(g_hostStatisticsMutex);
  g_pageSizeOverride.reset();
  g_statisticsOverride.reset();
}

}  // namespace oxplatform
