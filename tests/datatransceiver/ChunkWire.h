#pragma once
// The commands one side of a transfer sends, as a send function records
// them, with waits for what a test expects to see (bounded, so that a fault
// fails instead of hanging), and the partner's messages a test hands the
// transfer. Header-only and free of the test framework.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/ITransferProtocol.h"

namespace oxtest::datatransceiver {

class ChunkWire {
 public:
  using Commands = std::vector<oxhelper::BCommand>;

  oxdatatransceiver::ITransferProtocol::SendFunction Send() {
    return [this](oxhelper::BCommand& command, const oxdatatransceiver::ITransferProtocol::ReplyCallback&) {
      {
        std::lock_guard lock(m_mutex);
        m_sent.push_back(command);
      }
      m_changed.notify_all();
    };
  }
  Commands Sent() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_sent.clear();
  }
  bool WaitFor(const std::function<bool(const Commands&)>& condition) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return condition(m_sent); });
  }

  // The chunk's bytes (parameter 4), empty for a message without them.
  static std::string Data(const oxhelper::BCommand& command) {
    const oxhelper::ByteArrayTuple data = command.GetParam(oxdatatransceiver::ChunkParam::ChunkData);
    return data.second ? std::string(reinterpret_cast<const char*>(data.second.get()), data.first) : std::string();
  }
  static bool IsChunk(const oxhelper::BCommand& command) {
    return command.HasParam(oxdatatransceiver::ChunkParam::DataChunk);
  }
  static std::optional<std::uint8_t> Byte(const oxhelper::BCommand& command, std::uint8_t id) {
    return oxdatatransceiver::ReadChunkByte(command, id);
  }
  // The data chunks among the commands.
  static Commands Chunks(const Commands& commands) {
    Commands chunks;
    for (const oxhelper::BCommand& command : commands) {
      if (IsChunk(command)) chunks.push_back(command);
    }
    return chunks;
  }
  // The values of the one-byte parameter, in order.
  static std::vector<std::uint8_t> Values(const Commands& commands, std::uint8_t id) {
    std::vector<std::uint8_t> values;
    for (const oxhelper::BCommand& command : commands) {
      if (const std::optional<std::uint8_t> value = Byte(command, id)) values.push_back(*value);
    }
    return values;
  }

  // A message of the partner for the transfer, with the parameters given as
  // bytes.
  static std::shared_ptr<oxhelper::BCommand> Peer(
      std::uint32_t transferId, const std::vector<std::pair<std::uint8_t, std::string>>& params) {
    auto command = std::make_shared<oxdatatransceiver::OXCmdDataTransceiverChunks>(oxdatatransceiver::kChunkCommandClass);
    command->AddParamUInt(oxdatatransceiver::ChunkParam::TransferId, transferId);
    for (const auto& [id, bytes] : params) command->AddParam(id, bytes.data(), bytes.size());
    return command;
  }
  static std::shared_ptr<oxhelper::BCommand> Acknowledgement(std::uint32_t transferId) {
    return Peer(transferId, {{oxdatatransceiver::ChunkParam::Acknowledgement, std::string(1, '\0')},
                             {oxdatatransceiver::ChunkParam::SecondRequestValue, std::string(4, '\0')},
                             {oxdatatransceiver::ChunkParam::FirstRequestValue, std::string(4, '\xFF')}});
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  Commands m_sent;
};

}  // namespace oxtest::datatransceiver
