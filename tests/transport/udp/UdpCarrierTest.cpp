/*
 * Exercises a UDP carrier on top of a real connection object whose socket is scripted: sent
 * datagrams are recorded, writes can be held and then completed or failed by hand, and incoming
 * datagrams are injected. The fixture builds the connection first, has the factory make a carrier
 * for it, attaches that carrier and then starts reading. Work runs on the fixture's io context, so
 * the tests call Poll or Advance before they look at the outcome of a send or a receive. The last
 * tests follow a batch from a failed write into the deactivation state, and from there to its
 * handlers or to the next carrier.
 */
#include "transport/udp/UdpCarrier.h"

#include "core/commands/CCommand.h"
#include "core/runtime/CException.h"
#include "platform/Clock.h"
#include "platform/LittleEndian.h"
#include "support/LogCapture.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/ScriptedUdpSocket.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CCommandStreamParser.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/UdpCarrierDeactivationState.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpStatistics.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::udp_carrier_test {
namespace {

namespace pt = boost::posix_time;
using oxasiolib::CUdpConnection;
using oxasiolib::UdpCarrier;
using oxhelper::CarrierType;
using udptest::Bytes;

// MakeConnection sets this as the partner's connection number, and the injected datagrams carry it
// in their header.
constexpr std::uint16_t kPartner = 0x5151;

class UdpCarrierTest : public transporttest::TransportFixture {
 protected:
  // SetClock returns the clock it replaces; TearDown needs it to put the process's clock back.
  void SetUp() override { previous_ = oxplatform::SetClock(platformClock_); }
  void TearDown() override {
    // Every connection made, not only the last: each is in the process's
    // connection set until it closes.
    for (const auto& connection : made_) connection->Close(false);
    // The first Poll runs what closing left pending. Clearing the records can make the handlers of
    // a recorded deactivation state run, so a second Poll follows, and the clock is restored last
    // so that this work still sees the manual one.
    Poll();
    session_->ClearRecords();
    Poll();
    oxplatform::SetClock(previous_);
  }

  // Each call replaces connection_ and socket_, while made_ keeps the earlier connections alive
  // for TearDown to close. ApplyRemoteEndpoint takes no address, so the peer is put into the
  // socket's remote endpoint before it is called.
  std::shared_ptr<CUdpConnection> MakeConnection(std::uint32_t version) {
    connection_ = udptest::MakeScriptedConnection(io_, clock_->Factory(), socket_);
    made_.push_back(connection_);
    connection_->SetPartnerConnectionNumber(kPartner);
    connection_->SwitchTransmissionControl(version);
    socket_->RemoteEndpoint() = peer_;
    connection_->ApplyRemoteEndpoint();
    return connection_;
  }
  // A UDP carrier to the partner from the factory, made the connection's carrier.
  void Make(std::uint32_t version = 1) {
    MakeConnection(version);
    // The downcast is unchecked; it holds because the role is a UDP one, for which the factory
    // makes a UdpCarrier.
    carrier_ = std::static_pointer_cast<UdpCarrier>(oxasiolib::CarrierFactory::CreateCarrier(
        connection_, session_, 0, CarrierType::UdpToPartner, true, clock_->Factory()));
    // Attached before reading starts, so that a datagram read from the socket already has a
    // carrier to go to.
    connection_->setRemoteSession(carrier_);
    connection_->StartRead();
    Poll();
  }
  // The first data byte is a mark by which a test recognises the command again in the bytes sent.
  // The flags are set separately because they travel in the datagram's header, not in the frame.
  static oxhelper::CCommand Command(std::uint16_t type, std::uint8_t mark, std::uint8_t flags = 0x03) {
    const std::uint8_t data[2] = {mark, 0};
    oxhelper::CCommand command(type, data, sizeof data);
    command.SetFlags(flags);
    return command;
  }
  // The first data byte of each command of the type in the frames.
  static std::vector<std::uint8_t> Marks(const std::uint8_t* frames, std::size_t size, std::uint16_t type) {
    // The frames are given to the parser in one piece. ParseNext returns a value that tests false
    // when it has produced a command, so the loop stops at the first result that is not one, such
    // as the end of the bytes. The length check keeps a command without data from being read at
    // byte 0.
    std::vector<std::uint8_t> out;
    oxasiolib::CCommandStreamParser parser;
    parser.Write(frames, size);
    oxhelper::CCommand command;
    while (!parser.ParseNext(command)) {
      if (command.GetCommandType() == type && command.GetLength() > 0) out.push_back(command.GetData()[0]);
    }
    return out;
  }
  // The mark of each command of the type the peer's socket saw.
  std::vector<std::uint8_t> SentMarks(std::uint16_t type) const {
    std::vector<std::uint8_t> out;
    for (const auto& sent : socket_->sent) {
      // A datagram starts with an 11-byte header: packet number 4, acknowledgement number 4,
      // connection number 2 and flags 1. One of 11 bytes or less has no frame, and without this
      // check the size of a shorter one would wrap round in the subtraction below.
      if (sent.bytes.size() <= 11) continue;
      for (std::uint8_t mark : Marks(sent.bytes.data() + 11, sent.bytes.size() - 11, type)) out.push_back(mark);
    }
    return out;
  }
  std::wstring Id() const { return std::to_wstring(session_->GetID()); }

