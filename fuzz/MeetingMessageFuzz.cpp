// The meeting messages' readers and printers and the meeting control's four
// message processors, fed with what a participant could send.
//
// Input: one byte of mode (bit 0: the control state is the take-over state,
// 3, else 0), then commands in their wire form one after another (what
// TryDeserialize takes, until it takes nothing). Each command is read as every
// message kind: every reader and printer runs, and only CException may leave
// a reader (printers never throw). A command whose alterations read is
// written back and must read the same. Then it goes to each of the four
// processors of a meeting of type 3 with an organizer, a presenter and a
// spectator (Source and Destination mostly name one of them); Process may
// throw only CException. After each command neither rights state may hold an
// empty rights map, a value 3 or more than 1024 keys, and each processor
// replays its state to one connection.
//
// Besides, the first 16 bytes make a rights map of permissions 0 to 13 with
// values 1 and 2, which must pack and unpack to itself.
#include "fuzz/FuzzSupport.h"

#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/CMeetingSettings.h"
#include "meetings/IMessageProcessor.h"
#include "meetings/MeetingChangeParticipantMessage.h"
#include "meetings/MeetingChangeRoleMessage.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/MeetingSetSettingsMessage.h"
#include "meetings/MessageSendingStrategyFactory.h"
#include "meetings/MessageSourceChecker.h"
#include "meetings/RightsProcessor.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/RightsMap.h"
#include "tests/meetings/MeetingControlDouble.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace oxfuzz::meeting_message_fuzz {

namespace {

using oxasiolib::MeetingControlImpl::IMessageProcessor;
using oxasiolib::MeetingControlImpl::MessageSourceChecker;
using oxasiolib::MeetingControlImpl::RightsProcessor;
using oxhelper::BCommand;

constexpr std::size_t kMessageFuzzMaxCommands = 64;

void MessageFuzzCheck(bool condition) {
  if (!condition) std::abort();
}

const oxhelper::ParticipantIdentifier kMessageFuzzOrganizer(1, 100000001);
const oxhelper::ParticipantIdentifier kMessageFuzzPresenter(2, 100000002);
const oxhelper::ParticipantIdentifier kMessageFuzzSpectator(3, 100000003);

template <class Message>
void CheckAlterationsRoundTrip(const BCommand& command) {
  typename Message::Alterations read;
  try {
    read = Message(command).GetAlterations();
  } catch (const oxhelper::CException&) {
    return;
  }
  Message written;
  written.SetAlterations(read);
  MessageFuzzCheck(written.GetAlterations() == read);
}

// Every reader and printer of every kind.
void ReadEveryKind(const BCommand& command) {
  (void)oxhelper::MeetingAddParticipantMessage(command).ToString();
  const oxhelper::MeetingChangeRoleMessage role(command);
  (void)role.ToString();
  (void)role.GetNewRoleValue();
  (void)role.GetParticipantToBeChanged();
  (void)role.GetSource();
  (void)role.GetDestination();
  (void)role.IsSynchronisation();
  (void)oxhelper::MeetingSetDefaultRightsMessage(command).ToString();
  (void)oxhelper::MeetingSetCustomRightsMessage(command).ToString();
  CheckAlterationsRoundTrip<oxhelper::MeetingSetDefaultRightsMessage>(command);
  CheckAlterationsRoundTrip<oxhelper::MeetingSetCustomRightsMessage>(command);
  const oxhelper::MeetingSetSettingsMessage settings(command);
  (void)settings.ToString();
  const oxhelper::CMeetingSettings record = settings.GetNewSettings();
  (void)record.ToString();
  (void)record.GetSource();
  (void)record.GetValue(oxhelper::CMeetingSettings::kParamSeeAll);
  (void)oxhelper::CMeetingSettings(command).ToString();
  const oxhelper::MeetingChangeParticipantMessage participant(command);
  (void)participant.ToString();
  (void)participant.GetName();
  (void)participant.GetAccountID();
  (void)participant.GetAccountPictureURL();
}

template <class Message>
void ProcessAs(IMessageProcessor<Message>& processor, const BCommand& command) {
  try {
    processor.Process(Message(command));
  } catch (const oxhelper::CException&) {
  }
}

template <class Message>
void CheckRightsState(IMessageProcessor<Message>& processor) {
  auto& checker = dynamic_cast<MessageSourceChecker<Message>&>(processor);
  const auto& state = dynamic_cast<RightsProcessor<Message>&>(checker.GetInner()).GetState();
  MessageFuzzCheck(state.size() <= RightsProcessor<Message>::kMaxKeys);
  for (const auto& [key, rights] : state) {
    MessageFuzzCheck(!rights.empty());
    for (const auto& [permission, value] : rights) MessageFuzzCheck(value == 1 || value == 2);
  }
}

// Source and Destination of a command name one of the participants when the
// command's type says so (the low two bits), so that the processors' checks
// get past the lookup.
void Address(BCommand& command) {
  const oxhelper::ParticipantIdentifier ids[] = {kMessageFuzzOrganizer, kMessageFuzzPresenter, kMessageFuzzSpectator};
  const std::uint8_t type = command.GetCommandType();
  if ((type & 3) != 3 && !command.HasParam(1)) oxhelper::SetParamParticipantIdentifier(command, 1, ids[type & 3]);
  if ((type & 12) != 12 && !command.HasParam(2)) {
    oxhelper::SetParamParticipantIdentifier(command, 2, ids[((type >> 2) & 3) % 3]);
  }
}

void CheckPackedRights(const std::uint8_t* data, std::size_t size) {
  oxhelper::RightsMap rights;
  for (std::size_t i = 0; i < size && i < 16; ++i) {
    rights[static_cast<oxhelper::ParticipantPermission>(data[i] % 14)] = 1 + ((data[i] >> 4) & 1);
  }
  const std::vector<std::uint8_t> packed = oxhelper::SerializeRights(rights);
  MessageFuzzCheck(oxhelper::ParseRights(packed.data(), packed.size()) == rights);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 1 || size > 200000) return 0;
  CheckPackedRights(data + 1, size - 1);

