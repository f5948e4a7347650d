/*
 * Supplies the device facts that MakeMessage of the base class puts into the start report. The
 * numbers read by the constructor stay fixed for the object's life, while the texts are fetched
 * again on each call.
 */
#include "network/startup/OXStartStatisticsIOS.h"

#include "core/runtime/DeviceHelpers.h"
#include "core/runtime/OXHardwareInfo.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/StringConversion.h"

namespace oxnetwork {

namespace {

// Folds a missing and an empty text into one result, none, so that MakeMessage leaves the field
// out instead of sending an empty string.
std::optional<std::wstring> StartStatisticsIOSText(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return oxhelper::Utf82WString(*text, true);
}

}  // namespace

OXStartStatisticsIOS::OXStartStatisticsIOS()
    : m_cpuCount(static_cast<std::uint32_t>(oxhelper::GetPhysicalCPUCount())),
      m_memorySize(oxhelper::GetPhysicalMemorySize()),
      m_64Bit(oxhelper::IsCPU64BitCapable()) {}

std::wstring OXStartStatisticsIOS::GetOsVersionText() { return oxhelper::GetOSVersionString(); }

std::int32_t OXStartStatisticsIOS::GetBitness() { return m_64Bit ? 2 : 1; }

std::int32_t OXStartStatisticsIOS::GetPlatformCode() { return 1; }

// The optional is always filled here, so even a count of 0 would be reported as 0, not left out;
// the memory size behaves the same way.
std::optional<std::uint32_t> OXStartStatisticsIOS::GetCpuCount() { return m_cpuCount; }

std::optional<std::uint64_t> OXStartStatisticsIOS::GetMemorySize() { return m_memorySize; }

std::optional<std::int32_t> OXStartStatisticsIOS::GetPlatformKind() { return 3; }

std::optional<std::wstring> OXStartStatisticsIOS::GetKernelVersion() {
  return StartStatisticsIOSText(oxhelper::OXHardwareInfo::kernelVersion());
}

std::optional<bool> OXStartStatisticsIOS::GetPlatformFlag() { return true; }

std::optional<std::wstring> OXStartStatisticsIOS::GetModel() {
  return StartStatisticsIOSText(oxhelper::OXHardwareInfo::model());
}

}  // namespace oxnetwork
