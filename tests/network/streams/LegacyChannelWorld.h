#pragma once
// One end of the legacy data channel: a record of the streams world with the
// product's legacy sender and receiver (on the world's manual clock), over a
// remote session whose current carrier has the given role (over a router
// carrier), sending into a
// recording remote sender. Commands that arrive in class 4 are collected.
// Two ends are joined back to back by Deliver, which hands what one sent to
// the other's receiver. Without the test framework, so that the fuzz target
// and the benchmark use it too.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "encryption/crypto/CAESEncryption.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/LegacyDataCmdReceiver.h"
#include "network/streams/LegacyDataCmdSender.h"
#include "platform/Clock.h"
#include "tests/network/streams/StreamsWorld.h"

namespace oxtest::legacytest {

// The 48-byte key block 00 01 ... 2F, or the same bytes plus `offset`.
inline std::vector<std::uint8_t> KeyBlock(std::uint8_t offset = 0) {
  std::vector<std::uint8_t> block(oxhelper::CAESEncryption::kSessionKeyLength);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i + offset);
  return block;
}

// Installs a manual platform clock for as long as it lives (the world's
// manual timers move it on).
class PlatformClockScope {
 public:
  PlatformClockScope() : m_previous(oxplatform::SetClock(clock)) {}
  ~PlatformClockScope() { oxplatform::SetClock(m_previous); }
  PlatformClockScope(const PlatformClockScope&) = delete;
  PlatformClockScope& operator=(const PlatformClockScope&) = delete;
  std::shared_ptr<oxplatform::ManualClock> clock = std::make_shared<oxplatform::ManualClock>();

 private:
  std::shared_ptr<const oxplatform::IClock> m_previous;
};

class LegacyEnd {
 public:
  LegacyEnd(streamstest::StreamsWorld& world, oxhelper::CarrierType role = oxhelper::CarrierType::Router,
            std::uint32_t partnerVersion = 41, std::uint64_t queueCap = oxnetwork::PacketQueue::kDefaultCapBytes)
      : session(world.Session()), m_world(world) {
    session->sessionId = 0x01020304;
    session->partnerClientId = {123456789, 0};
    session->partnerIdentifyWords = {partnerVersion, 0};
    session->legacyDataCmdSender =
        std::make_unique<oxnetwork::LegacyDataCmdSender>(*session, world.clock->Factory(), queueCap);
    session->SetCurrentDataCmdSender(session->legacyDataCmdSender.get());
    session->legacyDataCmdReceiver = std::make_unique<oxnetwork::LegacyDataCmdReceiver>(*session, world.clock->Factory());
    if (role == oxhelper::CarrierType::UdpToPartner) {
      remote = world.Remote(*session, {oxhelper::CarrierType::Router, role});
      remote->GetCarrierContainer().SwitchToCarrier(role, [](bool) {}, nullptr);
      world.Pump();
    } else {
      remote = world.Remote(*session, {role});
    }
    session->SetCurrentRemoteSender(sent);
    session->oxCommandReceiver->ConnectObserver(
        0, [this](oxhelper::BCommand& command) { received.push_back(command); }, session);
  }

  // Encryption active: this end sends with the key block `send` and reads with `receive`.
  void Encrypt(const std::vector<std::uint8_t>& send, const std::vector<std::uint8_t>& receive) {
    auto cipher = std::make_shared<oxhelper::CAESEncryption>();
    cipher->ReadEncryptionSessionKey(send.data(), static_cast<std::uint32_t>(send.size()));
    cipher->ReadDecryptionSessionKey(receive.data(), static_cast<std::uint32_t>(receive.size()));
    session->sessionEncryption = cipher;
    session->encryptionStatus = oxnetwork::OXSessionInformation::kEncryptionActive;
  }

  oxnetwork::LegacyDataCmdSender& Sender() const {
    return static_cast<oxnetwork::LegacyDataCmdSender&>(*session->legacyDataCmdSender);
  }
  oxnetwork::LegacyDataCmdReceiver& Receiver() const {
    return static_cast<oxnetwork::LegacyDataCmdReceiver&>(*session->legacyDataCmdReceiver);
  }
  oxnetwork::PacketTracer& Tracer() const { return *session->packetTracer; }
  sessiontest::RecordingSessionControl& Control() const { return streamstest::SessionControlOf(*session); }

  // A carrier command from the partner.
  bool Receive(std::uint16_t type, const std::vector<std::uint8_t>& payload) {
    const oxhelper::CCommand command(type, payload.data(), static_cast<std::uint32_t>(payload.size()));
    const bool handled = Receiver().ReceiveCCommand(command);
    m_world.Pump();
    return handled;
  }

  // An OX data command to send (class 136 unless parameter 251 says otherwise).
  void Send(const oxhelper::BCommand& command) {
    Sender().SendDataCommand(std::make_shared<oxhelper::BCommand>(command));
    m_world.Pump();
  }
  void SendRaw(const std::vector<std::uint8_t>& bytes) {
    Sender().SendRawData(bytes, oxnetwork::LegacyDataCmdSender::kRawClass);
    m_world.Pump();
  }

  // Completes every send made so far that waits for its completion, with
  // success (not those that the completions make).
  void CompleteSends() {
    const std::size_t made = sent->sends.size();
    for (std::size_t i = 0; i < made; ++i) {
      if (sent->sends[i].handler) {
        auto handler = std::move(sent->sends[i].handler);
        sent->sends[i].handler = nullptr;
        handler(boost::system::error_code());
        m_world.Pump();
      }
    }
  }

  // The payloads sent of a type, in order.
  std::vector<oxhelper::CCommand> SentOfType(std::uint16_t type) const {
    std::vector<oxhelper::CCommand> commands;
    for (const auto& send : sent->sends) {
      if (send.command.GetCommandType() == type) commands.push_back(send.command);
    }
    return commands;
  }

  // Hands everything this end sent since the last call to the other end's
  // receiver, completing each send (the drop table skips the sends whose
  // index it holds: lost on the way).
  void DeliverTo(LegacyEnd& other, const std::vector<std::size_t>& lost = {}) {
    while (m_delivered < sent->sends.size()) {
      const std::size_t index = m_delivered++;
      oxhelper::CCommand command = sent->sends[index].command;
      auto handler = std::move(sent->sends[index].handler);
      sent->sends[index].handler = nullptr;
      if (std::find(lost.begin(), lost.end(), index) == lost.end()) other.Receiver().ReceiveCCommand(command);
      if (handler) handler(boost::system::error_code());
      m_world.Pump();
    }
  }
  std::size_t Delivered() const { return m_delivered; }

  std::shared_ptr<oxnetwork::OXSessionInformation> session;
  std::shared_ptr<oxasiolib::RemoteSession> remote;
  std::shared_ptr<streamstest::RecordingRemoteSender> sent = std::make_shared<streamstest::RecordingRemoteSender>();
  std::vector<oxhelper::BCommand> received;

 private:
  streamstest::StreamsWorld& m_world;
  std::size_t m_delivered = 0;
};

// The little-endian bytes of 32-bit words.
inline std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t word : words) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

// Bytes as upper-case hexadecimal pairs separated by spaces ("01 C0 00").
inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

inline std::vector<std::uint8_t> Payload(const oxhelper::CCommand& command) {
  if (!command.GetData()) return {};
  return std::vector<std::uint8_t>(command.GetData(), command.GetData() + command.GetLength());
}

}  // namespace oxtest::legacytest