  // Stands in for the process's clock. It is separate from clock_, whose factory supplies the
  // timers of the connection and the carrier.
  std::shared_ptr<oxplatform::ManualClock> platformClock_ = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previous_;
  std::shared_ptr<transporttest::RecordingRemoteSession> session_ =
      std::make_shared<transporttest::RecordingRemoteSession>(io_);
  CUdpConnection::Endpoint peer_{boost::asio::ip::make_address("127.0.0.1"), 47100};
  std::shared_ptr<CUdpConnection> connection_;
  std::vector<std::shared_ptr<CUdpConnection>> made_;
  // A plain pointer to the socket of the newest connection, replaced by each MakeConnection; it
  // owns nothing.
  udptest::ScriptedUdpSocket* socket_ = nullptr;
  std::shared_ptr<UdpCarrier> carrier_;
};

// A role that fits no UDP carrier must throw and leave the connection without a parent carrier;
// the accepted role is then checked on a fresh connection.
TEST_F(UdpCarrierTest, TheFactoryMakesUdpCarriersOnlyForTheUdpRoles) {
  struct Case {
    CarrierType role;
    const char* text;
  };
  for (const Case& c : {Case{CarrierType::None, "CarrierFactory::CreateUdpCarrier: resulting carrier is ambiguous"},
                        Case{CarrierType::Router, "CarrierFactory::CreateUdpCarrier: incompatible connection"}}) {
    MakeConnection(1);
    try {
      oxasiolib::CarrierFactory::CreateCarrier(connection_, session_, 0, c.role, true, clock_->Factory());
      // Without this, a call that returns normally would go unnoticed, as the text is compared
      // only in the catch.
      ADD_FAILURE() << "no exception for role " << static_cast<int>(c.role);
    } catch (const oxhelper::CException& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    Poll();
    EXPECT_FALSE(connection_->GetParentCarrier());
  }
  Make(1);
  EXPECT_EQ(carrier_->GetType(), oxasiolib::ICarrier::Type_Udp);
  EXPECT_EQ(carrier_->GetCarrierType(), CarrierType::UdpToPartner);
  EXPECT_EQ(carrier_->GetTransportKind(), 3);
  EXPECT_TRUE(carrier_->IsOperational());
  EXPECT_EQ(carrier_->GetFirstConnection(), connection_);
  EXPECT_EQ(carrier_->GetMaxPayloadSize(), 448);
  EXPECT_EQ(carrier_->GetBandwidthTestPacketSize(), 1008);
}

TEST_F(UdpCarrierTest, CommandsGoOutAsDatagramsAndArriveAsCommands) {
  Make(1);
  std::vector<boost::system::error_code> written;
  // The first handler is the one told of the write: it must run once, without an error.
  carrier_->SendCmd(Command(118, 'a'), [&written](const boost::system::error_code& e) { written.push_back(e); }, {});
  Poll();
  EXPECT_EQ(SentMarks(118), (std::vector<std::uint8_t>{'a'}));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_FALSE(written[0]);
  // The peer's datagram reaches the session as a command, with the datagram's flags.
  Bytes frame = udptest::Frame(57, {9, 8, 7});
  // Packet and acknowledgement numbers are 0 here; the flags 0x07 sit in the last header byte and
  // must come back from GetFlags.
  socket_->Inject(udptest::Concat(udptest::PlcHeader(0, 0, kPartner, 0x07), frame), peer_);
  Poll();
  const auto delivered = session_->DeliveredCommands();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].command.GetCommandType(), 57);
  EXPECT_EQ(delivered[0].command.GetFlags(), 0x07);
  EXPECT_EQ(delivered[0].role, CarrierType::UdpToPartner);
  EXPECT_EQ(connection_->GetOutstandingDatagrams(), 0u);
}

