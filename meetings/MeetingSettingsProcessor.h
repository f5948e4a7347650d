#pragma once
// The meeting's settings at the meeting control: one CMeetingSettings record,
// empty at first, changed only by the settings messages that pass the source
// check in front of it.
//
// Process merges the message's record into the current one (each parameter
// it carries, any id, replaces the current one; the others stay) and answers
// with a new settings message whose Source is the message's and whose record
// is the merged one. When the merged record differs from the current one
// (the record's own Source counts), it becomes the current record and the
// answer goes to every participant; otherwise only the sender's connection,
// while it lives, gets the answer. A message without a usable record changes
// nothing and echoes the current settings to its sender.
//
// SynchroniseTo sends the current record to one connection, without Source.

#include "meetings/CMeetingSettings.h"
#include "meetings/IMessageProcessor.h"
#include "meetings/MeetingSetSettingsMessage.h"

#include <memory>

namespace oxasiolib {

class IParticipantRepository;
class ISenderToParticipant;

namespace MeetingControlImpl {

class MeetingSettingsProcessor : public IMessageProcessor<oxhelper::MeetingSetSettingsMessage> {
 public:
  MeetingSettingsProcessor(IParticipantRepository& repository, ISenderToParticipant& sender);

  // Throws CException, before anything changes, when the merged record is
  // more than the wire form holds.
  void Process(const oxhelper::MeetingSetSettingsMessage& message) override;
  void SynchroniseTo(const std::shared_ptr<IRemoteSender>& connection) override;

  const oxhelper::CMeetingSettings& GetSettings() const { return m_settings; }

 private:
  IParticipantRepository& m_repository;
  ISenderToParticipant& m_sender;
  oxhelper::CMeetingSettings m_settings;
};

}  // namespace MeetingControlImpl
}  // namespace oxasiolib
