/*
 * Ends the process when a toolkit call runs off the main thread, but lets destructors through once
 * the main loop has quit.
 */
#include "platform/ui/MainThreadOnly.h"

#include "platform/MainQueue.h"

#include <cstdio>
#include <cstdlib>

namespace oxplatform {

void RequireMainThread(const char* call) {
  if (IsMainThread()) return;
  std::fprintf(stderr, "%s: called off the main thread\n", call);
  std::fflush(stderr);
  std::abort();
}

void RequireMainThreadForDestruction(const char* call) {
  if (MainLoopHasQuit()) return;
  RequireMainThread(call);
}

}  // namespace oxplatform