TEST_F(UdpCarrierTest, WithoutAConnectionCommandsWaitAndUnnumberedOnesAreRefused) {
  // Constructed directly, because CreateCarrier takes a connection and this carrier must have
  // none.
  auto carrier = std::make_shared<UdpCarrier>(
      session_, session_->GetStrand(),
      oxasiolib::UdpCmdBufferFactoryPlc::Create(std::make_shared<oxasiolib::UdpStatistics>(1)),
      CarrierType::UdpToRouter, false, clock_->Factory());
  EXPECT_FALSE(carrier->IsOperational());
  std::vector<boost::system::error_code> outcomes;
  auto record = [&outcomes](const boost::system::error_code& e) { outcomes.push_back(e); };
  // The flags 0x07 add bit 0x04 to the default 0x03, and that makes the carrier refuse the command
  // instead of keeping it. One recorder serves as both the sent and the acknowledged handler, so a
  // refusal shows as two equal errors.
  carrier->SendCmd(Command(118, 'x', 0x07), record, record);
  Poll();
  EXPECT_EQ(outcomes, (std::vector<boost::system::error_code>(2, oxasiolib::MakeAsioLibError(
                                                                   oxasiolib::AsioLib_ConnectionMissing))));
  EXPECT_EQ(carrier->GetPendingCount(), 0u);
  // A batch of three: the batch's handlers go on the third only.
  carrier->SendCmds({Command(118, 'a'), Command(118, 'b'), Command(118, 'c')}, record, record);
  Poll();
  // One batch, in flight for good: there is no connection to take it.
  ASSERT_EQ(carrier->GetInFlight().size(), 3u);
  EXPECT_EQ(carrier->GetPendingCount(), 0u);
  // With the handlers on the last command only, a batch reports once rather than once for each
  // command.
  EXPECT_FALSE(carrier->GetInFlight()[0]->GetSentHandler());
  EXPECT_FALSE(carrier->GetInFlight()[1]->GetAcknowledgedHandler());
  EXPECT_TRUE(carrier->GetInFlight()[2]->GetSentHandler());
  EXPECT_TRUE(carrier->GetInFlight()[2]->GetAcknowledgedHandler());
  // Later commands wait behind it.
  carrier->SendCmd(Command(118, 'd'), {}, {});
  Poll();
  EXPECT_EQ(carrier->GetPendingCount(), 1u);
  // Deactivated without a connection: the state goes on without datagrams.
  oxtest::LogCapture log;
  carrier->EndCarrier(false, nullptr);
  Poll();
  EXPECT_TRUE(log.Contains(L"UdpCarrier[" + Id() + L"]::FillOwnCarrierDeactivationState(): No UdpConnection.", 300));
  const auto ended = session_->EndedCarriers();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].role, CarrierType::UdpToRouter);
  // The session still receives a state of the UDP kind, although there was no connection to fill
  // it from.
  EXPECT_NE(std::dynamic_pointer_cast<oxasiolib::UdpCarrierDeactivationState>(ended[0].state), nullptr);
}

