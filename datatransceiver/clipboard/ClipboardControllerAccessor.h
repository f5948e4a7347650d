#pragma once
// The process's one clipboard controller, shared by every clipboard data
// transceiver through a use count: the first Acquire makes the controller
// and runs its Init, the last Release runs its Shutdown and drops it. Every
// Acquire is paired with one Release.
//
// Threads: any. One mutex guards the count and the controller; Init and
// Shutdown run after it is released, so that a Release from the
// controller's own thread (the last instance going during a send) cannot
// wait on it. A controller being shut down is not handed out: an Acquire
// after the last Release makes a new one.
#include <functional>
#include <memory>

namespace oxdatatransceiver {

class IClipboardController;

std::shared_ptr<IClipboardController> AcquireClipboardController();
void ReleaseClipboardController();

// What the first Acquire makes (the device's ClipboardController when
// empty); for the program's start-up and tests, set while no controller lives.
void SetClipboardControllerMaker(std::function<std::shared_ptr<IClipboardController>()> maker);

}  // namespace oxdatatransceiver
