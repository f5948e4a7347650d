/*
 * Makes the companion in two steps, because registering at the hub needs a shared pointer to it,
 * which its constructor cannot supply. One made with the public constructor alone is not
 * registered for the events.
 */
#include "app/sessions/ParticipantCompanion.h"

#include "participants/ICommonParticipantManager.h"

#include <utility>

namespace oxbasesession {

std::shared_ptr<ParticipantCompanion> ParticipantCompanion::Create(
    std::weak_ptr<oxshared::ICommonParticipantManager> manager, bool meeting, bool specialConnectionKind,
    std::shared_ptr<oxshared::CEventHub> hub) {
  auto companion = std::make_shared<ParticipantCompanion>(std::move(manager), meeting, specialConnectionKind, hub);
  // Without a hub the companion is still returned, only unregistered.
  if (const std::shared_ptr<oxshared::CEventHub>& own = companion->GetHub()) {
    own->RegisterEvent(oxshared::EventParticipantManagerSynchronized, companion);
    own->RegisterEvent(oxshared::EventAccountPictureChanged, companion);
  }
  return companion;
}

// The hub is kept by the base class, which is where Create gets it back from.
ParticipantCompanion::ParticipantCompanion(std::weak_ptr<oxshared::ICommonParticipantManager> manager, bool meeting,
                                           bool specialConnectionKind, std::shared_ptr<oxshared::CEventHub> hub)
    : oxshared::IEventHandler(std::move(hub)),
      m_manager(std::move(manager)),
      m_meeting(meeting),
      m_specialConnectionKind(specialConnectionKind) {}

ParticipantCompanion::~ParticipantCompanion() = default;

}  // namespace oxbasesession
