/*
 * Checks what CreateCarrier builds for a connection type and what it leaves behind on the
 * connection. Each test makes a loopback connection of a chosen type, hands it to the factory with
 * the fixture's recording session, and then looks at the carrier and the connection. The two
 * stream types must yield a TCP carrier that already holds the connection, while the other listed
 * types and a null connection must end in a CException.
 */
#include "transport/carrier/CarrierFactory.h"

#include "core/runtime/CException.h"
#include "tests/transport/LoopbackConnection.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "transport/carrier/Carrier.h"
#include "transport/connection/IConnection.h"
#include "transport/carrier/TcpCarrier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace oxtest::carrier_factory_test {

namespace {

using oxasiolib::CarrierFactory;
using oxasiolib::IConnection;
using oxtest::transporttest::LoopbackConnection;
using oxtest::transporttest::RecordingRemoteSession;

class CarrierFactoryTest : public oxtest::transporttest::TransportFixture {
 protected:
  std::shared_ptr<LoopbackConnection> Connection(IConnection::ConnectionType type) {
    auto connection = LoopbackConnection::Create(io_, IConnection::PortClass_5938, clock_->Factory());
    connection->SetConnectionType(type);
    return connection;
  }

  std::shared_ptr<RecordingRemoteSession> session_ = std::make_shared<RecordingRemoteSession>(io_, 77);
};

TEST_F(CarrierFactoryTest, StreamConnectionsGetATcpCarrierWithTheConnectionAttached) {
  for (const auto type : {IConnection::Type_Tcp, IConnection::Type_Ssl}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto connection = Connection(type);
    std::shared_ptr<oxasiolib::Carrier> carrier =
        CarrierFactory::CreateCarrier(connection, session_, 4096, oxhelper::CarrierType::None, false);
    // A fatal check, because the next lines dereference the carrier; a null result and a carrier
    // of another class both fail the cast.
    ASSERT_NE(std::dynamic_pointer_cast<oxasiolib::TcpCarrier>(carrier), nullptr);
    EXPECT_EQ(carrier->GetRemoteSession(), session_);
    EXPECT_EQ(carrier->GetConnections(), (std::vector<std::shared_ptr<IConnection>>{connection}));
    EXPECT_EQ(connection->GetReadChunkSize(), 4096u) << "attached with the session's read size";
  }
}

TEST_F(CarrierFactoryTest, OtherConnectionsMakeNoCarrierAndAttachNothing) {
  for (const auto type : {IConnection::Type_Unknown, IConnection::Type_Flash, IConnection::Type_Udp}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto connection = Connection(type);
    // Read before the call, so the test needs no knowledge of the default and would notice if 4096
    // had been written ahead of the throw.
    const std::uint32_t before = connection->GetReadChunkSize();
    try {
      // Asking for a UDP role does not help: the connection's own type decides.
      CarrierFactory::CreateCarrier(connection, session_, 4096, oxhelper::CarrierType::UdpToPartner, true);
      ADD_FAILURE() << "no exception";
    } catch (const oxhelper::CException& e) {
      EXPECT_EQ(std::string(e.what()), "RemoteSession::CreateRemoteSession(): Wrong Type of ConnectionPtr");
    }
    EXPECT_EQ(connection->GetReadChunkSize(), before);
    EXPECT_EQ(connection->GetParentCarrier(), nullptr);
  }
  EXPECT_THROW(CarrierFactory::CreateCarrier(nullptr, session_, 4096, oxhelper::CarrierType::None, false),
               oxhelper::CException);
}

}  // namespace

}  // namespace oxtest::carrier_factory_test
