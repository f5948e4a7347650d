/*
 * Keeps one observer for the whole process and a mute count for each thread. A note from an
 * unmuted thread copies the observer under the mutex and calls it after unlocking, so the observer
 * may replace itself without a deadlock, and a replaced one stays alive until its call returns.
 */
#include "platform/ui/UiChanges.h"

#include <memory>
#include <mutex>
#include <utility>

namespace oxplatform {
namespace {

struct ChangeObserver {
  std::mutex mutex;
  std::shared_ptr<const std::function<void()>> observer;
};

ChangeObserver& Observer() {
  static ChangeObserver* observer = new ChangeObserver();  // used until the process ends
  return *observer;
}

// A count, not a flag, so nested UiChangesMuted objects unmute only when the outermost ends.
thread_local int mutedDepth = 0;

}  // namespace

UiChangesMuted::UiChangesMuted() { ++mutedDepth; }
UiChangesMuted::~UiChangesMuted() { --mutedDepth; }

std::function<void()> SetUiChangeObserver(std::function<void()> observer) {
  auto next = observer ? std::make_shared<const std::function<void()>>(std::move(observer)) : nullptr;
  std::shared_ptr<const std::function<void()>> previous;
  {
    std::lock_guard lock(Observer().mutex);
    previous = std::exchange(Observer().observer, std::move(next));
  }
  return previous ? *previous : std::function<void()>();
}

void NoteUiChange() {
  if (mutedDepth > 0) return;
  std::shared_ptr<const std::function<void()>> observer;
  {
    std::lock_guard lock(Observer().mutex);
    observer = Observer().observer;
  }
  if (observer) (*observer)();
}

}  // namespace oxplatform
