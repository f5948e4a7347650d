#pragma once
// The start of a screenshot search: LoadScreenshot names who receives the
// result, then Load starts (or restarts) the search for the next screenshot
// the user takes. The receiver is held weakly: a receiver that is gone gets
// nothing, and one that goes away while it is the receiver forgets its
// search (RemoveReceiver, from its destructor), so that the search does not
// outlive the one who asked.
//
// Threads: callable from any thread; nothing is called under its lock.

#include <memory>
#include <mutex>

#include "remotesupport/screen/IReceiveScreenshotFromSystem.h"

namespace oxremotesupport {

class IScreenshotLoader {
 public:
  IScreenshotLoader() = default;
  IScreenshotLoader(const IScreenshotLoader&) = delete;
  IScreenshotLoader& operator=(const IScreenshotLoader&) = delete;
  virtual ~IScreenshotLoader() = default;

  // Stores the receiver, then Load.
  void LoadScreenshot(const std::shared_ptr<IReceiveScreenshotFromSystem>& receiver);
  virtual void Load() = 0;
  // When `receiver` (the same object, alive or not) is the stored receiver,
  // it is forgotten and its search disarmed.
  // (Any weak reference to the receiver's object will do: a destructor has
  // only an expired one.)
  void RemoveReceiver(const std::weak_ptr<void>& receiver);

 protected:
  std::weak_ptr<IReceiveScreenshotFromSystem> Receiver() const;
  // Drops the search armed for `receiver`, if it still is the armed one.
  virtual void Disarm(const std::weak_ptr<void>& receiver) {}

 private:
  mutable std::mutex m_mutex;
  std::weak_ptr<IReceiveScreenshotFromSystem> m_receiver;
};

// True when both were made from the same owner (alive or not); two empty
// references are the same too.
bool SameOwner(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b);

}  // namespace oxremotesupport
