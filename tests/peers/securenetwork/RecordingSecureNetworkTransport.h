#pragma once
// A transport for tests of the layers above one: it records every send with
// its callback (which the test calls, or not), every SetFlag, and answers
// NextPacketID with a number the test sets; the test delivers packets to its
// receivers with Deliver.

#include "encryption/securenetwork/ISecureNetworkTransport.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace oxtest {

class RecordingSecureNetworkTransport : public oxencrypt::ISecureNetworkTransport {
 public:
  struct Sent {
    std::uint32_t targetID;
    std::uint32_t senderID;
    oxencrypt::PayloadPtr payload;
    SendCallback callback;
    oxencrypt::Context context;
  };

  // A hook run for every send after it was recorded (outside the lock).
  using SendHook = std::function<void(const Sent&)>;

  static std::shared_ptr<RecordingSecureNetworkTransport> Create() {
    return std::make_shared<RecordingSecureNetworkTransport>();
  }

  std::uint32_t NextPacketID() override {
    std::lock_guard lock(m_mutex);
    return m_nextPacketID;
  }
  void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const oxencrypt::PayloadPtr& payload,
                  SendCallback sendCallback, const oxencrypt::Context& context) override {
    Sent sent{targetID, senderID, payload, std::move(sendCallback), context};
    SendHook hook;
    {
      std::lock_guard lock(m_mutex);
      m_sent.push_back(sent);
      hook = m_hook;
    }
    if (hook) hook(sent);
  }
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override {
    return m_signal.connect(std::move(callback));
  }
  void SetFlag(bool flag) override {
    std::lock_guard lock(m_mutex);
    m_flags.push_back(flag);
  }

  void Deliver(const boost::system::error_code& error, const oxencrypt::PayloadPtr& payload, std::uint32_t packetID,
               std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
               const oxencrypt::Context& context) {
    m_signal(error, payload, packetID, senderID, acknowledgement, context);
  }

  void SetNextPacketID(std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    m_nextPacketID = id;
  }
  void SetSendHook(SendHook hook) {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
  }
  std::vector<Sent> SentPackets() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  std::vector<bool> Flags() const {
    std::lock_guard lock(m_mutex);
    return m_flags;
  }
  std::size_t Receivers() const { return m_signal.num_slots(); }

 private:
  mutable std::mutex m_mutex;
  std::uint32_t m_nextPacketID = 0;
  std::vector<Sent> m_sent;
  std::vector<bool> m_flags;
  SendHook m_hook;
  PacketSignal m_signal;
};

}  // namespace oxtest
