/*
 * Applies a change of participant data to the target's record in the repository and passes the
 * command on when the record came out different. Each failed check returns before the record is
 * altered.
 */
#include "meetings/ParticipantSettingsProcessor.h"

#include "core/commands/BCommand.h"
#include "meetings/CParticipantRouter.h"
#include "meetings/IParticipantRepository.h"
#include "meetings/ISenderToParticipant.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/ParticipantRole.h"

namespace oxasiolib::MeetingControlImpl {

ParticipantSettingsProcessor::ParticipantSettingsProcessor(IParticipantRepository& repository,
                                                           ISenderToParticipant& sender)
    : m_repository(repository), m_sender(sender) {}

void ParticipantSettingsProcessor::Process(const oxhelper::MeetingChangeParticipantMessage& message) {
  if (!message.HasSource() || !message.HasDestination()) return;
  const oxhelper::ParticipantIdentifier sourceId = message.GetSource();
  const oxhelper::ParticipantIdentifier targetId = message.GetDestination();
  const std::shared_ptr<CParticipantRouter> changer = m_repository.GetParticipant(sourceId);
  if (!changer) return;
  // A participant changing itself reuses the same pointer, so the comparison below finds changer
  // and target equal without a second lookup.
  const std::shared_ptr<CParticipantRouter> target =
      sourceId == targetId ? changer : m_repository.GetParticipant(targetId);
  if (!target) return;
  if (changer != target && !changer->HasRole(oxhelper::Role_Organizer)) return;
  // A full copy taken before Update; a reference would show the updated record and the comparison
  // below would never find a difference.
  const oxhelper::BCommand before = target->GetCommand();
  target->Update(oxhelper::MeetingAddParticipantMessage(message.GetCommand()));
  if (target->GetCommand() != before) m_sender.SendToAll(message.GetCommand());
}

void ParticipantSettingsProcessor::SynchroniseTo(const std::shared_ptr<IRemoteSender>&) {}

}  // namespace oxasiolib::MeetingControlImpl
