/*
 * Pins down the values CInteractionDefaults takes from a mode number, from a command's own
 * parameters and from a command nested inside a parameter. ToString serves as a compact view of
 * the mode and the seven values, and equality checks the round trips. The three sources do not
 * share their defaults: a preset depends on its mode, while a command that lacks parameters yields
 * ones.
 */
#include "participants/records/CInteractionDefaults.h"

#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"

#include <gtest/gtest.h>

#include <memory>

namespace oxtest::c_interaction_defaults_test {

namespace {

using oxclientbase::CInteractionDefaults;

TEST(CInteractionDefaultsTest, PresetsPrintInTheirFixedOrder) {
  EXPECT_EQ(CInteractionDefaults(0).ToString(), L"CInteractionDefaults = (0) [ 0,2,0,0,1,0,0]");
  EXPECT_EQ(CInteractionDefaults(1).ToString(), L"CInteractionDefaults = (1) [ 1,1,1,1,1,1,1]");
  EXPECT_EQ(CInteractionDefaults(-3).ToString(), L"CInteractionDefaults = (-3) [ 1,1,1,1,1,1,1]");

  // Distinct numbers make a swapped pair visible in the text. The fifth place stays 1 because no
  // setter is called for it here.
  CInteractionDefaults custom(2);
  custom.SetAudio(3);
  custom.SetChat(4);
  custom.SetPointing(5);
  custom.SetSeeOtherParticipants(6);
  custom.SetVideo(8);
  custom.SetDrawing(9);
  // Mode, audio, chat, pointing, see others, eighth value, video, drawing.
  EXPECT_EQ(custom.ToString(), L"CInteractionDefaults = (2) [ 3,4,5,6,1,8,9]");
}

TEST(CInteractionDefaultsTest, SettersActOnlyInCustomMode) {
  for (std::int32_t mode : {0, 1, 3}) {
    CInteractionDefaults d(mode);
    const CInteractionDefaults before = d;
    d.SetChat(2 - d.GetChat());
    // 7 occurs in none of the presets printed above, so a setter that took effect would break the
    // comparison.
    d.SetVideo(7);
    d.SetAudio(7);
    d.SetDrawing(7);
    d.SetSeeOtherParticipants(7);
    d.SetPointing(7);
    EXPECT_EQ(d, before) << mode;
  }
}

TEST(CInteractionDefaultsTest, CommandFormReadsPresentParametersOverDefaults) {
  oxhelper::BCommand onlyMode(11);
  onlyMode.AddParamInt(CInteractionDefaults::kParamMode, 2);
  const CInteractionDefaults d(onlyMode);
  EXPECT_EQ(d.ToString(), L"CInteractionDefaults = (2) [ 1,1,1,1,1,1,1]");

  // Without a mode parameter the mode is 0, yet the values are all 1, not the 0,2,0,0,1,0,0 that
  // CInteractionDefaults(0) gives.
  oxhelper::BCommand empty(11);
  EXPECT_EQ(CInteractionDefaults(empty).ToString(), L"CInteractionDefaults = (0) [ 1,1,1,1,1,1,1]");

  // A one-byte parameter where an int is expected counts as absent: chat stays 1 and does not
  // become 2.
  oxhelper::BCommand wrongWidth(11);
  wrongWidth.AddParamByte(CInteractionDefaults::kParamChat, 2);
  EXPECT_EQ(CInteractionDefaults(wrongWidth).GetChat(), 1);
}

TEST(CInteractionDefaultsTest, BothWireFormsRoundTrip) {
  CInteractionDefaults custom(2);
  custom.SetChat(0);
  custom.SetVideo(0);
  custom.SetPointing(0);

  oxhelper::BCommand plain(11);
  custom.WriteToCommand(plain);
  // The mode and the seven values make eight parameters.
  EXPECT_EQ(plain.GetParams().size(), 8u);
  EXPECT_EQ(CInteractionDefaults(plain), custom);

  // The nested form puts a whole serialised command into parameter 21. In the pairs below the
  // first number is the parameter's size in bytes, 4 for an int and 1 for a byte, and the second
  // is its value.
  oxhelper::BCommand outer(11);
  custom.WriteToBCommand(21, outer);
  const auto inner = oxhelper::BCommand::CreateFromByteArray(outer.GetParam(21));
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->GetCommandType(), 11);
  EXPECT_EQ(inner->GetCommandClass(), 6);
  EXPECT_EQ(inner->GetParamInt(101), std::make_pair(4u, 3));
  EXPECT_EQ(inner->GetParamByte(100), std::make_pair(1u, std::uint8_t{239}));
  EXPECT_EQ(CInteractionDefaults(21, outer), custom);
  EXPECT_EQ(CInteractionDefaults(21, std::make_shared<const oxhelper::BCommand>(outer)), custom);
}

TEST(CInteractionDefaultsTest, StoredFormMissingGivesCommandDefaultsAndBrokenBytesThrow) {
  const CInteractionDefaults commandDefaults{oxhelper::BCommand(11)};
  oxhelper::BCommand outer(11);
  EXPECT_EQ(CInteractionDefaults(21, outer), commandDefaults);
  EXPECT_EQ(CInteractionDefaults(21, std::shared_ptr<const oxhelper::BCommand>()), commandDefaults);
  // A parameter that is present but empty is treated like a missing one and does not throw.
  outer.AddEmptyParam(21);
  EXPECT_EQ(CInteractionDefaults(21, outer), commandDefaults);

  // Read in order: command type 11, one parameter, ID 191, the length as four bytes with the
  // lowest first, then the data.
  const std::uint8_t truncated[] = {11, 1, 191, 4, 0, 0, 0, 2};  // length 4, one byte of data
  outer.AddParam(21, truncated, sizeof truncated);
  EXPECT_THROW(CInteractionDefaults(21, outer), oxhelper::CException);
}

}  // namespace

}  // namespace oxtest::c_interaction_defaults_test
