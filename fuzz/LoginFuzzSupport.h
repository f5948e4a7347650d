#pragma once
// What the login fuzz targets set up alike: the partner's commands read from
// the input into the pipe socket, the device's settings, the GUI's answers,
// the login's collaborators and the network side's incoming command.
#include "authentication/LoginCollaborators.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Edition.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "ipc/BlockInformationStore.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PipeSocket.h"
#include "tests/support/RecordingNetworkSideChannel.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace oxfuzz {

// Reads at most `most` commands in their wire form from [next, end) into the
// pipe, each also handed to `each`; the pipe closes once they are read.
template <typename Each>
void PushPartnerCommands(oxtest::PipeSocket& pipe, const std::uint8_t* next, const std::uint8_t* end,
                         std::size_t most, Each each) {
  for (std::size_t i = 0; i < most && next < end; ++i) {
    oxhelper::BCommand command;
    const std::size_t used = command.TryDeserialize(next, static_cast<std::size_t>(end - next));
    if (used == 0) break;
    next += used;
    pipe.Push(command);
    each(command);
  }
  pipe.CloseWhenDrained();
}

// Whether the login server may send `sent` to its partner: class 4, types
// 53, 49, 47 and 5 only.
inline bool IsLoginServerCommandToPartner(const oxhelper::BCommand& sent) {
  const std::uint8_t type = sent.GetCommandType();
  return sent.GetCommandClass() == 4 && (type == 53 || type == 49 || type == 47 || type == 5);
}

// The stored edition, switched for the input and back when it returns.
class EditionSwitch {
 public:
  explicit EditionSwitch(std::uint32_t edition) : m_old(oxhelper::GetEdition()) { oxhelper::SetEdition(edition); }
  ~EditionSwitch() { oxhelper::SetEdition(m_old); }

 private:
  std::uint32_t m_old;
};

inline std::shared_ptr<oxclientbase::ClientSettings> LoginSettings(bool acceptIncoming, bool directLan,
                                                                   std::uint8_t level) {
  namespace ck = oxclientbase::ClientSettingsKeys;
  auto settings = std::make_shared<oxclientbase::ClientSettings>(oxhelper::PropertyFlags{1, 0},
                                                                 oxclientbase::ClientSettings::ConverterList{}, 0);
  settings->SetProperty(ck::Security_AcceptIncoming, SettingsValue(acceptIncoming), true, oxhelper::ChangedByLogic);
  settings->SetProperty(ck::General_DirectLAN, SettingsValue(directLan), true, oxhelper::ChangedByLogic);
  settings->SetProperty(ck::Security_Security_Limit_Authentication_Level, SettingsValue(static_cast<int>(level)), true,
                        oxhelper::ChangedByLogic);
  return settings;
}

// The network side's and the GUI's answers: the block store's (one per
// input, so that every input starts with an unknown partner), and `visible`
// to the question whether the app can be seen; nothing to anything else.
inline std::optional<oxhelper::BCommand> GuiAnswer(const oxhelper::BCommand& sent, bool visible,
                                                   oxnetwork::BlockInformationStore& blocks) {
  if (sent.GetCommandClass() == 1 && sent.GetCommandType() == 46) {
    oxhelper::BCommand answer(46);
    answer.SetCommandClass(1);
    if (blocks.Handle(sent, answer)) return answer;
    return std::nullopt;
  }
  if (sent.GetCommandClass() != 1 || sent.GetCommandType() != 44) return std::nullopt;
  oxhelper::BCommand answer(44);
  answer.SetCommandClass(1);
  answer.AddParamBool(3, visible);
  return answer;
}

// The collaborators both targets share: the recording channel, the pipe as
// the login's socket, timers on the manual clock, no account service.
inline oxshared::LoginCollaborators BaseLoginCollaborators(
    const std::shared_ptr<oxtest::RecordingNetworkSideChannel>& channel,
    const std::shared_ptr<oxtest::PipeSocket>& pipe, std::shared_ptr<oxclientbase::ClientSettings> clientSettings,
    std::shared_ptr<oxclientbase::ClientSettings> userSettings, boost::asio::io_context& io,
    oxtest::ManualClock& clock) {
  oxshared::LoginCollaborators collaborators;
  collaborators.channel = channel;
  collaborators.socketMaker = [pipe](std::int32_t) { return pipe; };
  collaborators.clientSettings = std::move(clientSettings);
  collaborators.userSettings = std::move(userSettings);
  collaborators.timerService = &io;
  collaborators.timers = clock.Factory();
  collaborators.editionUsesBlackWhiteList = [] { return false; };
  collaborators.secureNetwork = [] { return std::shared_ptr<oxencrypt::ISecureNetwork>(); };
  return collaborators;
}

// The network side's incoming session command for `session`: partner 4242,
// a participant login or not.
inline std::shared_ptr<oxhelper::BCommand> IncomingSessionCommand(std::int32_t session, bool participant) {
  auto incoming = std::make_shared<oxhelper::BCommand>(1);
  incoming->SetCommandClass(2);
  incoming->AddParamInt(252, session);
  incoming->AddParamUInt(1, 4242);
  incoming->AddParamBool(14, participant);
  return incoming;
}

}  // namespace oxfuzz
