/*
 * Checks how a meeting command is created and how a participant identifier is stored in a command
 * parameter and read back. Reading never fails loudly: a missing parameter or one of the wrong
 * size gives the default identifier.
 */
#include "core/commands/MeetingBCommand.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace oxtest::meeting_b_command_test {

namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

TEST(MeetingBCommandTest, MeetingCommandIsEmptyBesidesItsClass) {
  const BCommand command = oxhelper::CreateMeetingBCommand(11);
  EXPECT_EQ(command.GetCommandType(), 11);
  EXPECT_EQ(command.GetCommandClass(), 6);
  // The one parameter is the class itself.
  EXPECT_EQ(command.GetParams().size(), 1u);
}

TEST(MeetingBCommandTest, IdentifierParametersReadOnlyEightBytes) {
  BCommand command(4);
  oxhelper::SetParamParticipantIdentifier(command, 1, ParticipantIdentifier(42, 123456789));
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(command, 1), ParticipantIdentifier(42, 123456789));
  // Writing again replaces the parameter.
  oxhelper::SetParamParticipantIdentifier(command, 1, ParticipantIdentifier(-1, -1));
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(command, 1), ParticipantIdentifier(-1, -1));

  const std::uint8_t bytes[9] = {1, 0, 0, 0, 2, 0, 0, 0, 3};
  // Seven bytes cut the second number short. Nine hold a complete identifier and one byte more,
  // yet must not be read as (1, 2).
  for (std::uint64_t length : {7u, 9u}) {
    command.AddParam(2, bytes, length);
    EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(command, 2), ParticipantIdentifier()) << length;
  }
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(command, 3), ParticipantIdentifier());
}

}  // namespace

}  // namespace oxtest::meeting_b_command_test
