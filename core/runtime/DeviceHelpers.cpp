/*
 * Answers device questions through oxplatform's by-name system values, either as a raw byte copy
 * or as an integer of fixed width. Processor count and memory size go through ReadInteger and are
 * kept in atomics where 0 means not read yet, so a failed read is tried again on the next call.
 * The owner's user id sits in a function-local static instead, which the reset for tests does not
 * touch.
 */
#include "core/runtime/DeviceHelpers.h"

#include "platform/Sysctl.h"
#include "platform/UserInfo.h"

#include <atomic>
#include <cstring>

namespace oxhelper {

std::unique_ptr<uint8_t[]> SysctlByNameCopy(const char* name, size_t* size) {
  if (size) *size = 0;
  if (!name) return nullptr;
  size_t length = 0;
  if (oxplatform::SysctlByName(name, nullptr, &length) != 0 || length == 0) return nullptr;
  std::unique_ptr<uint8_t[]> value(new uint8_t[length]);
  if (oxplatform::SysctlByName(name, value.get(), &length) != 0) return nullptr;
  // The second call receives length by pointer too, so the size reported is the one it left, not
  // the one allocated.
  if (size) *size = length;
  return value;
}

namespace {

// Reads an integer value of exactly sizeof(T) bytes.
template <class T>
bool ReadInteger(const char* name, T& out) {
  T value{};
  size_t size = sizeof value;
  // A value of another width is refused and out stays untouched, which keeps the 0 in the caller's
  // variable.
  if (oxplatform::SysctlByName(name, &value, &size) != 0 || size != sizeof value) return false;
  out = value;
  return true;
}

std::atomic<int32_t> g_deviceHelpersCpuCount{0};
std::atomic<uint64_t> g_deviceHelpersMemorySize{0};

}  // namespace

int32_t GetPhysicalCPUCount() {
  int32_t value = g_deviceHelpersCpuCount.load();
  if (value == 0 && ReadInteger("hw.physicalcpu", value)) g_deviceHelpersCpuCount.store(value);
  return value;
}

uint64_t GetPhysicalMemorySize() {
  uint64_t value = g_deviceHelpersMemorySize.load();
  if (value == 0 && ReadInteger("hw.memsize", value)) g_deviceHelpersMemorySize.store(value);
  return value;
}

void ResetHardwareValuesForTesting() {
  g_deviceHelpersCpuCount.store(0);
  g_deviceHelpersMemorySize.store(0);
}

bool IsCPU64BitCapable() {
  for (const char* name : {"hw.cpu64bit_capable", "hw.optional.x86_64", "hw.optional.64bitops"}) {
    int32_t value = 0;
    size_t size = sizeof value;
    if (oxplatform::SysctlByName(name, &value, &size) == 0) return size == sizeof value && value == 1;
  }
  return false;
}

int32_t GetProcessOwnerUid() {
  static const int32_t uid = oxplatform::GetUserId();
  return uid;
}

int32_t GetProcessSessionId() { return 0; }

}  // namespace oxhelper
