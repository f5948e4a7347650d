#pragma once
// The GUI side's main-thread hand-over, installed in one step: the main-
// thread call made on the calling thread (the main thread) and put in the
// process-wide slot, and MainThreadCall::Post given to the settings' change
// notifications as their way to the main thread. The reset empties both.

#include "core/runtime/DeadlineTimer.h"

namespace oxgui {

// Call on the main thread. Delayed calls wait on timers of the factory (the
// seam's default when empty).
void InstallMainThreadCall(oxhelper::DeadlineTimerFactory timers = {});
void ResetMainThreadCall();

}  // namespace oxgui
