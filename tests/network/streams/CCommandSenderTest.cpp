/*
 * Checks how a session's carrier command sender hands a command on and when it calls the two
 * completion handlers. The command passes the filter slots, then the observers, then goes to the
 * session's current remote sender. If a remote sender takes it, that sender owes the completion;
 * if a filter consumed it or no remote sender is left, the session's sender calls both handlers
 * itself.
 */
#include "network/streams/CCommandSender.h"

#include "network/session/OXSessionInformation.h"
#include "tests/network/streams/StreamsWorld.h"
#include "transport/connection/AsioLibCategory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oxtest::ccommand_sender_test {
namespace {

using oxtest::streamstest::RecordingRemoteSender;

// The handlers capture this object's address, so it must stay alive and in place for as long as a
// handler may still be called.
struct Completions {
  std::vector<boost::system::error_code> sent;
  std::vector<boost::system::error_code> failed;
  oxasiolib::SendHandler OnSent() {
    return [this](const boost::system::error_code& error) { sent.push_back(error); };
  }
  oxasiolib::SendHandler OnFailed() {
    return [this](const boost::system::error_code& error) { failed.push_back(error); };
  }
};

class CCommandSenderTest : public ::testing::Test {
 protected:
  streamstest::StreamsWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  oxnetwork::CCommandSender& sender = *session->carrierCommandSender;
};

TEST_F(CCommandSenderTest, ACommandReachesTheCurrentRemoteSenderAfterTheObservers) {
  auto remote = std::make_shared<RecordingRemoteSender>();
  session->SetCurrentRemoteSender(remote);
  std::vector<std::uint16_t> observed;
  sender.GetHooks().Observers().connect(
      [&](const oxhelper::CCommand& command) { observed.push_back(command.GetCommandType()); });
  Completions completions;
  const std::uint8_t data[] = {1, 2, 3};
  sender.SendCCommand(oxhelper::CCommand(22, data, 3), completions.OnSent(), completions.OnFailed(),
                      oxhelper::CarrierType::Router);
  ASSERT_EQ(remote->sends.size(), 1u);
  EXPECT_EQ(remote->sends[0].command.GetCommandType(), 22);
  EXPECT_EQ(remote->sends[0].command.GetLength(), 3u);
  EXPECT_EQ(remote->sends[0].selection, oxhelper::CarrierType::Router);
  EXPECT_EQ(observed, std::vector<std::uint16_t>{22});
  // The sender completes them, not the session's sender.
  EXPECT_TRUE(completions.sent.empty());
  // The recording sender only stored the handler, so calling it here plays the part of a finished
  // send.
  remote->sends[0].handler(boost::system::error_code());
  EXPECT_EQ(completions.sent.size(), 1u);
}

// Without a remote sender nothing was sent: the completions say so (the
// session's sender is gone once the remote session went).
TEST_F(CCommandSenderTest, ConsumedCommandsCompleteAsSentButCommandsWithoutSenderFail) {
  struct Case {
    const char* name;
    bool consumed;
    bool sender;
    int error;
  };
  // The second case shows that a filter's yes counts as success even without a sender, so the
  // filter is asked before the sender is looked up. In the third case the observer still runs
  // once, and the error comes after it.
  for (const Case& c : {Case{"consumed", true, true, 0}, Case{"consumed without sender", true, false, 0},
                        Case{"no sender", false, false, oxasiolib::AsioLib_NoGatewaySession}}) {
    SCOPED_TRACE(c.name);
    auto remote = std::make_shared<RecordingRemoteSender>();
    session->SetCurrentRemoteSender(c.sender ? remote : nullptr);
    boost::signals2::scoped_connection filter =
        sender.GetHooks().Filter().connect([&](const oxhelper::CCommand&) { return c.consumed; });
    int observed = 0;
    boost::signals2::scoped_connection observer =
        sender.GetHooks().Observers().connect([&](const oxhelper::CCommand&) { ++observed; });
    Completions completions;
    sender.SendCCommand(oxhelper::CCommand(10), completions.OnSent(), completions.OnFailed());
    EXPECT_TRUE(remote->sends.empty());
    EXPECT_EQ(observed, c.consumed ? 0 : 1);
    ASSERT_EQ(completions.sent.size(), 1u);
    ASSERT_EQ(completions.failed.size(), 1u);
    EXPECT_EQ(completions.sent[0].value(), c.error);
    EXPECT_EQ(completions.failed[0].value(), c.error);
    // Error categories are identified by their address, so the pointers are compared. For the
    // value 0 the category is left open.
    if (c.error != 0) EXPECT_EQ(&completions.sent[0].category(), &oxasiolib::GetAsioLibCategory());
  }
}

TEST_F(CCommandSenderTest, ASenderThatWentIsNoSender) {
  auto remote = std::make_shared<RecordingRemoteSender>();
  session->SetCurrentRemoteSender(remote);
  // This drops the last owning reference: the session must not keep the remote sender alive, and
  // the result is the same as if none had been set. The empty failure handler passed below has to
  // be accepted too.
  remote.reset();
  Completions completions;
  sender.SendCCommand(oxhelper::CCommand(10), completions.OnSent(), {});
  ASSERT_EQ(completions.sent.size(), 1u);
  EXPECT_EQ(completions.sent[0].value(), oxasiolib::AsioLib_NoGatewaySession);
}

}  // namespace
}  // namespace oxtest::ccommand_sender_test
