/*
 * Checks the defaults of the quality settings and the two readers that fill them from a command,
 * one for display parameters and one for connection information. The readers use different
 * parameter numbers and differ on missing values and on the sense of the animations flag. Each
 * table case fills a command, runs the reader on Start() and compares the whole struct with a
 * second Start() changed by hand, so fields that should stay as they were are checked as well.
 */
#include "network/session/TQualitySettingsStruct.h"

#include <gtest/gtest.h>

#include "core/commands/BCommand.h"

namespace oxtest::quality_settings_struct_test {

namespace {

using oxhelper::BCommand;
using oxshared::TQualitySettingsStruct;

// Settings that differ from the defaults in every field, so that a field a
// reader touches by mistake shows.
TQualitySettingsStruct Start() {
  TQualitySettingsStruct s;
  s.qualityMode = 3;
  s.colors = 16;
  s.compression = 55;
  s.removeWallpaper = false;
  s.useHooks = false;
  s.useAeroGlass = true;
  s.disableGuiAnimations = true;
  s.useVideoCodec = false;
  return s;
}

TEST(TQualitySettingsStruct, DefaultsAreTheRecordsOwn) {
  const TQualitySettingsStruct s;
  EXPECT_EQ(s.qualityMode, 0);
  EXPECT_EQ(s.colors, 8);
  EXPECT_EQ(s.compression, 80);
  EXPECT_TRUE(s.removeWallpaper);
  EXPECT_TRUE(s.useHooks);
  EXPECT_FALSE(s.useAeroGlass);
  EXPECT_FALSE(s.disableGuiAnimations);
  EXPECT_TRUE(s.useVideoCodec);
}

TEST(TQualitySettingsStruct, DisplayParametersTakeColoursAndCompressionAlwaysAndTheRestWhenPresent) {
  struct Case {
    const char* name;
    void (*fill)(BCommand&);
    void (*expect)(TQualitySettingsStruct&);
  };
  const Case cases[] = {
      {"empty: colours and compression 0, the rest unchanged", [](BCommand&) {},
       [](TQualitySettingsStruct& s) {
         // Colours and compression are written even if their parameters are missing, so the
         // start's 16 and 55 become 0, while the mode keeps its 3.
         s.colors = 0;
         s.compression = 0;
       }},
      {"every parameter",
       [](BCommand& c) {
         c.AddParamUInt(2, 32);
         c.AddParamUInt(6, 90);
         c.AddParamUInt(16, 4);
         c.AddParamBool(17, true);
         c.AddParamBool(18, true);
         c.AddParamBool(19, false);
         c.AddParamBool(21, false);
         c.AddParamBool(22, true);
       },
       [](TQualitySettingsStruct& s) {
         // The values follow the order of the struct's fields: mode, colours, compression, then
         // the five flags. Parameter 21 was sent as false and the animations flag is expected
         // true, as this reader inverts it. Inserting or reordering fields changes what this list
         // means.
         s = {4, 32, 90, true, true, false, true, true};
       }},
      {"21 true clears the animations flag",
       [](BCommand& c) {
         // Colours and compression have to be sent here too, or the reader would set both to 0.
         // Start() already has the animations flag true, so only a true in 21 can show the
         // inversion as a change.
         c.AddParamUInt(2, 8);
         c.AddParamUInt(6, 80);
         c.AddParamBool(21, true);
       },
       [](TQualitySettingsStruct& s) {
         s.colors = 8;
         s.compression = 80;
         s.disableGuiAnimations = false;
       }},
      {"values as received, unchecked",
       [](BCommand& c) {
         c.AddParamUInt(2, 7);
         c.AddParamUInt(6, 250);
         c.AddParamUInt(16, 99);
       },
       [](TQualitySettingsStruct& s) {
         s.colors = 7;
         s.compression = 250;
         s.qualityMode = 99;
       }},
  };
  for (const Case& c : cases) {
    BCommand command(1);
    c.fill(command);
    // The settings and the command are made afresh for each case, so nothing carries over from the
    // case before.
    TQualitySettingsStruct got = Start();
    oxshared::ReadQualityFromDisplayParams(command, got);
    TQualitySettingsStruct expected = Start();
    c.expect(expected);
    EXPECT_EQ(got, expected) << c.name;
  }
}

TEST(TQualitySettingsStruct, ConnectionInformationTakesOnlyWhatIsPresent) {
  struct Case {
    const char* name;
    void (*fill)(BCommand&);
    void (*expect)(TQualitySettingsStruct&);
  };
  const Case cases[] = {
      {"empty: nothing changes", [](BCommand&) {}, [](TQualitySettingsStruct&) {}},
      {"every parameter",
       [](BCommand& c) {
         // Colours keep number 2 in this command, but the mode is 10 instead of 16 and compression
         // is 4 instead of 6.
         c.AddParamUInt(10, 2);
         c.AddParamUInt(2, 32);
         c.AddParamUInt(4, 70);
         c.AddParamBool(3, true);
         c.AddParamBool(11, true);
         c.AddParamBool(12, false);
         c.AddParamBool(49, false);
         c.AddParamBool(67, true);
       },
       [](TQualitySettingsStruct& s) {
         s = {2, 32, 70, true, true, false, false, true};
       }},
      {"49 true sets the animations flag, not inverted",
       [](BCommand& c) { c.AddParamBool(49, true); },
       [](TQualitySettingsStruct& s) { s.disableGuiAnimations = true; }},
      {"the display parameters' numbers mean nothing here",
       [](BCommand& c) {
         // The value 1 differs from the start's compression of 55 and mode of 3, so a reader that
         // took 6 or 16 by mistake would fail the comparison.
         c.AddParamUInt(6, 1);
         c.AddParamUInt(16, 1);
         c.AddParamBool(21, false);
       },
       [](TQualitySettingsStruct&) {}},
  };
  for (const Case& c : cases) {
    BCommand command(7);
    c.fill(command);
    TQualitySettingsStruct got = Start();
    oxshared::ReadQualityFromConnectionInfo(command, got);
    TQualitySettingsStruct expected = Start();
    c.expect(expected);
    EXPECT_EQ(got, expected) << c.name;
  }
  // Parameter 49 true on the defaults sets the flag.
  BCommand command(7);
  // Start() already has the flag true, so the table's case for 49 shows only that it is not
  // cleared. The defaults have it false, so here the reader must really change it.
  command.AddParamBool(49, true);
  TQualitySettingsStruct defaults;
  oxshared::ReadQualityFromConnectionInfo(command, defaults);
  EXPECT_TRUE(defaults.disableGuiAnimations);
}

}  // namespace

}  // namespace oxtest::quality_settings_struct_test
