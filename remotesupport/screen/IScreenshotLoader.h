#pragma once
// The start of a screenshot search: LoadScreenshot names who receives the
// result, then Load starts the search for the next screenshot the user takes.
// One loader serves every session, and each request keeps its own answer:
// the requests wait in the order they came (one per receiver, at most
// kMostPendingRequests), only the oldest is armed, and when it is answered
// (Answered: a screenshot or a failure) the next one is armed. A later
// request never takes over an earlier one's search. The receivers are held
// weakly: a receiver that is gone gets nothing, and one that goes away
// forgets its request (RemoveReceiver, from its destructor), so that the
// search does not outlive the one who asked.
//
// Threads: callable from any thread; nothing is called under its lock.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "remotesupport/screen/IReceiveScreenshotFromSystem.h"

namespace oxremotesupport {

class IScreenshotLoader : public std::enable_shared_from_this<IScreenshotLoader> {
 public:
  static constexpr std::size_t kMostPendingRequests = 64;

  IScreenshotLoader() = default;
  IScreenshotLoader(const IScreenshotLoader&) = delete;
  IScreenshotLoader& operator=(const IScreenshotLoader&) = delete;
  virtual ~IScreenshotLoader() = default;

  // Queues the receiver's request (a receiver already waiting keeps its
  // place; past the cap the request is refused with a level-300 line) and
  // Loads when it is the oldest.
  void LoadScreenshot(const std::shared_ptr<IReceiveScreenshotFromSystem>& receiver);
  // Arms the search for the oldest request.
  virtual void Load() = 0;
  // The oldest request, `receiver`'s, was answered: it leaves, and the next
  // one is armed.
  void Answered(const std::weak_ptr<void>& receiver);
  // `receiver`'s request (the same object, alive or not) is forgotten, and
  // disarmed when it was the armed one (the next one is armed then).
  // (Any weak reference to the receiver's object will do: a destructor has
  // only an expired one.)
  void RemoveReceiver(const std::weak_ptr<void>& receiver);

 protected:
  // The oldest request's receiver; empty when none waits.
  std::weak_ptr<IReceiveScreenshotFromSystem> Receiver() const;
  // Drops the search armed for `receiver`, if it still is the armed one.
  virtual void Disarm(const std::weak_ptr<void>& receiver) {}

 private:
  // Drops the requests of receivers that are gone (under m_mutex).
  void DropGoneLocked();

  mutable std::mutex m_mutex;
  std::deque<std::weak_ptr<IReceiveScreenshotFromSystem>> m_requests;
};

// True when both were made from the same owner (alive or not); two empty
// references are the same too.
bool SameOwner(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b);

}  // namespace oxremotesupport
