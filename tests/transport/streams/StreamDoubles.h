#pragma once
// Doubles of the streams' collaborators, without the test framework (the
// fuzz target and the benchmark use them too):
//
// - RecordingPrioritizedSender: records each prioritized command and sends it
//   as the session's plain sender does: the carrier command with the record's
//   two handlers through the participant's remote sender (held weakly), best
//   carrier; with the remote sender gone the share completes with AsioLib 13.
// - RecordingBroadcaster: records what a stream hands the meeting's broadcaster.
// - CompletingRemoteSender: a remote sender that drops every command and
//   completes both of its handlers at once (inline) with a set error.
// - StreamParticipant: one participant of a meeting: its identifier, its
//   recording remote sender and its prioritized sender over it.
// - DataCommand and SourceCompletions: a source's data command and a record of
//   how its two handlers completed.
// - Readers of what a remote sender was handed, through the peer kit.

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/PlatformDescriptors.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/RecordingRemoteSender.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/IBroadcaster.h"
#include "transport/streams/IPrioritizedSender.h"
#include "transport/streams/PrioritizedCommand.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::transporttest {

class RecordingPrioritizedSender : public oxasiolib::IPrioritizedSender {
 public:
  explicit RecordingPrioritizedSender(const std::shared_ptr<oxasiolib::IRemoteSender>& remote) : m_remote(remote) {}

  void SendCommand(const std::shared_ptr<oxasiolib::PrioritizedCommand>& command) override {
    {
      std::lock_guard lock(mutex);
      commands.push_back(command);
    }
    const std::shared_ptr<oxasiolib::IRemoteSender> remote = m_remote.lock();
    if (!remote) {
      command->CompleteShare(oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_NoRemoteSession));
      return;
    }
    if (command->preSend) command->preSend();
    remote->SendCommand(command->command, command->sentHandler, command->ackHandler,
                        oxhelper::CarrierType::BestCarrier);
  }
  std::shared_ptr<oxasiolib::IRemoteSender> GetRemoteSender() override { return m_remote.lock(); }

  std::size_t Count() const {
    std::lock_guard lock(mutex);
    return commands.size();
  }

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<oxasiolib::PrioritizedCommand>> commands;

 private:
  const std::weak_ptr<oxasiolib::IRemoteSender> m_remote;
};

class RecordingBroadcaster : public oxasiolib::IBroadcaster {
 public:
  struct Call {
    bool meetingCommand = false;  // BroadcastCommand, else Broadcast
    oxhelper::BCommand command;
    oxhelper::CCommand carrier;
    std::shared_ptr<oxasiolib::IRemoteSender> excluded;
  };
  void Broadcast(const oxhelper::CCommand& command, const std::shared_ptr<oxasiolib::IRemoteSender>& excluded) override {
    std::lock_guard lock(mutex);
    calls.push_back({false, {}, command, excluded});
  }
  void BroadcastCommand(const oxhelper::BCommand& command,
                        const std::shared_ptr<oxasiolib::IRemoteSender>& excluded) override {
    std::lock_guard lock(mutex);
    calls.push_back({true, command, {}, excluded});
  }
  std::mutex mutex;
  std::vector<Call> calls;
};

class CompletingRemoteSender : public oxasiolib::IRemoteSender {
 public:
  explicit CompletingRemoteSender(boost::system::error_code error = {}) : m_error(error) {}
  void SendCommand(const oxhelper::CCommand&, oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler,
                   oxhelper::CarrierType) override {
    sends.fetch_add(1, std::memory_order_relaxed);
    if (handler) handler(m_error);
    if (ackHandler) ackHandler(m_error);
  }
  void DisconnectAndEndSession(std::uint32_t) override {}
  std::uint64_t GetId() const override { return 4712; }

  std::atomic<std::uint64_t> sends{0};

 private:
  const boost::system::error_code m_error;
};

struct StreamParticipant {
  explicit StreamParticipant(const oxhelper::ParticipantIdentifier& id)
      : id(id), remote(std::make_shared<RecordingRemoteSender>()),
        sender(std::make_shared<RecordingPrioritizedSender>(remote)) {}

  oxhelper::ParticipantIdentifier id;
  std::shared_ptr<RecordingRemoteSender> remote;
  std::shared_ptr<RecordingPrioritizedSender> sender;
};

// A participant identifier as the peer kit writes it.
inline peers::WireParticipant WireOf(const oxhelper::ParticipantIdentifier& id) {
  return {static_cast<std::uint32_t>(id.GetSessionNumber()), static_cast<std::uint32_t>(id.GetClientNumber())};
}

// A data command of a stream: a CMD_DATA_STREAM (107) of `size` bytes of
// data (at least its 12-byte header), written by the peer kit.
inline oxhelper::CCommand DataCommand(std::uint32_t streamId, std::size_t size, std::uint32_t packet = 1) {
  peers::WireDataStreamHeader header;
  header.streamId = streamId;
  header.packetNumber = packet;
  std::vector<std::uint8_t> payload(size > 12 ? size - 12 : 0);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i + packet);
  const auto body = peers::WireDataStreamBody(peers::kWireDataStream, header, payload);
  return oxhelper::CCommand(peers::kWireDataStream, body.data(), static_cast<std::uint32_t>(body.size()));
}

// How a source's two handlers completed, in order (on one thread).
struct SourceCompletions {
  oxasiolib::SendHandler Sent() {
    return [this](const boost::system::error_code& error) { sent.push_back(error); };
  }
  oxasiolib::SendHandler Acknowledged() {
    return [this](const boost::system::error_code& error) { acknowledged.push_back(error); };
  }
  std::vector<boost::system::error_code> sent;
  std::vector<boost::system::error_code> acknowledged;
};

// The body of a carrier command as "03 06 01 ..." (the peer kit's form).
inline std::string BodyHex(const oxhelper::CCommand& command) {
  return peers::WireHex(std::vector<std::uint8_t>(command.GetData(), command.GetData() + command.GetLength()));
}

inline std::vector<std::uint8_t> BodyBytes(const oxhelper::CCommand& command) {
  return std::vector<std::uint8_t>(command.GetData(), command.GetData() + command.GetLength());
}

// The carrier commands a remote sender was handed, in order.
inline std::vector<oxhelper::CCommand> CommandsSent(const RecordingRemoteSender& remote) {
  std::vector<oxhelper::CCommand> commands;
  for (const auto& send : remote.Sends()) commands.push_back(send.command);
  return commands;
}

// The meeting commands (carrier command 57) a remote sender was handed, in
// order, read by the peer kit; a body the kit cannot read is an empty command
// of type 0.
inline std::vector<peers::WireBCommand> MeetingCommandsSent(const RecordingRemoteSender& remote) {
  std::vector<peers::WireBCommand> commands;
  for (const auto& send : remote.Sends()) {
    if (send.command.GetCommandType() != peers::kWireMeetingControl) continue;
    commands.push_back(peers::ReadWireMeetingControlBody(BodyBytes(send.command)).value_or(peers::WireBCommand()));
  }
  return commands;
}

}  // namespace oxtest::transporttest
