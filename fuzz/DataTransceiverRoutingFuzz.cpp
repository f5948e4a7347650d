// Feeds commands parsed out of arbitrary bytes to a session's
// data-transceiver manager, over recording transceivers of the classical file
// transfer and the clipboard (the partner has an instance in each), through
// both of its entries, and to a transfer protocol that holds an incoming and
// an outgoing transfer of id 7. No exception may leave; a command may reach
// only the transceiver the routing table names, and only on that
// transceiver's own service; a transfer may get only commands of its id and
// never an item request; no service's queue may hold more than its cap of a
// partner's data; what is not past the cap arrives, once.
//
// Input: one option byte (bit 0: both services wait until every record has
// been handed over), then records of one selector byte and one command in
// its wire form. Selector bits 0-1: the legacy entry (0, 3), the classical
// entry (1), the protocol (2); bits 2-3 the classical entry's role; bits 4-7
// r: the command is handed over 1 + 300 r times.
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/commands/BCommand.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "fuzz/FuzzSupport.h"
#include "tests/datatransceiver/ManagerWorld.h"
#include "tests/datatransceiver/TestProtocol.h"

namespace oxfuzz::data_transceiver_routing_fuzz {

using oxdatatransceiver::DataTransceiverCommandsService;
using oxdatatransceiver::DataTransceiverType;
using oxhelper::BCommand;
using oxtest::datatransceiver::Call;
using oxtest::datatransceiver::ManagerWorld;

constexpr int kNone = -1;
constexpr std::uint32_t kTransferId = 7;

std::optional<std::uint8_t> FirstByte(const BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple value = command.GetParam(id);
  if (value.first == 0 || !value.second) return std::nullopt;
  return value.second[0];
}

// The routing table, written out again: the transceiver type a legacy
// command belongs to (none: kNone). Nothing registers legacy transfer ids.
int ExpectedType(const BCommand& command) {
  switch (command.GetCommandType()) {
    case 11:
      return 4;
    case 61: {
      const int type = FirstByte(command, 2).value_or(0);
      return type <= 5 ? type : kNone;
    }
    case 63: {
      if (const auto kind = FirstByte(command, 101)) {
        static const std::map<int, int> kKinds = {{1, 3}, {2, 0}, {3, 4}, {4, 1}, {5, 2}};
        const auto found = kKinds.find(*kind);
        return found == kKinds.end() ? kNone : found->second;
      }
      return command.GetParam(1).first >= 4 ? kNone : 3;
    }
    case 66:
      return 3;
    case 88:
      return 5;
    case 92:
      return 2;
    default:
      return kNone;
  }
}

bool CarriesData(const BCommand& command) {
  return (command.GetCommandType() == 63 && (command.HasParam(4) || command.HasParam(9))) ||
         (command.GetCommandType() == 206 && command.HasParam(13));
}

// A transfer of id 7 that checks what it is handed.
template <class Interface>
class CheckingTransfer : public Interface {
 public:
  void Start() override {}
  bool IsActive() const override { return true; }
  void Abort() override {}
  void Finish() override {}
  void Close() override {}
  void EndQuietly() override {}
  void ProcessCommand(const std::shared_ptr<BCommand>& command) override {
    Check(command != nullptr);
    const oxhelper::ByteArrayTuple id = command->GetParam(oxdatatransceiver::ChunkParam::TransferId);
    Check(id.first >= 4 && id.second && id.second[0] == kTransferId && id.second[1] == 0 && id.second[2] == 0 &&
          id.second[3] == 0);
    // An item request is the protocol's, never a transfer's.
    Check(!command->HasParam(3) || command->HasParam(5));
  }
  std::int32_t GetTransferType() const override { return oxdatatransceiver::ITransfer::kTransferTypeFiles; }
  std::uint32_t GetTransferId() const override { return kTransferId; }
};

class CheckingIncoming : public CheckingTransfer<oxdatatransceiver::IIncomingTransfer> {
 public:
  void StartItem(std::uint32_t, std::uint32_t) override {}
  void CancelItem(std::uint32_t) override {}
  void HandleSinkRequest(const oxdatatransceiver::SinkRequest&) override {}
};

class CheckingOutgoing : public CheckingTransfer<oxdatatransceiver::IOutgoingTransfer> {
 public:
  void StartItem(std::uint32_t, bool, std::uint64_t) override {}
  void CancelItem(std::uint32_t) override {}
  void HandleSourceRequest(const oxdatatransceiver::SourceRequest&) override {}
};

void CheckCap(const std::shared_ptr<DataTransceiverCommandsService>& service) {
  Check(service->GetQueuedDataTasks() <= DataTransceiverCommandsService::kMaxDataTasks);
  Check(service->GetQueuedDataBytes() <= DataTransceiverCommandsService::kMaxDataBytes);
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const bool hold = (data[0] & 1) != 0;
  ManagerWorld world;
  world.Create();
  const oxclientbase::RCAccessControl profile(oxclientbase::RCAccessControl::FullAccess);
  world.manager->Notify(oxtest::datatransceiver::kPartner, 3);
  world.manager->AddParticipantToAll(oxtest::datatransceiver::kPartner, profile);
  const auto general = world.manager->GetGeneralService();
  const auto classical = world.manager->GetClassicalService();
  std::promise<void> release;
  if (hold) {
    std::shared_future<void> released = release.get_future().share();
    general->Post([released] { released.wait(); });
    classical->Post([released] { released.wait(); });
  }
  const auto protocol = std::make_shared<oxtest::datatransceiver::TestProtocol>();
  protocol->Add(kTransferId, std::make_shared<CheckingIncoming>());
  protocol->Add(kTransferId, std::make_shared<CheckingOutgoing>());

  // How often each command was handed to an entry, and how many data
  // commands each service was given.
  std::map<const BCommand*, std::size_t> legacy;
  std::map<const BCommand*, std::size_t> classicalCommands;
  std::size_t generalData = 0;
  std::size_t classicalData = 0;
  std::set<oxhelper::ParticipantIdentifier> dataSenders;
  std::vector<std::shared_ptr<BCommand>> kept;
  oxfuzz::SelectedCommands records(data + 1, size - 1, 64);
  while (auto record = records.Next()) {
    const std::uint8_t selector = record->selector;
    const std::shared_ptr<BCommand>& command = record->command;
    kept.push_back(command);
    if (CarriesData(*command)) dataSenders.insert(command->GetSourceParticipant());
    const std::size_t times = 1 + 300 * static_cast<std::size_t>(selector >> 4);
    for (std::size_t i = 0; i < times; ++i) {
      switch (selector & 3) {
        case 1:
          world.manager->ReceivedClassicalFileTransferCommand(command, (selector >> 2) & 3);
          ++classicalCommands[command.get()];
          if (CarriesData(*command)) ++classicalData;
          break;
        case 2:
          protocol->ProcessCommand(command);
          break;
        default: {
          world.manager->ReceivedDataTransceiverCommand(command);
          ++legacy[command.get()];
          const int type = ExpectedType(*command);
          if (type != kNone && CarriesData(*command)) ++(type == 0 ? classicalData : generalData);
          break;
        }
      }
      CheckCap(general);
      CheckCap(classical);
    }
  }
  if (hold) release.set_value();
  Check(world.Drain());

  std::map<const BCommand*, std::size_t> arrived;
  for (const Call& call : world.journal.Calls()) {
    if (call.what == "abort participant") {
      // Only a burst's end aborts transfers here: a data sender's, on the service's worker.
      Check(call.onService && dataSenders.count(call.participant) != 0);
      continue;
    }
    if (call.what != "chunk" && call.what != "legacy" && call.what != "classical") continue;
    Check(call.onService);
    ++arrived[call.command.get()];
    if (call.what == "classical") {
      Check(call.transceiver == DataTransceiverType::ClassicalFileTransfer);
      Check(classicalCommands.count(call.command.get()) != 0);
      continue;
    }
    Check(legacy.count(call.command.get()) != 0);
    Check(ExpectedType(*call.command) == static_cast<int>(call.transceiver));
    Check((call.what == "chunk") == (call.command->GetCommandType() == 63));
  }
  const bool nothingDropped = generalData <= DataTransceiverCommandsService::kMaxDataTasks &&
                              classicalData <= DataTransceiverCommandsService::kMaxDataTasks;
  for (const std::shared_ptr<BCommand>& command : kept) {
    const int type = ExpectedType(*command);
    std::size_t due = classicalCommands[command.get()];
    if (type == 0 || type == 4) due += legacy[command.get()];
    Check(arrived[command.get()] <= due);
    // Small commands: the byte cap is far away; below the task cap all arrive.
    if (nothingDropped && command->GetSerializedSize() < 65536) Check(arrived[command.get()] == due);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(0, [&] { Run(data, size); });
}

}  // namespace oxfuzz::data_transceiver_routing_fuzz