// A wrong magic code is counted and the carrier goes on.
TEST_F(UdpCarrierTest, AWrongMagicCodeIsCountedAndTheCarrierGoesOn) {
  Make(1);
  // The bytes are a well-formed frame of type 57 with one data byte, except that it begins with
  // 0xAA 0xBB where a frame begins with 0x17 0x24.
  socket_->Inject(udptest::Concat(udptest::PlcHeader(0, 0, kPartner, 0x07), Bytes{0xAA, 0xBB, 57, 1, 0, 7}), peer_);
  Poll();
  EXPECT_EQ(connection_->GetStatistics()->Get(oxasiolib::UdpStatistics::InvalidPacket), 1);
  EXPECT_EQ(connection_->GetUndecodableRun(), 1);
  EXPECT_FALSE(carrier_->IsEnding());
  socket_->Inject(udptest::Concat(udptest::PlcHeader(0, 0, kPartner, 0x07), udptest::Frame(57, {1})), peer_);
  Poll();
  EXPECT_EQ(session_->DeliveredCommands().size(), 1u);
  // The run counts undecodable datagrams in a row, so one good datagram takes it from 1 back to 0.
  EXPECT_EQ(connection_->GetUndecodableRun(), 0);
}

TEST_F(UdpCarrierTest, ActivationStartsTheHeartbeatAndItsLossEndsTheCarrier) {
  Make(1);
  oxtest::LogCapture log;
  EXPECT_TRUE(carrier_->Activate());
  EXPECT_TRUE(log.Contains(L"Activating UDP carrier ...", 100));
  Advance(pt::seconds(4));
  bool heartbeat = false;
  // Byte 13 is the command type: 11 header bytes and the frame's two magic bytes come before it.
  // The size check keeps shorter datagrams from being read past their end.
  for (const auto& sent : socket_->sent) heartbeat = heartbeat || (sent.bytes.size() > 13 && sent.bytes[13] == 108);
  EXPECT_TRUE(heartbeat);
  // The peer stays silent throughout: five steps of 4 s and the last 1001 ms make 21.001 s since
  // the activation, after which the heartbeat counts as lost.
  for (int i = 0; i < 4; ++i) Advance(pt::seconds(4));
  Advance(pt::milliseconds(1001));
  Poll();
  EXPECT_TRUE(connection_->IsHeartbeatLost());
  const auto ended = session_->EndedCarriers();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].role, CarrierType::UdpToPartner);
  EXPECT_EQ(ended[0].state->GetHeartbeatLost(), 1);
  EXPECT_EQ(ended[0].state->GetUdpCreationFlag(), 1);
}

