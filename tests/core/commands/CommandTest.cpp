// The typed command: its type byte, its class and the answered command's id.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/Command.h"

namespace oxtest::command_test {

namespace {

enum SampleType : std::uint8_t { Sample_Connected = 60, Sample_Answer = 201 };

std::vector<std::uint8_t> Wire(const oxhelper::BCommand& command) {
  const oxhelper::ByteArrayTuple form = command.Serialize();
  return std::vector<std::uint8_t>(form.second.get(), form.second.get() + form.first);
}

}  // namespace

TEST(Command, WireFormCarriesTheTypeAndOnlyAGivenClass) {
  EXPECT_EQ(Wire(oxhelper::Command<Sample_Connected>(1)),
            (std::vector<std::uint8_t>{0x3C, 0x01, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x01}));
  // Class 0 writes no class parameter.
  EXPECT_EQ(Wire(oxhelper::Command<Sample_Connected>()), (std::vector<std::uint8_t>{0x3C, 0x00}));
  EXPECT_EQ(oxhelper::Command<7>(3).GetCommandType(), 7);
}

TEST(Command, AnAnswerNamesTheAnsweredCommandInParameter250) {
  oxhelper::BCommand request(9, 1, std::shared_ptr<const oxhelper::BCommand>());
  request.AddParamUInt(255, 0x01020304);
  const oxhelper::Command<Sample_Answer> answer(1, request);
  EXPECT_EQ(answer.GetCommandType(), 201);
  EXPECT_EQ(answer.GetCommandClass(), 1);
  EXPECT_EQ(answer.GetParamUInt(250), std::make_pair(4u, 0x01020304u));
  // Nothing else of the request is taken over.
  EXPECT_FALSE(answer.HasParam(255));

  // A request without an id is answered with id 0.
  const oxhelper::Command<Sample_Answer> anonymous(1, oxhelper::BCommand(9));
  EXPECT_EQ(anonymous.GetParamUInt(250), std::make_pair(4u, 0u));
}

}  // namespace oxtest::command_test
