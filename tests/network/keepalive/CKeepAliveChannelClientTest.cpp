/*
 * Checks that commands handed to the published keep-alive channel reach the registered client's
 * session in sending order, singly or as lists, and that sends without a client end in a log line.
 * Create publishes the channel, GetChannel hands it out and Release withdraws it, so the first
 * test keeps that order. The last test covers process connectors, which outlive their callers'
 * pointers.
 */
#include "network/keepalive/CKeepAliveChannelClient.h"

#include "network/keepalive/DummyProcessConnectorForInstantSupportRegistration.h"
#include "core/commands/BCommand.h"
#include "core/runtime/ProcessQueries.h"
#include "tests/network/keepalive/KeepAliveClientDouble.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <vector>

namespace oxtest::c_keep_alive_channel_client_test {

namespace {

using Oxbrindle_ClientFunctions::CKeepAliveChannelClient;

// The mark is the command's single data byte, so GetData()[0] tells later which command arrived.
oxhelper::CCommand Marked(std::uint8_t mark) { return oxhelper::CCommand(46, &mark, 1); }

TEST(CKeepAliveChannelClientTest, ForwardsEverySendToTheKeepAliveClientsSession) {
  boost::asio::io_context io;
  keepaliveclienttest::RegisteredKeepAliveClient client(io);
  CKeepAliveChannelClient::Create();
  auto channel = oxasiolib::CKeepAliveChannel::GetChannel();
  ASSERT_NE(channel, nullptr);
  channel->SendCommand(Marked(1), true);
  const std::vector<oxhelper::CCommand> list{Marked(2), Marked(3)};
  channel->SendCommands(list, true);
  channel->SendCommand(Marked(4), true);
  channel->SendCommands(std::vector<oxhelper::CCommand>{Marked(5)}, true);
  // An empty list must add nothing: the five calls carry 1 + 2 + 1 + 1 + 0 commands, which gives
  // the marks 1 to 5.
  channel->SendCommands(std::vector<oxhelper::CCommand>{}, true);
  std::vector<int> marks;
  for (const auto& command : client.Sent()) marks.push_back(command.GetData()[0]);
  EXPECT_EQ(marks, (std::vector<int>{1, 2, 3, 4, 5}));
  CKeepAliveChannelClient::Release();
  EXPECT_EQ(oxasiolib::CKeepAliveChannel::GetChannel(), nullptr);
}

// Without a keep-alive client a send has nowhere to go: it is dropped with a
// line, never a crash.
TEST(CKeepAliveChannelClientTest, WithoutAKeepAliveClientSendsAreDroppedWithALine) {
  CKeepAliveChannelClient channel;
  oxtest::LogCapture log;
  channel.SendCommand(Marked(1), true);
  EXPECT_TRUE(log.Contains(L"CKeepAliveChannelClient::SendCommand: Oxbrindle is offline", 400));
  channel.SendCommands(std::vector<oxhelper::CCommand>{Marked(2)}, true);
  EXPECT_TRUE(log.Contains(L"CKeepAliveChannelClient::SendCommands: Oxbrindle is offline", 400));
}

TEST(DummyProcessConnectorTest, AcceptsAndDropsAndLivesOn) {
  std::weak_ptr<oxnetwork::DummyProcessConnectorForInstantSupportRegistration> first, second;
  {
    auto a = oxnetwork::CreateDummyProcessConnector(1234);
    // The same ID twice must give two connectors, not a shared one; the count of 2 below shows it.
    auto b = oxnetwork::CreateDummyProcessConnector(1234);
    first = a;
    second = b;
    EXPECT_EQ(a->GetWendrakeID(), 1234u);
    EXPECT_EQ(a->GetSessionID(), oxhelper::GetCurrentSessionId());
    EXPECT_TRUE(a->Send(oxhelper::BCommand(73)));
    EXPECT_EQ(a->ReceiveCommand(), nullptr);
    EXPECT_EQ(a->GetConnectionType(), 0);
  }
  // Both local pointers are gone here, so another owner must be keeping the connectors alive.
  EXPECT_FALSE(first.expired());
  EXPECT_FALSE(second.expired());
  EXPECT_EQ(oxnetwork::GetDummyProcessConnectorCount(), 2u);
}

}  // namespace

}  // namespace oxtest::c_keep_alive_channel_client_test
