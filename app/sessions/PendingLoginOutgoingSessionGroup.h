#pragma once
// A group of outgoing sessions started together that log in as one (session
// type 8). It holds its pending members by session ID and follows their
// login steps: the group's state only moves forward through the steps
// (0 accepts any, 1 accepts 2 to 5, 2 accepts 3 to 5, 3 accepts 4 or 5, 4
// accepts 5, 5 and above none); a member that ends (7, 8, 10, 11) leaves the
// group, a failed member (6) leaves it while others remain, a member taken
// over (9) leaves it and is handed out; the last member leaving closes the
// group with its state. Ending the group ends its remaining members.
//
// Threads: any. One mutex guards the members and the state; members,
// signals and the login notifier are called after it was released. A step
// reported by a session that is no longer a member changes nothing.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/sessions/AbstractPendingLoginOutgoingSession.h"

namespace oxsessionmanagement {

class PendingLoginOutgoingSession;

class PendingLoginOutgoingSessionGroup : public AbstractPendingLoginOutgoingSession,
                                         public std::enable_shared_from_this<PendingLoginOutgoingSessionGroup> {
 public:
  static constexpr std::int32_t kSessionType = 8;
  using ChildPtr = std::shared_ptr<PendingLoginOutgoingSession>;
  using ChildCondition = std::function<bool(const ChildPtr& child)>;
  using ChildTakenSignal = boost::signals2::signal<void(const ChildPtr&)>;

  PendingLoginOutgoingSessionGroup(std::int32_t sessionId, std::int32_t childType,
                                   std::weak_ptr<oxshared::INetworkSideChannel> channel);

  // Ends every member, in ascending ID order; the group sends nothing itself.
  void End(std::int32_t reason) override;
  std::shared_ptr<oxsessionoutgoing::LoginGroupNotifier> GetLoginObject() const override { return m_login; }
  boost::signals2::connection ConnectStateChanged(const StateSlot& slot) override;
  boost::signals2::connection ConnectChildSessionTaken(const ChildTakenSignal::slot_type& slot);

  // Adds a member of the group's child type with a non-zero ID (replacing
  // one under its ID): the group follows its steps and gives it its login
  // notifier.
  void AddChildSession(const ChildPtr& child);
  ChildPtr TakeChild(std::int32_t sessionId);
  ChildPtr FindChild(std::int32_t sessionId) const;
  bool HasChildMatching(const ChildCondition& condition) const;
  bool HasChildren() const;
  int GetGroupState() const;

 private:
  void OnChildStateChanged(std::int32_t childId, int state);
  void SetGroupState(int state);

  const std::int32_t m_childType;
  const std::shared_ptr<oxsessionoutgoing::LoginGroupNotifier> m_login;
  mutable std::mutex m_mutex;
  std::map<std::int32_t, ChildPtr> m_children;  // under m_mutex
  int m_groupState = 0;                         // under m_mutex
  boost::signals2::signal<void(int)> m_groupStateChanged;
  ChildTakenSignal m_childSessionTaken;
};

}  // namespace oxsessionmanagement
