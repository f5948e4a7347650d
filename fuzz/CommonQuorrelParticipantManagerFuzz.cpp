// Feeds commands parsed out of arbitrary bytes to the GUI side's participant
// manager of the newer meeting generation as the channel delivers them:
// meeting commands of every type (bounced ones among them), synchronisation
// states, pending-participant commands, with stream listeners connected early
// and late whose slots read the manager again, and the user's accepts and
// queries in between. No exception may leave, every meeting command is
// answered with a known result code, the completion runs at most once per
// change from 1 to 2, and the tables stay within their caps.
//
// Input: one byte (own client number), then records of one selector byte and
// one command in its wire form.
#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "fuzz/FuzzSupport.h"
#include "meetings/quorrel/CommonQuorrelParticipantManager.h"
#include "meetings/quorrel/ManagerImpl.h"
#include "tests/support/RecordingNetworkSideChannel.h"

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace oxfuzz::common_quorrel_participant_manager_fuzz {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxshared::quorrel::CommonQuorrelParticipantManager;

class CommonQuorrelFuzzOwner : public oxshared::IParticipantManagerOwner {
 public:
  std::int32_t GetSessionID() const override { return 42; }
  std::int32_t GetConnectionType() const override { return 3; }
  bool IsDirectConnection() const override { return false; }
  std::wstring GetPartnerText() const override { return L""; }
  std::wstring GetSessionIdentifierText() const override { return L"m00-000-042"; }
};

// Slots that read the manager again, as the session's stream users do.
struct CommonQuorrelFuzzListeners {
  explicit CommonQuorrelFuzzListeners(CommonQuorrelParticipantManager& manager) {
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

void CommonQuorrelFuzzRun(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  auto owner = std::make_shared<CommonQuorrelFuzzOwner>();
  auto channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  CommonQuorrelParticipantManager manager(owner, channel);
  manager.SetMyParticipantIdentifier(ParticipantIdentifier(42, data[0]));
  std::size_t completions = 0;
  std::size_t changesToTwo = 0;
  boost::signals2::scoped_connection synchronised = oxshared::CEventHub::GetInstance()->ConnectEvent(
      oxshared::EventParticipantManagerSynchronized,
      [&completions](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>&) { ++completions; });
  CommonQuorrelFuzzListeners early(manager);
  std::vector<std::unique_ptr<CommonQuorrelFuzzListeners>> late;
  oxfuzz::SelectedCommands records(data + 1, size - 1);
  while (const auto record = records.Next()) {
    const std::uint8_t selector = record->selector;
    const auto& command = record->command;
    switch (selector & 7) {
      case 0:
      case 1:
      case 2: {
        const std::int32_t result = manager.Received_MeetingCommand(command);
        if (result < 1 || result > 3) std::abort();
        break;
      }
      case 3: {
        const std::int32_t before = manager.GetSynchronisationState();
        const std::int32_t state = command->GetParamInt(1).second;
        if (before == 1 && state == 2) ++changesToTwo;
        manager.Received_PMSynchronization(command);
        break;
      }
      case 4:
        manager.ReceivedPendingParticipantsCommand(command);
        break;
      case 5:
        if (late.size() < 4) late.push_back(std::make_unique<CommonQuorrelFuzzListeners>(manager));
        manager.StartFullSynchronisation(42);
        break;
      case 6:
        manager.AcceptPendingParticipant(oxhelper::GetParamParticipantIdentifier(*command, 2));
        manager.RejectPendingParticipant(oxhelper::GetParamParticipantIdentifier(*command, 1));
        break;
      default:
        (void)manager.GetParticipantsSorted();
        (void)manager.GetPartner();
        (void)manager.GetParticipant(oxhelper::GetParamParticipantIdentifier(*command, 1));
        (void)manager.GetParticipantDisplayName(oxhelper::GetParamParticipantIdentifier(*command, 1), selector >> 3);
        (void)manager.AllowedToShareFilesWithAllSC(oxhelper::GetParamParticipantIdentifier(*command, 1));
        break;
    }
    if (completions != changesToTwo) std::abort();
    if (manager.GetParticipantCount() > oxclientbase::quorrel::ManagerImpl::kMaxParticipants) std::abort();
    if (channel->SentCount() > 4 * size) std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Nothing the network side sends may throw out of the manager.
  return oxfuzz::RunQuietly(0, [&] { CommonQuorrelFuzzRun(data, size); });
}

}  // namespace oxfuzz::common_quorrel_participant_manager_fuzz
