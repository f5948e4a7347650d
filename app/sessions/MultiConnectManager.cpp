/*
 * Groups the member sessions by number while holding only weak references, so that the map keeps
 * no group alive. HandleMultiConnectOutgoingSession finds or makes the group and adds the member;
 * the other calls take a snapshot from LiveGroups and ask each group with the mutex free. A
 * group's deleter comes back through EraseGroupNumber and takes the mutex, so the last reference
 * to a group must not be dropped while the mutex is held.
 */
#include "app/sessions/MultiConnectManager.h"

#include <utility>

#include "app/sessions/ISessionManager.h"
#include "app/sessions/PendingLoginOutgoingSession.h"
#include "app/sessions/PendingLoginOutgoingSessionGroup.h"
#include "network/session/CConnectParam.h"

namespace oxsessionmanagement {

MultiConnectManager::MultiConnectManager(const std::weak_ptr<ISessionManager>& manager) : m_manager(manager) {}

std::shared_ptr<MultiConnectManager> MultiConnectManager::Create(const std::weak_ptr<ISessionManager>& manager) {
  return std::shared_ptr<MultiConnectManager>(new MultiConnectManager(manager));
}

// A group that has expired but still has its entry in the map is not counted.
std::size_t MultiConnectManager::GetGroupCount() { return LiveGroups().size(); }

void MultiConnectManager::EraseGroupNumber(std::int32_t groupNumber) {
  std::lock_guard lock(m_mutex);
  const auto it = m_groups.find(groupNumber);
  // A group made meanwhile under the number stays.
  if (it != m_groups.end() && it->second.expired()) m_groups.erase(it);
}

std::shared_ptr<PendingLoginOutgoingSessionGroup> MultiConnectManager::MakeGroup(std::int32_t groupNumber,
                                                                                  std::int32_t groupId) {
  // The weak capture lets a group outlive the manager; it is then just deleted. When the deleter
  // runs, the use count is already zero, so the map's reference to this group counts as expired.
  auto deleter = [groupNumber, weak = weak_from_this()](PendingLoginOutgoingSessionGroup* group) {
    if (const std::shared_ptr<MultiConnectManager> self = weak.lock()) self->EraseGroupNumber(groupNumber);
    delete group;
  };
  auto* group = new PendingLoginOutgoingSessionGroup(groupId, PendingLoginOutgoingSession::kSessionType, {});
  // Should the control block fail, the deleter runs on the group and the failure goes on.
  return std::shared_ptr<PendingLoginOutgoingSessionGroup>(group, deleter);
}

IMultiConnectManager::OutgoingEntryPtr MultiConnectManager::HandleMultiConnectOutgoingSession(
    const OutgoingEntryPtr& entry) {
  // Null here and in the checks below means that the entry does not belong in a group; nothing has
  // been changed by then.
  const auto child = std::dynamic_pointer_cast<PendingLoginOutgoingSession>(entry);
  if (!child || child->GetSessionType() != PendingLoginOutgoingSession::kSessionType ||
      child->GetState() != SessionState::Pending) {
    return nullptr;
  }
  const std::shared_ptr<oxshared::CConnectParam> param = child->GetConnectParam();
  if (!param || !param->IsMultiConnect()) return nullptr;
  const std::int32_t groupNumber = param->GetGroupNumber();
  const std::shared_ptr<ISessionManager> manager = m_manager.lock();
  if (!manager) return nullptr;

  std::shared_ptr<PendingLoginOutgoingSessionGroup> group;
  {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_groups.find(groupNumber); it != m_groups.end()) group = it->second.lock();
  }
  if (!group) {
    // The ID is drawn outside the mutex; a group made meanwhile wins.
    std::shared_ptr<PendingLoginOutgoingSessionGroup> made = MakeGroup(groupNumber, manager->CreateSessionId());
    {
      std::lock_guard lock(m_mutex);
      // A new slot and an expired one both lock to null, so one test covers both. If two threads
      // start group 5 together, the first stores its group; the second finds it, uses it and drops
      // its own, whose deleter leaves the slot alone because the stored group is alive.
      std::weak_ptr<PendingLoginOutgoingSessionGroup>& slot = m_groups[groupNumber];
      group = slot.lock();
      if (!group) {
        slot = made;
        group = made;
      }
    }
    // A group that lost is released here, outside the mutex its deleter takes.
  }

  group->AddChildSession(child);
  const std::int32_t childId = child->GetSessionID();
  // The handler captures the ID and a weak manager, not the child: a child held by its own signal
  // would never be freed.
  child->ConnectClosed([childId, weak = weak_from_this()](bool flag) {
    if (const std::shared_ptr<MultiConnectManager> self = weak.lock()) {
      self->LeavePendingChild(childId, flag ? IIncomingSessionEntry::kEndByUser : 0);
    }
  });
  // AddChildSession silently refuses a child with ID 0, so a group made just now can be empty.
  // Null is returned then, and with the last reference gone the number becomes free.
  return group->HasChildren() ? group : nullptr;
}

std::map<std::int32_t, std::shared_ptr<PendingLoginOutgoingSessionGroup>> MultiConnectManager::LiveGroups() {
  std::map<std::int32_t, std::shared_ptr<PendingLoginOutgoingSessionGroup>> live;
  // The returned map holds strong references, so the groups stay alive while the caller works on
  // them, and one that is released last by the caller goes with the mutex free.
  std::lock_guard lock(m_mutex);
  for (const auto& [number, weak] : m_groups) {
    if (auto group = weak.lock()) live.emplace(number, std::move(group));
  }
  return live;
}

IMultiConnectManager::OutgoingEntryPtr MultiConnectManager::RemovePendingChild(std::int32_t sessionId) {
  for (const auto& [number, group] : LiveGroups()) {
    if (std::shared_ptr<PendingLoginOutgoingSession> child = group->TakeChild(sessionId)) {
      // Taking the last member closes the group, but the child itself is only handed over, not
      // ended.
      if (!group->HasChildren()) group->NotifyClosed(true);
      return child;
    }
  }
  return nullptr;
}

void MultiConnectManager::LeavePendingChild(std::int32_t sessionId, std::int32_t reason) {
  // The child is out of its group before it is ended. Should End raise its closed signal, the
  // handler connected above finds no such child and stops there.
  if (const OutgoingEntryPtr child = RemovePendingChild(sessionId)) child->End(reason);
}

IMultiConnectManager::OutgoingEntryPtr MultiConnectManager::FindPendingChild(std::int32_t sessionId) {
  for (const auto& [number, group] : LiveGroups()) {
    if (std::shared_ptr<PendingLoginOutgoingSession> child = group->FindChild(sessionId)) return child;
  }
  return nullptr;
}

bool MultiConnectManager::AnyChildMatches(const Condition& condition) {
  // An empty condition matches nothing and is not called.
  if (!condition) return false;
  for (const auto& [number, group] : LiveGroups()) {
    if (group->HasChildMatching([&condition](const PendingLoginOutgoingSessionGroup::ChildPtr& child) {
          return condition(child);
        })) {
      return true;
    }
  }
  return false;
}

}  // namespace oxsessionmanagement
