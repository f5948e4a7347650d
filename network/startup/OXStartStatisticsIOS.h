#pragma once
// The start statistics' facts of this device: the processor count, the memory
// size and the 64-bit capability are read when it is made; the system version
// text, the kernel version and the model when the report is made.

#include "network/startup/OXStartStatistics.h"

namespace oxnetwork {

class OXStartStatisticsIOS final : public OXStartStatistics {
 public:
  OXStartStatisticsIOS();

  std::wstring GetOsVersionText() override;
  std::int32_t GetBitness() override;
  // 1.
  std::int32_t GetPlatformCode() override;
  std::optional<std::uint32_t> GetCpuCount() override;
  std::optional<std::uint64_t> GetMemorySize() override;
  // 3.
  std::optional<std::int32_t> GetPlatformKind() override;
  // None when the system gives none or an empty text.
  std::optional<std::wstring> GetKernelVersion() override;
  // True.
  std::optional<bool> GetPlatformFlag() override;
  // None when the system gives none or an empty text.
  std::optional<std::wstring> GetModel() override;

 private:
  const std::uint32_t m_cpuCount;
  const std::uint64_t m_memorySize;
  const bool m_64Bit;
};

}  // namespace oxnetwork
