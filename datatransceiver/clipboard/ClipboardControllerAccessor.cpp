/*
 * Counts the users of one shared controller and moves it through construction, Init and Shutdown,
 * with the mutex held only for the bookkeeping. Acquire counts its caller first, makes a
 * controller unlocked if none is stored, then locks again to settle which one is kept. Release
 * takes the pointer out in the same locked step that brings the count to zero.
 */
#include "datatransceiver/clipboard/ClipboardControllerAccessor.h"

#include <cstddef>
#include <mutex>
#include <utility>

#include "datatransceiver/clipboard/ClipboardController.h"
#include "datatransceiver/clipboard/IClipboardController.h"

namespace oxdatatransceiver {

namespace {

struct ClipboardControllerAccessorState {
  std::mutex mutex;
  std::size_t users = 0;
  std::shared_ptr<IClipboardController> controller;
  std::function<std::shared_ptr<IClipboardController>()> maker;
};

ClipboardControllerAccessorState& ClipboardControllerAccessorInstance() {
  static ClipboardControllerAccessorState state;
  return state;
}

}  // namespace

std::shared_ptr<IClipboardController> AcquireClipboardController() {
  ClipboardControllerAccessorState& state = ClipboardControllerAccessorInstance();
  std::function<std::shared_ptr<IClipboardController>()> maker;
  {
    std::lock_guard lock(state.mutex);
    ++state.users;
    if (state.controller) return state.controller;
    maker = state.maker;
  }
  std::shared_ptr<IClipboardController> made =
      maker ? maker() : std::static_pointer_cast<IClipboardController>(std::make_shared<ClipboardController>());
  std::shared_ptr<IClipboardController> current;
  bool first = false;
  {
    std::lock_guard lock(state.mutex);
    // If the count fell back to zero meanwhile, nothing is stored and the caller gets null, as no
    // Release would be left to shut the controller down.
    if (!state.controller && state.users != 0) {
      state.controller = made;
      first = true;
    }
    current = state.controller;
  }
  // Another Acquire made one meanwhile: this one never ran and goes unused.
  if (first && made) made->Init();
  return current;
}

void ReleaseClipboardController() {
  ClipboardControllerAccessorState& state = ClipboardControllerAccessorInstance();
  std::shared_ptr<IClipboardController> last;
  {
    std::lock_guard lock(state.mutex);
    // A Release too many ends here; the unsigned count would otherwise wrap round to its largest
    // value.
    if (state.users == 0) return;
    if (--state.users == 0) last = std::move(state.controller);
  }
  if (last) last->Shutdown();
}

void SetClipboardControllerMaker(std::function<std::shared_ptr<IClipboardController>()> maker) {
  ClipboardControllerAccessorState& state = ClipboardControllerAccessorInstance();
  // Declared before the lock and so destroyed after it: whatever the replaced maker captured is
  // freed with the mutex released.
  std::function<std::shared_ptr<IClipboardController>()> earlier;
  std::lock_guard lock(state.mutex);
  earlier = std::exchange(state.maker, std::move(maker));
}

}  // namespace oxdatatransceiver
