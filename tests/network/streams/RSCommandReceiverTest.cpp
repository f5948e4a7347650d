/*
 * Follows commands that arrive from the partner to the place where they are handled. The first
 * test hands class 12 commands to the remote-support receiver and reads from two connected
 * clients, the GUI and a desktop process, which of them got a copy. The second starts one step
 * earlier, at the accumulator's Dispatch, and uses filter hooks on both receivers to record which
 * one was reached.
 */
#include "network/streams/RSCommandReceiver.h"

#include "network/session/OXSessionInformation.h"
#include "network/streams/DataAccumulator.h"
#include "tests/network/streams/StreamsWorld.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oxtest::rs_command_receiver_test {
namespace {

using oxhelper::BCommand;
using sessiontest::Command;

class RSCommandReceiverTest : public ::testing::Test {
 protected:
  RSCommandReceiverTest() { session->sessionKind = oxnetwork::OXSessionInformation::kKindDesktop; }

  streamstest::StreamsWorld world;
  // Connected through world, so it has to be declared after it.
  std::unique_ptr<ScriptedChannelClient> desktop = world.Connect(4, 4343);
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
};

TEST_F(RSCommandReceiverTest, EachTypeGoesToItsProcessesAndTheSetUpIsMarked) {
  struct Case {
    std::uint8_t type;
    bool gui;
    bool desktop;
    bool setUp;
  };
  // Read as type, GUI, desktop, set-up: type 6 reaches the desktop alone and sets
  // remoteSupportSetup, type 13 reaches both and leaves the flag alone.
  for (const Case& c : {Case{6, false, true, true}, Case{13, true, true, false}, Case{50, true, false, false},
                        Case{77, false, true, false}, Case{5, true, false, true}, Case{12, true, true, false}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // Cleared on every turn, or the flag set by type 6 would still be seen for type 13.
    session->remoteSupportSetup = false;
    BCommand command = Command(c.type, 12);
    EXPECT_TRUE(session->rsCommandReceiver->ProcessCommand(command));
    world.Pump();
    EXPECT_EQ(world.gui->All(12, c.type).size(), c.gui ? 1u : 0u);
    EXPECT_EQ(desktop->All(12, c.type).size(), c.desktop ? 1u : 0u);
    EXPECT_EQ(session->remoteSupportSetup.load(), c.setUp);
  }
}

// What arrives as data goes by class to the OX or the remote-support
// receiver; a command without class is an OX command.
TEST_F(RSCommandReceiverTest, DataIsDispatchedByClass) {
  oxnetwork::DataAccumulator accumulator(*session);
  std::vector<std::pair<int, int>> reached;
  session->oxCommandReceiver->GetHooks().Filter().connect([&](BCommand& command) {
    reached.emplace_back(4, command.GetCommandClass());
    return true;
  });
  session->rsCommandReceiver->GetHooks().Filter().connect([&](BCommand& command) {
    reached.emplace_back(12, command.GetCommandClass());
    return true;
  });
  BCommand classless(7);
  BCommand ox = Command(7, 4);
  BCommand rs = Command(6, 12);
  BCommand meeting = Command(3, 6);
  // The command without class is seen by the class 4 filter and reports class 4 there, hence two
  // {4, 4} entries below.
  EXPECT_EQ(accumulator.Dispatch(classless), 1);
  EXPECT_EQ(accumulator.Dispatch(ox), 1);
  EXPECT_EQ(accumulator.Dispatch(rs), 1);
  // Class 6 gives 6 instead of 1 and reaches neither filter.
  EXPECT_EQ(accumulator.Dispatch(meeting), 6);
  EXPECT_EQ(reached, (std::vector<std::pair<int, int>>{{4, 4}, {4, 4}, {12, 12}}));
}

}  // namespace
}  // namespace oxtest::rs_command_receiver_test
