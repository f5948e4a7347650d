#pragma once
// A session's data-transceiver manager over recording transceivers, for the
// manager's tests, benchmark and fuzz target: settings in memory, connection
// parameters with their participant manager (the device is kOwn in it), a
// pipe socket as the session's command socket. Header-only and free of the
// test framework.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/PropertyFlags.h"
#include "core/settings/ClientSettings.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/DataTransceiverManager.h"
#include "network/session/CConnectParam.h"
#include "participants/ICommonParticipantManager.h"
#include "tests/datatransceiver/RecordingTransceivers.h"
#include "tests/support/PipeSocket.h"

namespace oxtest::datatransceiver {

using oxdatatransceiver::DataTransceiverManager;

inline constexpr ParticipantIdentifier kOwn = ParticipantIdentifier::FromClientAndSession(1001, 77);
inline constexpr ParticipantIdentifier kPartner = ParticipantIdentifier::FromClientAndSession(2002, 77);

struct ManagerWorld {
  // `keep`: whether the journal keeps the calls (else it counts them).
  explicit ManagerWorld(bool keep = true)
      : journal(keep),
        factory(journal),
        settings(std::make_shared<oxclientbase::ClientSettings>(oxhelper::PropertyFlags{1, 0},
                                                                oxclientbase::ClientSettings::ConverterList{}, 0)),
        param(oxshared::CConnectParam::CreateWithPartner(L"Ann", oxshared::CConnectParam::kTypeRemoteControl,
                                                         nullptr, 0)),
        socket(std::make_shared<PipeSocket>()),
        manager(DataTransceiverManager::Create(factory.Make(), true)) {
    if (const auto participants = param->GetParticipantManager()) participants->SetMyParticipantIdentifier(kOwn);
  }

  // The session's set-up: the transceivers of the kinds, this side serving,
  // and the gate allowing them under full access.
  void Create(const std::vector<std::int32_t>& kinds = {0, 4},
              std::int32_t role = oxdatatransceiver::IDataTransceiverManager::kRoleServer) {
    manager->CreateDataTransceivers(role, param->GetParticipantManager(), settings, param, socket, kinds);
    manager->SetAllowedTransceivers(kinds,
                                    oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess));
  }
  // Everything queued on both services so far has run.
  bool Drain() const {
    return oxtest::datatransceiver::Drain(manager->GetClassicalService()) &&
           oxtest::datatransceiver::Drain(manager->GetGeneralService());
  }

  Journal journal;
  RecordingFactory factory;
  std::shared_ptr<oxclientbase::ClientSettings> settings;
  std::shared_ptr<oxshared::CConnectParam> param;
  std::shared_ptr<PipeSocket> socket;
  std::shared_ptr<DataTransceiverManager> manager;
};

// A chunk command of the partner for the wire kind (none: without 101),
// with `data` bytes of chunk data (none: no parameter 4).
inline std::shared_ptr<BCommand> Chunk(std::optional<std::uint8_t> kind, std::size_t data = 0,
                                       const ParticipantIdentifier& sender = kPartner) {
  auto command = std::make_shared<oxdatatransceiver::OXCmdDataTransceiverChunks>(oxdatatransceiver::kChunkCommandClass);
  command->AddParamUInt(oxdatatransceiver::ChunkParam::TransferId, 7);
  if (kind) command->AddParamByte(oxdatatransceiver::ChunkParam::TransferKind, *kind);
  if (data > 0) {
    const std::vector<std::uint8_t> bytes(data, 0x5A);
    command->AddParam(oxdatatransceiver::ChunkParam::ChunkData, bytes.data(), bytes.size());
  }
  command->SetSourceParticipant(sender);
  return command;
}

// A command of the type and class with the sender.
inline std::shared_ptr<BCommand> CommandOf(std::uint8_t type, std::uint8_t commandClass = 4,
                                           const ParticipantIdentifier& sender = kPartner) {
  auto command = std::make_shared<BCommand>(type, commandClass, std::shared_ptr<const BCommand>());
  command->SetSourceParticipant(sender);
  return command;
}

}  // namespace oxtest::datatransceiver
