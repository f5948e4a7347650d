/*
 * Sets up and takes down the two links of the main-thread hand-over, in opposite orders.
 */
#include "gui/services/MainThreadCallSetup.h"

#include <memory>
#include <utility>

#include "core/runtime/MainThreadCall.h"
#include "core/runtime/MainThreadCallDarwin.h"
#include "core/settings/SettingsChangeNotifier.h"

namespace oxgui {

void InstallMainThreadCall(oxhelper::DeadlineTimerFactory timers) {
  oxshared::MainThreadCall::Install(std::make_shared<oxshared::MainThreadCallDarwin>(std::move(timers)));
  oxshared::SetMainThreadInvoker(
      [](std::function<void()> call) { oxshared::MainThreadCall::Post(std::move(call)); });
}

void ResetMainThreadCall() {
  // The invoker goes first because it posts through the slot that Reset empties.
  oxshared::SetMainThreadInvoker(nullptr);
  oxshared::MainThreadCall::Reset();
}

}  // namespace oxgui