// A batch whose write failed stays in flight; the deactivation carries each
// of its commands once (they are also in the flow control's send cache), and
// a state discarded without being disclosed fails their handlers.
TEST_F(UdpCarrierTest, AFailedBatchIsCarriedOnceAndItsHandlersHearTheEnd) {
  Make(1);
  oxtest::LogCapture log;
  socket_->holdSends = true;
  std::vector<boost::system::error_code> written;
  std::vector<boost::system::error_code> acknowledged;
  carrier_->SendCmds({Command(118, 'a'), Command(118, 'b'), Command(118, 'c')},
                     [&written](const boost::system::error_code& e) { written.push_back(e); },
                     [&acknowledged](const boost::system::error_code& e) { acknowledged.push_back(e); });
  Poll();
  ASSERT_EQ(socket_->held.size(), 3u);
  // There is one held write per command, so each of the three needs a failure of its own.
  for (int i = 0; i < 3; ++i) socket_->CompleteHeld(boost::asio::error::connection_refused);
  Poll();
  EXPECT_TRUE(log.Contains(L"UdpCarrier[" + Id() + L"]::HandleWrite: did not start sending again (IsEnding=0, "
                                                    L"IsStopping=0)",
                           400));
  EXPECT_TRUE(connection_->IsClosing());
  const auto ended = session_->EndedCarriers();
  ASSERT_EQ(ended.size(), 1u);
  const auto state = std::dynamic_pointer_cast<oxasiolib::UdpCarrierDeactivationState>(ended[0].state);
  ASSERT_TRUE(state);
  std::vector<std::uint8_t> marks;
  for (const oxhelper::CCommand& flush : state->GetFlushCommands()) {
    const std::uint8_t* data = flush.GetData();
    // A flush command's data has a count at byte 4 and, from byte 12, that many 4-byte entries;
    // the frames follow. With a count of 3 they start at 12 + 4 * 3 = 24.
    const std::uint32_t count = oxplatform::GetUInt32LE(data + 4);
    const std::uint8_t* frames = data + 12 + 4 * count;
    for (std::uint8_t mark : Marks(frames, flush.GetLength() - 12 - 4 * count, 118)) marks.push_back(mark);
  }
  // A command taken both from the batch and from the send cache would show up here as a repeated
  // mark.
  EXPECT_EQ(marks, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  // The failed write is not reported yet: the state may still pass the commands to another
  // carrier, so their outcome is open.
  EXPECT_TRUE(written.empty());
  // Never disclosed: the handlers hear that the session's carrier ended.
  session_->ClearRecords();
  Poll();
  const boost::system::error_code ending = oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_RemoteSessionEnding);
  // One entry in each list, because the batch has a single pair of handlers whatever its number of
  // commands.
  EXPECT_EQ(written, std::vector<boost::system::error_code>{ending});
  EXPECT_EQ(acknowledged, std::vector<boost::system::error_code>{ending});
}

// Disclosed to the carrier that takes over, the failed batch goes out there
// as a flush command, and the batch's send handler hears that it was written.
TEST_F(UdpCarrierTest, AFailedBatchIsFlushedOverTheNextCarrier) {
  Make(1);
  socket_->holdSends = true;
  std::vector<boost::system::error_code> written;
  carrier_->SendCmds({Command(118, 'a'), Command(118, 'b')},
                     [&written](const boost::system::error_code& e) { written.push_back(e); }, {});
  Poll();
  // CompleteHeld returns false once no write is held, which ends the loop.
  while (socket_->CompleteHeld(boost::asio::error::connection_refused)) {
  }
  Poll();
  const auto ended = session_->EndedCarriers();
  ASSERT_EQ(ended.size(), 1u);
  const auto state = std::dynamic_pointer_cast<oxasiolib::UdpCarrierDeactivationState>(ended[0].state);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->GetFlushCommands().size(), 1u);

  // A second connection and carrier for the same session. socket_ now points to the new socket,
  // which does not hold its sends, so what it records comes from the new carrier; the failed
  // connection stays in made_.
  Make(1);
  oxtest::LogCapture log;
  state->DiscloseStateToCarrier(carrier_);
  Poll();
  EXPECT_TRUE(
      log.Contains(L"UdpCarrierDeactivationState::DiscloseStateToCarrier: flush send buffer to partner (1 commands)", 100));
  ASSERT_FALSE(socket_->sent.empty());
  EXPECT_EQ(socket_->sent.back().bytes[13], 113);
  // The handler gets the result of the write on the new carrier, not the connection_refused of the
  // first one.
  EXPECT_EQ(written, std::vector<boost::system::error_code>{boost::system::error_code()});
  // Disclosing empties the state, so the same commands cannot be flushed from it twice.
  EXPECT_TRUE(state->GetFlushCommands().empty());
}

}  // namespace
}  // namespace oxtest::udp_carrier_test
