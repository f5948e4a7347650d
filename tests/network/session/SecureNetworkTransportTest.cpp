/*
 * Drives the transport over an io_context owned by the test, so the moment a completion runs is
 * under the test's control. Packets that cannot be sent must report their error through that
 * context, after SendPacket has returned. A received packet takes the other path: its bytes are
 * turned back into a command and handed to a registered receiver within the call, since that test
 * does not run the context.
 */
#include "network/session/SecureNetworkTransport.h"

#include "core/commands/CRCmdAck.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace oxtest::secure_network_transport_test {

namespace {

TEST(SecureNetworkTransportTest, PacketsThatCannotGoOutCompleteWithTheirErrorAfterTheCall) {
  struct Case {
    const char* name;
    oxencrypt::PayloadPtr payload;
    int error;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"no payload", nullptr, oxencrypt::SecureNetworkTransportErrorCategory::InvalidData, false},
      {"raw bytes", oxencrypt::CreatePayloadFromByteArray(oxencrypt::PayloadKind::ByteArray,
                                                          oxhelper::CByteArrayWrapper("\x01\x02", 2)),
       oxencrypt::SecureNetworkTransportErrorCategory::WrongPacketType, false},
      {"no keep-alive", oxencrypt::CreateBCommandPayload(oxhelper::BCommand(13, 15, nullptr)),
       oxencrypt::SecureNetworkTransportErrorCategory::FailedToSend, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    oxtest::LogCapture log;
    oxnetwork::SecureNetworkTransport::Collaborators collaborators;
    collaborators.io = &io;
    // Leaves even the well-formed command without a way out. The first two cases must still report
    // their payload errors, unlogged, so a bad payload has to win over the missing keep-alive
    // session.
    collaborators.keepAliveSession = []() -> std::shared_ptr<oxasiolib::KeepAliveSession> { return nullptr; };
    oxnetwork::SecureNetworkTransport transport(collaborators);
    oxencrypt::Context context;
    context.Set(oxencrypt::TargetIDKey(), 14u);
    // Stays empty until the callback runs; a plain error code would start as success and could not
    // tell "not called" from "called without error".
    std::optional<boost::system::error_code> completed;
    bool contextKept = false;
    transport.SendPacket(14, 7, c.payload,
                         [&](const boost::system::error_code& error, const oxencrypt::PayloadPtr& answer,
                             const oxencrypt::Context& given) {
                           completed = error;
                           contextKept = given.Has(oxencrypt::TargetIDKey()) && !answer;
                         },
                         context);
    EXPECT_FALSE(completed) << "completed inside SendPacket";
    io.run();
    ASSERT_TRUE(completed);
    EXPECT_EQ(*completed, oxencrypt::MakeSecureNetworkTransportError(c.error));
    EXPECT_TRUE(contextKept);
    EXPECT_EQ(log.Contains(L"SecureNetworkTransport::SendPacket(): Error, no keepalive", 200), c.logged);
    // Without a callback nothing fails.
    transport.SendPacket(14, 7, c.payload, {}, context);
    // The first run ended for lack of work and left the context stopped. Without the restart this
    // run would return at once and the case without a callback would go untested.
    io.restart();
    io.run();
  }
}

TEST(SecureNetworkTransportTest, AReceivedPacketReachesTheReceiversAsACommand) {
  boost::asio::io_context io;
  oxnetwork::SecureNetworkTransport::Collaborators collaborators;
  collaborators.io = &io;
  oxnetwork::SecureNetworkTransport transport(collaborators);
  std::optional<oxhelper::BCommand> command;
  std::uint32_t sender = 0;
  // Starts at 1 because the expected packet id is 0, so a receiver that was not called cannot pass
  // by accident.
  std::uint32_t packet = 1;
  bool acknowledgement = false;
  boost::signals2::scoped_connection connection = transport.RegisterForPackets(
      [&](const boost::system::error_code& error, const oxencrypt::PayloadPtr& payload, std::uint32_t packetID,
          std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& ack, const oxencrypt::Context&) {
        EXPECT_FALSE(error);
        command = oxencrypt::GetBCommandFromPayload(payload);
        sender = senderID;
        packet = packetID;
        acknowledgement = ack != nullptr;
      });
  oxhelper::BCommand sent(16, 15, nullptr);
  sent.AddParamInt(1, 3);
  // The fourth argument is null, yet the receiver expects an acknowledgement object, so the
  // transport has to supply one itself.
  transport.ReceivedPacket(oxhelper::CByteArrayWrapper(sent.Serialize(), 1), 0, 14, nullptr, oxencrypt::Context());
  ASSERT_TRUE(command);
  EXPECT_EQ(command->GetCommandType(), 16);
  EXPECT_EQ(command->GetParamInt(1).second, 3);
  EXPECT_EQ(sender, 14u);
  EXPECT_EQ(packet, 0u);
  EXPECT_TRUE(acknowledgement);
}

}  // namespace

}  // namespace oxtest::secure_network_transport_test
