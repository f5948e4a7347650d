/*
 * Holds the meeting's settings record and folds incoming changes into it. Process first builds the
 * merged record and the answer, then compares with the stored record to choose between a reply to
 * the sender and a broadcast; SynchroniseTo hands the stored record to one connection.
 */
#include "meetings/MeetingSettingsProcessor.h"

#include "meetings/CParticipantRouter.h"
#include "meetings/IParticipantRepository.h"
#include "meetings/ISenderToParticipant.h"
#include "participants/CParticipant.h"

#include <cstdint>
#include <set>
#include <utility>

namespace oxasiolib::MeetingControlImpl {

namespace {

const std::set<std::uint8_t>& EverySettingsParam() {
  static const std::set<std::uint8_t> ids = [] {
    std::set<std::uint8_t> all;
    // The counter is wider than the id: a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (unsigned id = 0; id <= 255; ++id) all.insert(static_cast<std::uint8_t>(id));
    return all;
  }();
  return ids;
}

}  // namespace

MeetingSettingsProcessor::MeetingSettingsProcessor(IParticipantRepository& repository, ISenderToParticipant& sender)
    : m_repository(repository), m_sender(sender) {}

void MeetingSettingsProcessor::Process(const oxhelper::MeetingSetSettingsMessage& message) {
  const oxhelper::CMeetingSettings changes = message.GetNewSettings();
  oxhelper::CMeetingSettings merged(
      oxhelper::CopyBCommandParams(m_settings.GetCommand(), changes.GetCommand(), EverySettingsParam()));
  oxhelper::MeetingSetSettingsMessage answer;
  answer.SetSource(message.GetSource());
  // The order matters: the record is serialized before merged is moved away below, and a throw
  // here leaves m_settings untouched.
  answer.SetNewSettings(merged);
  if (merged == m_settings) {
    const std::shared_ptr<CParticipantRouter> source = m_repository.GetParticipant(message.GetSource());
    if (!source) return;
    const std::shared_ptr<IRemoteSender> connection = source->GetConnection();
    if (connection) m_sender.SendToParticipant(connection, answer.GetCommand());
    return;
  }
  m_settings = std::move(merged);
  m_sender.SendToAll(answer.GetCommand());
}

void MeetingSettingsProcessor::SynchroniseTo(const std::shared_ptr<IRemoteSender>& connection) {
  if (!connection) return;
  oxhelper::MeetingSetSettingsMessage message;
  message.SetNewSettings(m_settings);
  m_sender.SendToParticipant(connection, message.GetCommand());
}

}  // namespace oxasiolib::MeetingControlImpl
