/*
 * Checks what the sender of buddy commands hands to the keep-alive connection and what it returns.
 * Each test registers a client double, sends a BCommand and reads the resulting carrier commands
 * back through Sent(). The result is the command's id, kept in parameter 255, or 0 when nothing
 * went out. Own ID, registered client and buddy session key are process-wide, so a test sets the
 * ones it depends on itself.
 */
#include "network/keepalive/CSendCommandToMaster.h"

#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "tests/network/keepalive/KeepAliveClientDouble.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstring>
#include <vector>

namespace oxtest::c_send_command_to_master_test {

namespace {

using oxnetwork::CSendCommandToMaster;

std::vector<std::uint32_t> HeaderWords(const oxhelper::CCommand& command) {
  // Skips the 4 leading bytes and copies the words at offsets 4, 8, 12, 16 and 20, so the data
  // must hold at least 24 bytes. memcpy avoids an unaligned read.
  std::vector<std::uint32_t> words(5);
  for (std::size_t i = 0; i < 5; ++i) std::memcpy(&words[i], command.GetData() + 4 + 4 * i, 4);
  return words;
}

TEST(CSendCommandToMasterTest, WithoutADeviceIdNothingIsSent) {
  // An earlier test of the process may have left an own ID.
  oxhelper::ResetOwnWendrakeIDForTesting();
  boost::asio::io_context io;
  keepaliveclienttest::RegisteredKeepAliveClient client(io);
  oxtest::LogCapture log;
  oxhelper::BCommand command(5);
  EXPECT_EQ(CSendCommandToMaster::SendBCommandToMaster(command, 42), 0);
  EXPECT_TRUE(log.Contains(L"SendBCommandToMaster: machine Wendrake ID = 0, session Wendrake ID = 42", 400));
  oxnetwork::MachineSettings settings;
  // From here the own ID is 7 and the session ID passed is 0, so the other half of the check is
  // what refuses the command.
  oxhelper::SetOwnWendrakeID(settings, 7, L"");
  EXPECT_EQ(CSendCommandToMaster::SendBCommandToMaster(command, 0), 0);
  EXPECT_TRUE(client.Sent().empty());
  EXPECT_EQ(command.GetParamInt(255).first, 0u) << "a command not sent gets no id";
}

TEST(CSendCommandToMasterTest, BuddyCommandsOnBehalfOfTheSession) {
  boost::asio::io_context io;
  keepaliveclienttest::RegisteredKeepAliveClient client(io);
  oxnetwork::MachineSettings settings;
  oxhelper::SetOwnWendrakeID(settings, 7, L"");
  // With own ID 7, session 42 is a foreign one: flag 1, and the own ID follows in the second word.
  // Session 7 is the device itself: flag 0 and a second word of 0.
  const struct {
    std::uint32_t session;
    std::uint8_t flag;
    std::vector<std::uint32_t> words;
  } cases[] = {
      {42, 1, {42, 7, 0, 0, 0}},
      {7, 0, {7, 0, 0, 0, 0}},
  };
  std::vector<std::int32_t> ids;
  for (const auto& c : cases) {
    oxhelper::BCommand command(5);
    const std::int32_t id = CSendCommandToMaster::SendBCommandToMaster(command, c.session);
    EXPECT_NE(id, 0);
    EXPECT_EQ(command.GetParamInt(255).second, id) << "the id travels with the command";
    ids.push_back(id);
    // Sent() returns everything since the client was registered, so only the last entry belongs to
    // this round.
    const auto sent = client.Sent();
    ASSERT_FALSE(sent.empty());
    const oxhelper::CCommand& last = sent.back();
    EXPECT_EQ(last.GetCommandType(), 46);
    EXPECT_EQ(last.GetData()[0], c.flag);
    EXPECT_EQ(last.GetData()[1] | last.GetData()[2] | last.GetData()[3], 0);
    EXPECT_EQ(HeaderWords(last), c.words);
  }
  EXPECT_NE(ids[0], ids[1]) << "each command gets its own id";

  oxhelper::BCommand answered(5);
  answered.AddParamInt(255, 0x1234);
  EXPECT_EQ(CSendCommandToMaster::SendBCommandToMaster(answered, 42), 0x1234) << "an id present is kept";
}

// A session-key command that needs RSA (mode 3) while no master encryption
// exists cannot go out: the caller hears 0, not an id of a command never sent.
TEST(CSendCommandToMasterTest, ACommandThatCannotBeCutIsNotReportedAsSent) {
  boost::asio::io_context io;
  keepaliveclienttest::RegisteredKeepAliveClient client(io);
  oxnetwork::MachineSettings settings;
  oxhelper::SetOwnWendrakeID(settings, 7, L"");
  CSendCommandToMaster::SetBuddySessionKey(oxhelper::SessionKey{1, 2, 3});
  oxhelper::BCommand command(4);
  command.SetEncryptionMode(3);
  EXPECT_EQ(CSendCommandToMaster::SendBCommandToMaster(command, 42), 0);
  EXPECT_TRUE(client.Sent().empty());
  // The key is static state and would otherwise stay set for later tests of the process.
  CSendCommandToMaster::SetBuddySessionKey(std::nullopt);
}

}  // namespace

}  // namespace oxtest::c_send_command_to_master_test
