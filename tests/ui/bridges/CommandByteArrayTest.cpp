/*
 * Sends a command through its byte form and back, and checks that damaged or overlong bytes are
 * refused. The same sample command feeds both tests, once whole and once cut or extended.
 */
#include "ui/bridges/CommandByteArray.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"

namespace oxtest::command_byte_array_test {

namespace {

using oxhelper::BCommand;

// One number and one string, so that both kinds of parameter have to survive the round trip.
BCommand Sample() {
  BCommand command(1);
  command.SetCommandClass(21);
  command.AddParamInt(1, 12345678);
  command.AddParamStringA(7, "seven");
  return command;
}

TEST(CommandByteArray, ACommandComesBackFromItsBytes) {
  const oxhelper::CByteArrayWrapper bytes = oxgui::CommandToByteArray(Sample());
  const std::optional<BCommand> back = oxgui::CommandFromByteArray(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->GetCommandType(), 1);
  EXPECT_EQ(back->GetCommandClass(), 21);
  EXPECT_EQ(back->GetParamInt(1).second, 12345678);
  EXPECT_EQ(back->GetParamStringA(7).second, "seven");
}

// Bytes that are not exactly one command give none, never a half-read command
// that looks whole.
TEST(CommandByteArray, BytesThatAreNotExactlyOneCommandGiveNone) {
  // The bytes are copied into a string within this statement, because the temporary array behind
  // the view is gone after it.
  const std::string whole(oxhelper::ByteArrayView(oxgui::CommandToByteArray(Sample())));
  // In turn: nothing, one byte short, the first three bytes, one zero byte too many and three
  // bytes too many. The printed size tells which one failed.
  for (const std::string& bytes : {std::string(), whole.substr(0, whole.size() - 1), whole.substr(0, 3),
                                   whole + std::string(1, '\0'), whole + "xyz"}) {
    EXPECT_FALSE(oxgui::CommandFromByteArray(oxhelper::MakeByteArrayTuple(bytes)).has_value()) << bytes.size();
  }
}

}  // namespace

}  // namespace oxtest::command_byte_array_test
