#pragma once
// The participant companion of a session endpoint: it follows the session's
// participant manager (weakly) for the user interface's participant views,
// listening to the hub's participant-manager synchronisation (1013) and
// account-picture (1060) events. This program has no participant views: the
// events change nothing.

#include <memory>

#include "core/settings/CEventHub.h"

namespace oxshared {
class ICommonParticipantManager;
}

namespace oxbasesession {

class ParticipantCompanion : public oxshared::IEventHandler {
 public:
  // Registered at the hub for 1013 and 1060 (removed again when it goes).
  static std::shared_ptr<ParticipantCompanion> Create(std::weak_ptr<oxshared::ICommonParticipantManager> manager,
                                                      bool meeting, bool specialConnectionKind,
                                                      std::shared_ptr<oxshared::CEventHub> hub);

  ParticipantCompanion(std::weak_ptr<oxshared::ICommonParticipantManager> manager, bool meeting,
                       bool specialConnectionKind, std::shared_ptr<oxshared::CEventHub> hub);
  ~ParticipantCompanion() override;

  void HandleEvent(oxshared::eEventType type, std::shared_ptr<oxshared::CEventProperties> properties) override {}

  bool IsMeeting() const { return m_meeting; }
  bool IsSpecialConnectionKind() const { return m_specialConnectionKind; }
  std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const { return m_manager.lock(); }

 private:
  const std::weak_ptr<oxshared::ICommonParticipantManager> m_manager;
  const bool m_meeting;
  const bool m_specialConnectionKind;
};

}  // namespace oxbasesession
