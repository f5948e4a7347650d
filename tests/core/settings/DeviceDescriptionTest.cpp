/*
 * Checks what the device helpers derive from a replaceable DeviceProfile: family, screen height
 * class, model name, dots per inch, system version and screen orientation. Tests that need another
 * device copy the default profile, change a few fields and install it with SetDeviceProfile().
 * That profile is shared by the process, so the fixture resets it after each of its tests, and the
 * plain tests further down count on finding the default. The last test covers the documents and
 * bundle directories under a temporary AppHome root.
 */
#include "core/settings/DeviceDescription.h"

#include "platform/AppHome.h"
#include "platform/DeviceProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <unistd.h>

namespace oxtest::device_description_test {

namespace fs = std::filesystem;
using namespace oxplatform;

namespace {

class DeviceDescriptionTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetDeviceProfile(); }
  // Starts from the default profile, so nothing set by an earlier call carries over.
  static void SetScreen(double height, double nativeScale) {
    DeviceProfile profile = DefaultDeviceProfile();
    profile.screen.height = height;
    profile.screen.nativeScale = nativeScale;
    SetDeviceProfile(profile);
  }
};

}  // namespace

TEST_F(DeviceDescriptionTest, FamilyAndScreenHeight) {
  SetScreen(736, 3);
  EXPECT_TRUE(UIDeviceDeviceType::isIPhone736h());
  EXPECT_FALSE(UIDeviceDeviceType::isIPhone667h());
  SetScreen(568, 0);  // no native scale: the bounds height
  EXPECT_TRUE(UIDeviceDeviceType::isIPhone568h());
  // Half a point off is enough to miss: the height is not cut down to 667.
  SetScreen(667.5, 2);
  EXPECT_FALSE(UIDeviceDeviceType::isIPhone667h());

  DeviceProfile profile = DefaultDeviceProfile();
  // The copy is not installed yet. The profile in force still comes from SetScreen(), which left
  // the default idiom, a phone, in place.
  EXPECT_TRUE(UIDeviceDeviceType::isIPhone());
  profile.idiom = UserInterfaceIdiom::Pad;
  SetDeviceProfile(profile);
  EXPECT_TRUE(UIDeviceDeviceType::isIPad());
  EXPECT_TRUE(IsIPadDevice());
  EXPECT_FALSE(UIDeviceDeviceType::isIPhone());
}

TEST_F(DeviceDescriptionTest, ModelNamesAndDotsPerInch) {
  // Mixes exact identifiers with fallbacks: "iPhone1,3" has no name of its own and gets the family
  // name "iPhone", while a string of no known family gets "Unknown iOS device".
  const std::pair<const char*, const char*> models[] = {
      {"iPhone1,1", "iPhone 1G"}, {"iPhone1,2", "iPhone 3G"}, {"iPhone1,3", "iPhone"},
      {"iPhone5,2", "iPhone 5"},  {"iPod touch", "iPod"},     {"iPad", "iPad"},
      {"iPad mini 2", "iPad mini"}, {"iPad4,4", "iPad 4G"},   {"Watch1,1", "Unknown iOS device"},
      {"", "Unknown iOS device"},
  };
  for (const auto& [model, name] : models) EXPECT_EQ(UIDeviceModelName::ModelNameForModel(model), name) << model;

  // A machine that cannot be determined (nullopt) is taken as 326, but a known string of another
  // family gives 0.
  const std::pair<std::optional<std::string>, int> machines[] = {
      {"iPhone2,1", 163}, {"iPad2,5", 163}, {"iPhone8,4", 326}, {"iPad2,4", 132}, {"iPad3,4", 264},
      {"iPhone8,2", 401}, {std::nullopt, 326}, {"iPhone9,1", 326}, {"iPad6,7", 264}, {"Watch1,1", 0},
  };
  for (const auto& [machine, dpi] : machines) EXPECT_EQ(UIScreenDPI::DpiForMachine(machine), dpi);

  DeviceProfile profile = DefaultDeviceProfile();
  // Model and machine differ on purpose: the name must follow the model and the dots per inch the
  // machine, so mixing up the two fields would fail one of the checks below.
  profile.model = "iPhone3,1";
  profile.machine = "iPhone7,1";
  SetDeviceProfile(profile);
  EXPECT_EQ(UIDeviceModelName::modelName(), "iPhone 4");
  EXPECT_EQ(UIScreenDPI::dpi(), 401);
}

