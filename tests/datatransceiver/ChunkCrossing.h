#pragma once
// The device's transfers and the partner's chunk peer, crossing: every
// command the device sends is serialised and handed, on the peer's thread,
// to the peer as bytes; every command the peer sends is parsed on the
// device's command thread and handed to the device's transfer protocol. No
// side calls the other directly. Header-only and free of the test framework.
//
// Teardown: the destructor closes the device's way out (later sends are
// dropped), runs what the threads hold and stops them; then the protocol's
// transfers go.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "datatransceiver/ITransferProtocol.h"
#include "tests/datatransceiver/CommandThread.h"
#include "tests/datatransceiver/TestProtocol.h"
#include "tests/peers/partner/ChunkPeer.h"

namespace oxtest::datatransceiver {

// A command's wire form as bytes.
inline std::vector<std::uint8_t> SerializedCommand(const oxhelper::BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  if (!bytes.second) return {};
  return std::vector<std::uint8_t>(bytes.second.get(), bytes.second.get() + bytes.first);
}

// The command when the bytes are exactly one wire form, else null.
inline std::shared_ptr<oxhelper::BCommand> ParsedCommand(const std::vector<std::uint8_t>& bytes) {
  return oxhelper::BCommand::CreateFromByteArray(oxhelper::MakeByteArrayTuple(bytes.data(), bytes.size()));
}

class ChunkCrossing {
 public:
  explicit ChunkCrossing(peers::ChunkPeer::Options options)
      : m_gate(std::make_shared<Gate>()),
        protocol(std::make_shared<TestProtocol>()),
        peer(options,
             [this](const std::vector<std::uint8_t>& bytes) { deviceThread.Post([this, bytes] { Deliver(bytes); }); }) {
    m_gate->thread = &peerThread;
    m_gate->peer = &peer;
  }
  ChunkCrossing(const ChunkCrossing&) = delete;
  ChunkCrossing& operator=(const ChunkCrossing&) = delete;
  ~ChunkCrossing() {
    {
      std::lock_guard lock(m_gate->mutex);
      m_gate->open = false;
    }
    peerThread.Stop();
    deviceThread.Stop();
  }

  // The device's send function for its transfers.
  oxdatatransceiver::ITransferProtocol::SendFunction DeviceSend() const {
    return [gate = m_gate](oxhelper::BCommand& command, const oxdatatransceiver::ITransferProtocol::ReplyCallback&) {
      std::vector<std::uint8_t> bytes = SerializedCommand(command);
      std::lock_guard lock(gate->mutex);
      if (!gate->open) return;
      gate->sent.push_back(bytes);
      gate->thread->Post([peer = gate->peer, bytes = std::move(bytes)] { peer->Receive(bytes); });
    };
  }
  // Every command the device sent, as bytes, in order.
  std::vector<std::vector<std::uint8_t>> DeviceSent() const {
    std::lock_guard lock(m_gate->mutex);
    return m_gate->sent;
  }
  // Commands of the peer that did not parse on the device's side.
  int Unparsed() const { return m_unparsed.load(); }
  // Waits until both threads are idle (what the transmitter does meanwhile
  // is not waited for).
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      deviceThread.Drain();
      peerThread.Drain();
    }
  }

 private:
  struct Gate {
    std::mutex mutex;
    bool open = true;
    CommandThread* thread = nullptr;
    peers::ChunkPeer* peer = nullptr;
    std::vector<std::vector<std::uint8_t>> sent;
  };

  void Deliver(const std::vector<std::uint8_t>& bytes) {
    const std::shared_ptr<oxhelper::BCommand> command = ParsedCommand(bytes);
    if (!command) {
      ++m_unparsed;
      return;
    }
    protocol->ProcessCommand(command);
  }

  const std::shared_ptr<Gate> m_gate;
  std::atomic<int> m_unparsed{0};

 public:
  // The device's side: the transfers are added to it by id.
  std::shared_ptr<TestProtocol> protocol;
  peers::ChunkPeer peer;
  CommandThread deviceThread;
  CommandThread peerThread;
};

}  // namespace oxtest::datatransceiver
