#pragma once
// Collects the outgoing sessions started together into groups by their
// group number: a pending member session (type 3) whose connection
// parameters ask for a group becomes a member of the live group of that
// number, made (with a new session ID) when there is none. The session
// manager registers the group in place of its members, and finds, takes and
// ends the members here. A group lives while the register or a caller holds
// it; when it goes, its number is free again.
//
// Threads: any. One plain mutex guards only the map of groups; groups and
// members are called, and groups released, after it was released.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "app/sessions/IMultiConnectManager.h"

namespace oxsessionmanagement {

class ISessionManager;
class PendingLoginOutgoingSessionGroup;

class MultiConnectManager : public IMultiConnectManager, public std::enable_shared_from_this<MultiConnectManager> {
 public:
  static std::shared_ptr<MultiConnectManager> Create(const std::weak_ptr<ISessionManager>& manager);
  MultiConnectManager(const MultiConnectManager&) = delete;
  MultiConnectManager& operator=(const MultiConnectManager&) = delete;

  // IMultiConnectManager. The group is returned while it has members.
  OutgoingEntryPtr HandleMultiConnectOutgoingSession(const OutgoingEntryPtr& entry) override;
  // A group left without members closes.
  OutgoingEntryPtr RemovePendingChild(std::int32_t sessionId) override;
  void LeavePendingChild(std::int32_t sessionId, std::int32_t reason) override;
  OutgoingEntryPtr FindPendingChild(std::int32_t sessionId) override;
  bool AnyChildMatches(const Condition& condition) override;

  // The number of group numbers with a live group.
  std::size_t GetGroupCount();

 private:
  explicit MultiConnectManager(const std::weak_ptr<ISessionManager>& manager);
  // Makes a group owned so that its number is erased from the map when it goes.
  std::shared_ptr<PendingLoginOutgoingSessionGroup> MakeGroup(std::int32_t groupNumber, std::int32_t groupId);
  void EraseGroupNumber(std::int32_t groupNumber);
  // The live groups in ascending group number.
  std::map<std::int32_t, std::shared_ptr<PendingLoginOutgoingSessionGroup>> LiveGroups();

  const std::weak_ptr<ISessionManager> m_manager;
  std::mutex m_mutex;
  std::map<std::int32_t, std::weak_ptr<PendingLoginOutgoingSessionGroup>> m_groups;  // under m_mutex
};

}  // namespace oxsessionmanagement