TEST(DeviceOSVersionTest, ParsingAndComparison) {
  using V = UIDeviceOSVersion;
  // Missing parts and parts that are not numbers read as 0, so "9" equals 9.0 and "10.x" equals
  // 10.0.
  EXPECT_EQ(V::ParseSystemVersion("9").major, 9u);
  EXPECT_EQ(V::ParseSystemVersion("9").minor, 0u);
  EXPECT_EQ(V::ParseSystemVersion("8.4.1").minor, 4u);
  EXPECT_EQ(V::ParseSystemVersion("").major, 0u);
  EXPECT_EQ(V::ParseSystemVersion("10.x").minor, 0u);

  const V::Version nine{9, 0};
  EXPECT_GE(V::Compare(nine, 9, 0), 0);
  EXPECT_LT(V::Compare(nine, 9, 1), 0);
  EXPECT_GT(V::Compare({8, 4}, 8, 3), 0);
  // The major number decides first: 8.4 is below 9.0 although its minor number is larger.
  EXPECT_LT(V::Compare({8, 4}, 9, 0), 0);

  // The default profile's version 9.3.2.
  EXPECT_TRUE(V::systemVersionIsEqualTo(9, 3));
  // Only major and minor count: 9.3.2 equals 9.3 and is therefore not greater than it.
  EXPECT_TRUE(V::systemVersionIsGreaterThenOrEqualTo(9, 0));
  EXPECT_TRUE(V::systemVersionIsLessThan(10, 0));
  EXPECT_TRUE(V::systemVersionIsLessThenOrEqualTo(9, 3));
  EXPECT_FALSE(V::systemVersionIsGreaterThan(9, 3));
}

TEST(ScreenFrameTest, OrientationMatrix) {
  const auto landscapeRight = UIScreenScreenFrame::orientationMatrix(InterfaceOrientation::LandscapeRight);
  // The tolerance allows for rounding in sines and cosines, where a quarter turn need not give an
  // exact 0.
  EXPECT_NEAR(landscapeRight.a, 0, 1e-12);
  EXPECT_NEAR(landscapeRight.b, -1, 1e-12);
  EXPECT_NEAR(landscapeRight.c, 1, 1e-12);
  const auto upsideDown = UIScreenScreenFrame::orientationMatrix(InterfaceOrientation::PortraitUpsideDown);
  EXPECT_NEAR(upsideDown.a, -1, 1e-12);
  EXPECT_NEAR(upsideDown.d, -1, 1e-12);
  // A value without a rotation of its own gives the unrotated matrix, exact enough to compare
  // without tolerance.
  const auto other = UIScreenScreenFrame::orientationMatrix(static_cast<InterfaceOrientation>(9));
  EXPECT_EQ(other.a, 1);
  EXPECT_EQ(other.b, 0);
  const auto bounds = UIScreenScreenFrame::boundsForOrientation(InterfaceOrientation::LandscapeLeft);
  // The height stays that of the profile in landscape too; it is not exchanged for the width.
  EXPECT_EQ(bounds.height, GetDeviceProfile().screen.height);
}

TEST(ApplicationDirectoriesTest, DocumentsAndBundle) {
  const fs::path dir = fs::temp_directory_path() / ("ox-devdesc-" + std::to_string(getpid()));
  fs::remove_all(dir);
  AppHome::SetRoot(dir);
  EXPECT_EQ(GetDocumentsDirectory(), (dir / "Documents").wstring() + L"/");
  // An existing but empty Documents directory does not count as having documents.
  EXPECT_FALSE(HasDocuments());
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next check. A stream creates no directories, so Documents must exist by now.
  std::ofstream(dir / "Documents" / "a.txt") << "x";
  EXPECT_TRUE(HasDocuments());
  const std::wstring bundle = GetBundleDirectory();
  ASSERT_FALSE(bundle.empty());
  EXPECT_EQ(bundle.back(), L'/');
  EXPECT_TRUE(fs::is_directory(fs::path(bundle)));
  // The root is given up before its directory is deleted, so later tests do not resolve paths
  // under it.
  AppHome::SetRoot({});
  fs::remove_all(dir);
}

}  // namespace oxtest::device_description_test
