/*
 * Folds the login states of several members into one group state. A child's state signal leads to
 * OnChildStateChanged, which decides under the mutex what changes and acts after releasing it:
 * first the takeover, then the group state, then the closing. Children are copied or moved out of
 * the map before they are called, so they may call back into the group.
 */
#include "app/sessions/PendingLoginOutgoingSessionGroup.h"

#include <optional>
#include <utility>
#include <vector>

#include "app/sessions/LoginGroupNotifier.h"
#include "app/sessions/PendingLoginOutgoingSession.h"

namespace oxsessionmanagement {

namespace {

// These states take a child out however many are left; 6 and 9 have their own rules in
// OnChildStateChanged.
bool GroupEndsChild(int state) { return state == 7 || state == 8 || state == 10 || state == 11; }
constexpr int kGroupFailedState = 6;
constexpr int kGroupTakenState = 9;

// Whether the group in `current` moves on to `next`: only forward through
// the login steps 1 to 5.
bool GroupMovesForward(int current, int next) {
  // From 0 every state is accepted, even one above 5. From 3 the group moves to 4, but not to 2 or
  // 6, and from 5 on it stays.
  if (current == 0) return true;
  if (current >= 5 || current < 0) return false;
  return next > current && next <= 5;
}

}  // namespace

PendingLoginOutgoingSessionGroup::PendingLoginOutgoingSessionGroup(std::int32_t sessionId, std::int32_t childType,
                                                                   std::weak_ptr<oxshared::INetworkSideChannel> channel)
    : AbstractPendingLoginOutgoingSession(sessionId, kSessionType, std::move(channel)),
      m_childType(childType),
      m_login(std::make_shared<oxsessionoutgoing::LoginGroupNotifier>()) {}

void PendingLoginOutgoingSessionGroup::End(std::int32_t reason) {
  std::map<std::int32_t, ChildPtr> children;
  {
    // The map is emptied first, so a state that a child reports while ending finds no child here
    // and does not close the group.
    std::lock_guard lock(m_mutex);
    children.swap(m_children);
  }
  for (const auto& [id, child] : children) child->End(reason);
}

boost::signals2::connection PendingLoginOutgoingSessionGroup::ConnectStateChanged(const StateSlot& slot) {
  return m_groupStateChanged.connect(slot);
}

boost::signals2::connection PendingLoginOutgoingSessionGroup::ConnectChildSessionTaken(
    const ChildTakenSignal::slot_type& slot) {
  return m_childSessionTaken.connect(slot);
}

void PendingLoginOutgoingSessionGroup::AddChildSession(const ChildPtr& child) {
  if (!child || child->GetSessionID() == 0 || child->GetSessionType() != m_childType) return;
  const std::int32_t childId = child->GetSessionID();
  // The weak capture avoids a cycle of group, child and slot. A state reported before the child is
  // in the map is ignored.
  child->ConnectStateChanged([childId, weak = weak_from_this()](int state) {
    if (const auto group = weak.lock()) group->OnChildStateChanged(childId, state);
  });
  child->SetLoginObject(m_login);
  // Holds a child that had the same ID, and releases it only after the mutex, being declared
  // before the lock.
  ChildPtr replaced;
  std::lock_guard lock(m_mutex);
  replaced = std::exchange(m_children[childId], child);
}

PendingLoginOutgoingSessionGroup::ChildPtr PendingLoginOutgoingSessionGroup::TakeChild(std::int32_t sessionId) {
  std::lock_guard lock(m_mutex);
  const auto it = m_children.find(sessionId);
  if (it == m_children.end()) return nullptr;
  ChildPtr child = std::move(it->second);
  m_children.erase(it);
  return child;
}

PendingLoginOutgoingSessionGroup::ChildPtr PendingLoginOutgoingSessionGroup::FindChild(std::int32_t sessionId) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_children.find(sessionId);
  return it == m_children.end() ? nullptr : it->second;
}

bool PendingLoginOutgoingSessionGroup::HasChildMatching(const ChildCondition& condition) const {
  if (!condition) return false;
  std::map<std::int32_t, ChildPtr> children;
  {
    // The condition runs on a copy, so it may use the group without blocking on the mutex.
    std::lock_guard lock(m_mutex);
    children = m_children;
  }
  for (const auto& [id, child] : children) {
    if (condition(child)) return true;
  }
  return false;
}

bool PendingLoginOutgoingSessionGroup::HasChildren() const {
  std::lock_guard lock(m_mutex);
  return !m_children.empty();
}

int PendingLoginOutgoingSessionGroup::GetGroupState() const {
  std::lock_guard lock(m_mutex);
  return m_groupState;
}

void PendingLoginOutgoingSessionGroup::OnChildStateChanged(std::int32_t childId, int state) {
  ChildPtr left;
  std::optional<int> closeWith;
  std::optional<int> moveTo;
  bool taken = false;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_children.find(childId);
    // A late report from a child that has left changes nothing.
    if (it == m_children.end()) return;
    const std::size_t before = m_children.size();
    // With two children, state 6 removes the one that failed; a single child with state 6 stays,
    // and the state is only tried as a step of the group.
    if (GroupEndsChild(state) || (state == kGroupFailedState && before > 1) || state == kGroupTakenState) {
      left = std::move(it->second);
      m_children.erase(it);
      taken = state == kGroupTakenState;
      // Only the last child to leave closes the group: of two children, the first reporting 7 just
      // leaves, and the second reporting 9 closes it with 9.
      if (m_children.empty()) closeWith = state;
    } else if (GroupMovesForward(m_groupState, state)) {
      moveTo = state;
    }
  }
  if (taken) {
    // Disabled before the signal, so that the shared notifier already turns away new login
    // notifications when the listeners learn of the takeover.
    m_login->Disable();
    m_childSessionTaken(left);
  }
  if (moveTo) SetGroupState(*moveTo);
  if (closeWith) {
    // Set before closing, so that a listener of the closing reads the final state.
    SetGroupState(*closeWith);
    NotifyClosed(true);
  }
}

void PendingLoginOutgoingSessionGroup::SetGroupState(int state) {
  {
    std::lock_guard lock(m_mutex);
    // An unchanged state is not signalled again.
    if (m_groupState == state) return;
    m_groupState = state;
  }
  m_login->SetGroupState(state);
  m_groupStateChanged(state);
}

}  // namespace oxsessionmanagement
