/*
 * Asks the kernel for the ids; gettid is called by number through syscall.
 */
#include "platform/ThreadInfo.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace oxplatform {

uint64_t CurrentThreadId() {
  return static_cast<uint64_t>(::syscall(SYS_gettid));
}

int32_t CurrentProcessId() { return static_cast<int32_t>(::getpid()); }

}  // namespace oxplatform
