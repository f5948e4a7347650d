/*
 * Pins the bytes of a participant identifier list inside one command parameter: eight per entry
 * and no count.
 */
#include "core/commands/IdentifierList.h"

#include "core/commands/BCommand.h"
#include "support/HexText.h"

#include <gtest/gtest.h>

#include <vector>

namespace oxtest::identifier_list_test {

namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

TEST(IdentifierList, TheIdentifiersBackToBackWithoutACount) {
  BCommand command(1);
  oxhelper::AddParamIdentifierList(command, 9,
                                   {ParticipantIdentifier(7, 123456789), ParticipantIdentifier(-1, 0x01020304)});
  // Each number is four little-endian bytes: 123456789 is 0x075BCD15 and appears as 15cd5b07, and
  // -1 as ffffffff.
  EXPECT_EQ(HexText(command.GetParam(9)), "0700000015cd5b07ffffffff04030201");
}

TEST(IdentifierList, AnEmptyListIsAnEmptyParameter) {
  BCommand command(1);
  oxhelper::AddParamIdentifierList(command, 9, {});
  // An empty list is still written, so it differs from a missing parameter.
  EXPECT_TRUE(command.HasParam(9));
  EXPECT_EQ(command.GetParam(9).first, 0u);
}

}  // namespace

}  // namespace oxtest::identifier_list_test
