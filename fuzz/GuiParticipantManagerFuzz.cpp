// Feeds commands parsed out of arbitrary bytes to the GUI side's participant
// manager as the channel delivers them: meeting commands (stream
// registrations, subscriptions, closes, removals, participant-manager commands,
// completions), transfer openings and access-control wrappers, with stream
// listeners connected early and late whose slots read the manager again. The
// same bytes answer a block-information load. No exception may leave, every
// meeting command is answered with a known result code, the tables stay
// within their caps, and a loaded record holds exactly what the answer carried.
//
// Input: one byte (own client number, the owner's connection type, direct
// flag), then records of one selector byte and one command in its wire form.
#include "authentication/BlockInformationAdapter.h"
#include "authentication/BlockInformationProxy.h"
#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "fuzz/FuzzSupport.h"
#include "participants/CParticipantManager.h"
#include "tests/support/RecordingNetworkSideChannel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace oxfuzz::gui_participant_manager_fuzz {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

class FuzzOwner : public oxshared::IParticipantManagerOwner {
 public:
  std::int32_t GetSessionID() const override { return 42; }
  std::int32_t GetConnectionType() const override { return connectionType; }
  bool IsDirectConnection() const override { return direct; }
  std::wstring GetPartnerText() const override { return L""; }
  std::wstring GetSessionIdentifierText() const override { return L"s00-000-042"; }

  std::int32_t connectionType = 1;
  bool direct = false;
};

// Slots that read the manager again, as the session's stream users do.
struct Listeners {
  explicit Listeners(oxshared::CParticipantManager& manager) {
    connections.emplace_back(manager.ConnectStreamRegistered([&manager](const oxhelper::DataStream& stream) {
      (void)manager.GetParticipantDisplayName(stream.m_sourceParticipant, 0x7F);
      (void)manager.GetStreamSource(stream.m_streamId);
    }));
    connections.emplace_back(manager.ConnectStreamSubscription(
        [&manager](const oxhelper::DataStream&, const ParticipantIdentifier& subscriber, bool) {
          (void)manager.AllowedToTransferFilesSC(subscriber);
        }));
    connections.emplace_back(manager.ConnectStreamClosed([&manager](const oxhelper::DataStream& stream) {
      oxclientbase::RegisteredStream registered;
      (void)manager.GetRegStream(stream.m_streamId, registered);
    }));
  }
  std::vector<boost::signals2::scoped_connection> connections;
};

void CheckResult(std::int32_t result) {
  if (result < 1 || result > 3) std::abort();
}

void LoadWithAnswer(const BCommand& answer) {
  auto channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  channel->SetAnswer([&answer](const BCommand&) { return std::optional<BCommand>(answer); });
  auto proxy = std::make_shared<oxshared::BlockInformationProxy>(7, channel);
  if (!proxy->IsLoaded()) std::abort();
  const auto expect = [&answer](std::uint8_t id, std::uint32_t value) {
    const auto [found, carried] = answer.GetParamUInt(id);
    if (value != (found != 0 ? carried : 0)) std::abort();
  };
  expect(2, proxy->GetBlockedUntil());
  expect(3, proxy->GetBlockCount());
  expect(6, proxy->GetFailedAttempts());
  oxshared::BlockInformationAdapter adapter(proxy);
  adapter.AddFailedAttempt();
  if ((answer.GetParamUInt(6).second & 1) != 0) adapter.Block();
  (void)adapter.GetRemainingBlockTime();
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  auto owner = std::make_shared<FuzzOwner>();
  owner->connectionType = (data[0] & 0x40) != 0 ? 9 : 1;
  owner->direct = (data[0] & 0x80) != 0;
  auto channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  oxshared::CParticipantManager manager(owner, channel);
  manager.SetMyParticipantIdentifier(ParticipantIdentifier(42, data[0] & 0x3F));
  Listeners early(manager);
  std::vector<std::unique_ptr<Listeners>> late;
  oxfuzz::SelectedCommands records(data + 1, size - 1);
  while (const auto record = records.Next()) {
    const std::uint8_t selector = record->selector;
    const auto& command = record->command;
    switch (selector & 7) {
      case 0:
      case 1:
        CheckResult(manager.Received_MeetingCommand(command));
        break;
      case 2:
        manager.Received_PMSynchronization(command);
        break;
      case 3:
        manager.ProcessAccessControlCommand(*command);
        break;
      case 4:
        LoadWithAnswer(*command);
        break;
      case 5:
        if (late.size() < 4) late.push_back(std::make_unique<Listeners>(manager));
        break;
      case 6:
        manager.StartFullSynchronisation(42);
        manager.RegisterNewStream(command->GetParamInt(100).second, {}, command->GetParamByte(101).second, false, 0,
                                  false, false, command->GetParamUInt64(107).second, false,
                                  oxhelper::GetParamParticipantIdentifier(*command, 2), false, false);
        break;
      default:
        (void)manager.GetParticipantsSorted();
        (void)manager.GetPartnerDisplayName(selector >> 3);
        (void)manager.GetParticipantDisplayName(oxhelper::GetParamParticipantIdentifier(*command, 1), selector >> 3);
        (void)manager.AllowedToTransferFilesSC(oxhelper::GetParamParticipantIdentifier(*command, 1));
        break;
    }
    if (manager.GetParticipantCount() > oxclientbase::CParticipantManagerBase::kMaxParticipants) std::abort();
    if (channel->SentCount() > 4 * size) std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Nothing the network side sends may throw out of the manager.
  return oxfuzz::RunQuietly(0, [&] { Run(data, size); });
}

}  // namespace oxfuzz::gui_participant_manager_fuzz
