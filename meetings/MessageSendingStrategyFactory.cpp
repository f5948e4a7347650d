/*
 * Chooses, by meeting type, the processor that handles a meeting message at the control. For a
 * type that keeps state, rights and settings messages pass a MessageSourceChecker that owns the
 * processor doing the work, while participant changes go straight to theirs. For other types a
 * DiscardMessageProcessor stands in, so callers get a processor in each case and need no test for
 * null. The repository and the sender are handed on by reference and must outlive the processors
 * that keep them.
 */
#include "meetings/MessageSendingStrategyFactory.h"

#include "meetings/DiscardMessageProcessor.h"
#include "meetings/MeetingChangeParticipantMessage.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/MeetingSetSettingsMessage.h"
#include "meetings/MeetingSettingsProcessor.h"
#include "meetings/MessageSourceChecker.h"
#include "meetings/ParticipantSettingsProcessor.h"
#include "meetings/RightsProcessor.h"

namespace oxasiolib {

namespace {

// Behind the source check for the meetings that keep state, else discarded.
template <class Message, class Make>
IMessageSendingStrategyFactory::Processor<Message> CheckedOrDiscarded(std::uint32_t meetingType,
                                                                      IParticipantRepository& repository,
                                                                      Make&& make) {
  // Tested before make is called, so a discarded meeting type never constructs the processor with
  // state.
  if (!MessageSendingStrategyFactory::KeepsMeetingState(meetingType)) {
    return std::make_unique<MeetingControlImpl::DiscardMessageProcessor<Message>>();
  }
  return std::make_unique<MeetingControlImpl::MessageSourceChecker<Message>>(repository, make());
}

}  // namespace

// The bounds are inclusive: 2, 3 and 4 give true, 1 and 5 give false. The Create methods below all
// decide by this test, so the set of types is changed here alone.
bool MessageSendingStrategyFactory::KeepsMeetingState(std::uint32_t meetingType) {
  return meetingType >= 2 && meetingType <= 4;
}

IMessageSendingStrategyFactory::Processor<oxhelper::MeetingSetDefaultRightsMessage>
MessageSendingStrategyFactory::CreateDefaultRightsProcessor(std::uint32_t meetingType,
                                                            IParticipantRepository& repository,
                                                            ISenderToParticipant& sender) {
  using Message = oxhelper::MeetingSetDefaultRightsMessage;
  // Only the sender is captured: RightsProcessor looks up no participant, while the checker around
  // it gets the repository.
  return CheckedOrDiscarded<Message>(meetingType, repository, [&sender] {
    return std::make_unique<MeetingControlImpl::RightsProcessor<Message>>(sender);
  });
}

IMessageSendingStrategyFactory::Processor<oxhelper::MeetingSetCustomRightsMessage>
MessageSendingStrategyFactory::CreateCustomRightsProcessor(std::uint32_t meetingType,
                                                           IParticipantRepository& repository,
                                                           ISenderToParticipant& sender) {
  using Message = oxhelper::MeetingSetCustomRightsMessage;
  return CheckedOrDiscarded<Message>(meetingType, repository, [&sender] {
    return std::make_unique<MeetingControlImpl::RightsProcessor<Message>>(sender);
  });
}

IMessageSendingStrategyFactory::Processor<oxhelper::MeetingSetSettingsMessage>
MessageSendingStrategyFactory::CreateSettingsProcessor(std::uint32_t meetingType, IParticipantRepository& repository,
                                                       ISenderToParticipant& sender) {
  using Message = oxhelper::MeetingSetSettingsMessage;
  return CheckedOrDiscarded<Message>(meetingType, repository, [&repository, &sender] {
    return std::make_unique<MeetingControlImpl::MeetingSettingsProcessor>(repository, sender);
  });
}

IMessageSendingStrategyFactory::Processor<oxhelper::MeetingChangeParticipantMessage>
MessageSendingStrategyFactory::CreateParticipantChangeProcessor(std::uint32_t meetingType,
                                                                IParticipantRepository& repository,
                                                                ISenderToParticipant& sender) {
  using Message = oxhelper::MeetingChangeParticipantMessage;
  // No MessageSourceChecker here: it admits organizers and presenters, but a plain participant may
  // change its own data, so ParticipantSettingsProcessor does its own check of the source.
  if (!KeepsMeetingState(meetingType)) {
    return std::make_unique<MeetingControlImpl::DiscardMessageProcessor<Message>>();
  }
  return std::make_unique<MeetingControlImpl::ParticipantSettingsProcessor>(repository, sender);
}

}  // namespace oxasiolib
