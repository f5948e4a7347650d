#pragma once
// The groups of outgoing sessions started together, as the session manager
// asks them: the group an outgoing entry belongs in, and the pending
// children that live in the groups instead of the manager's register.
//
// The manager calls these outside its own lock; the groups keep their own.

#include <functional>
#include <memory>

#include "app/sessions/IOutgoingSessionEntry.h"

namespace oxsessionmanagement {

class IMultiConnectManager {
 public:
  using OutgoingEntryPtr = std::shared_ptr<IOutgoingSessionEntry>;
  using Condition = std::function<bool(const OutgoingEntryPtr& entry)>;

  virtual ~IMultiConnectManager() = default;
  // For an entry whose connection parameters ask for a group: places it as a
  // child of the group of their group number and returns the group (made
  // when missing); empty for any other entry.
  virtual OutgoingEntryPtr HandleMultiConnectOutgoingSession(const OutgoingEntryPtr& entry) = 0;
  // Takes the pending child of the ID out of its group (a group left without
  // children finishes); empty when there is none.
  virtual OutgoingEntryPtr RemovePendingChild(std::int32_t sessionId) = 0;
  // As RemovePendingChild, and the child is ended with the reason.
  virtual void LeavePendingChild(std::int32_t sessionId, std::int32_t reason) = 0;
  virtual OutgoingEntryPtr FindPendingChild(std::int32_t sessionId) = 0;
  virtual bool AnyChildMatches(const Condition& condition) = 0;
};

}  // namespace oxsessionmanagement
