#pragma once
// The in-process notification centre: named notifications with an optional
// sender and a user-info dictionary, delivered synchronously to the observers
// of that name on the thread that posts. Observers are blocks registered by
// name (an empty name observes every notification) and removed by the token
// that registration returned; an observer may add or remove observers, or
// post, from inside its block. Once RemoveObserver has returned, the block is
// never called again: a removal waits for a call of it in flight on another
// thread (not for the call it is made from).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"

namespace oxplatform {

using UserInfo = std::map<std::string, Object>;

struct Notification {
  std::string name;
  const void* object = nullptr;
  UserInfo userInfo;
};

class NotificationCenter {
 public:
  using ObserverToken = std::uint64_t;
  using Block = std::function<void(const Notification&)>;

  // The process's default centre.
  static NotificationCenter& DefaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Never 0.
  ObserverToken AddObserver(const std::string& name, Block block);
  // Only the notifications whose object is `sender` (none: any object).
  ObserverToken AddObserver(const std::string& name, const void* sender, Block block);
  // A token already removed (or 0) is ignored. The block is released after
  // unlocking (or by the last call of it in flight).
  void RemoveObserver(ObserverToken token);

  // Calls every observer of the name (and every observer of all names), in
  // the order they were added, before it returns. An observer removed by an
  // earlier observer of the same post is not called.
  void PostNotification(const std::string& name, const void* object = nullptr, const UserInfo& userInfo = {});

 private:
  struct Entry {
    ObserverToken token;
    std::string name;
    const void* sender;
    std::shared_ptr<Block> block;
  };
  std::mutex m_mutex;
  std::vector<Entry> m_entries;
  ObserverToken m_nextToken = 1;
  ObserverCalls m_calls;
};

// The observations of one owner, all removed when the group goes (or on
// RemoveAll): an owner keeps one as a member so that no block of its outlives
// it. The group belongs to its owner's thread; the centre may be any.
class ObservationGroup {
 public:
  explicit ObservationGroup(NotificationCenter& center = NotificationCenter::DefaultCenter()) : center_(center) {}
  ~ObservationGroup() { RemoveAll(); }
  ObservationGroup(const ObservationGroup&) = delete;
  ObservationGroup& operator=(const ObservationGroup&) = delete;

  void Observe(const std::string& name, NotificationCenter::Block block) { Observe(name, nullptr, std::move(block)); }
  void Observe(const std::string& name, const void* sender, NotificationCenter::Block block) {
    tokens_.push_back(center_.AddObserver(name, sender, std::move(block)));
  }
  void RemoveAll() {
    std::vector<NotificationCenter::ObserverToken> tokens;
    tokens.swap(tokens_);
    for (const auto token : tokens) center_.RemoveObserver(token);
  }
  size_t size() const { return tokens_.size(); }

 private:
  NotificationCenter& center_;
  std::vector<NotificationCenter::ObserverToken> tokens_;
};

}  // namespace oxplatform