  oxtest::meetingstest::MeetingControlDouble control;
  control.Add(kMessageFuzzOrganizer, 4, L"O");
  control.Add(kMessageFuzzPresenter, 1, L"P");
  control.Add(kMessageFuzzSpectator, 2, L"S");
  control.controlState = (data[0] & 1) != 0 ? oxasiolib::kControlStateTakingOver : 0;
  oxasiolib::MessageSendingStrategyFactory factory;
  const auto defaults = factory.CreateDefaultRightsProcessor(3, control, control);
  const auto custom = factory.CreateCustomRightsProcessor(3, control, control);
  const auto settings = factory.CreateSettingsProcessor(3, control, control);
  const auto participants = factory.CreateParticipantChangeProcessor(3, control, control);
  const auto connection = control.participants.at(kMessageFuzzSpectator).connection;

  std::size_t at = 1;
  for (std::size_t n = 0; n < kMessageFuzzMaxCommands && at < size; ++n) {
    BCommand command;
    const std::size_t used = command.TryDeserialize(data + at, size - at);
    if (used == 0) break;
    at += used;
    ReadEveryKind(command);
    Address(command);
    ProcessAs(*defaults, command);
    ProcessAs(*custom, command);
    ProcessAs(*settings, command);
    ProcessAs(*participants, command);
    CheckRightsState(*defaults);
    CheckRightsState(*custom);
    defaults->SynchroniseTo(connection);
    custom->SynchroniseTo(connection);
    settings->SynchroniseTo(connection);
    participants->SynchroniseTo(connection);
    control.ClearSends();
  }
  return 0;
}

}  // namespace oxfuzz::meeting_message_fuzz
