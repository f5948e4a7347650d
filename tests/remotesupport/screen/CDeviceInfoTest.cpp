/*
 * Checks the JSON text that describes the device, mostly by setting up a device profile, building
 * the description and reading its text back with a JsonCpp reader, so that the assertions see
 * parsed values. The profile and the preferred languages are shared by the whole process: a test
 * sets them before it creates the description, and the fixture puts both back afterwards. One test
 * feeds the setters from a subclass instead, and another compares the text with what an incoming
 * session's maker returns.
 */
#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/StringConversion.h"
#include "platform/DeviceProfile.h"
#include "platform/Locale.h"
#include "remotesupport/CSessionIncomingRemoteSupport.h"
#include "remotesupport/screen/CDeviceInfo.h"

namespace oxtest::device_info_test {

namespace {

class CDeviceInfoTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a changed profile or language list never reaches the
  // next test.
  ~CDeviceInfoTest() override {
    oxplatform::ResetDeviceProfile();
    oxplatform::SetPreferredLanguagesForTesting({});
  }
  // The document as an independent reader sees it.
  static Json::Value Parse(const std::wstring& text) {
    Json::Value document;
    std::string errors;
    const std::string utf8 = oxhelper::WStringToString(text);
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // The reader works on bytes, hence the UTF-8 copy. A parse error is reported with the reader's
    // message but does not stop the test, which then goes on with whatever was parsed.
    EXPECT_TRUE(reader->parse(utf8.data(), utf8.data() + utf8.size(), &document, &errors)) << errors;
    return document;
  }
};

TEST_F(CDeviceInfoTest, TheDocumentDescribesTheDeviceInNineMembers) {
  oxplatform::DeviceProfile profile = oxplatform::DefaultDeviceProfile();
  // The non-ASCII letter shows that the name survives the way through the wide text and back to
  // UTF-8.
  profile.name = "Zoë's phone";
  oxplatform::SetDeviceProfile(profile);
  oxplatform::SetPreferredLanguagesForTesting({"de-AT", "en"});

  const std::shared_ptr<oxremotesupport::CDeviceInfo> info = oxremotesupport::CDeviceInfo::Create();
  const std::wstring text = info->ToJson();
  const Json::Value document = Parse(text);
  // JsonCpp returns member names sorted, so the list is alphabetical, and an additional member
  // fails the test as much as a missing one.
  EXPECT_EQ(document.getMemberNames(),
            (std::vector<std::string>{"dpi", "hostname", "language", "manufacturer", "modelname", "os", "osversion",
                                      "resolutionheight", "resolutionwidth"}));
  EXPECT_EQ(document["hostname"].asString(), "Zoë's phone");
  EXPECT_EQ(document["manufacturer"].asString(), "Apple");
  EXPECT_EQ(document["os"].asString(), "iOS");
  EXPECT_EQ(document["osversion"].asString(), "9.3.2");
  // Comparing whole values also fixes the type: the resolution is written as a string, and a
  // number 750 would not be equal. The dpi below is a number.
  EXPECT_EQ(document["resolutionwidth"], Json::Value("750"));
  EXPECT_EQ(document["resolutionheight"], Json::Value("1334"));
  EXPECT_TRUE(document["dpi"].isInt());
  EXPECT_EQ(document["language"].asString(), "de-AT");
  EXPECT_FALSE(document["modelname"].asString().empty());
  // The styled writer's form: sorted members, three spaces, one per line.
  EXPECT_EQ(text.rfind(L"{\n   \"dpi\" : ", 0), 0u) << oxhelper::WStringToString(text);
  EXPECT_EQ(info->ToJson(), text);
}

TEST_F(CDeviceInfoTest, TheIncomingSessionSendsThisDevicesDocumentUnlessToldOtherwise) {
  const oxremotesupport::CSessionIncomingRemoteSupport::DeviceInfoMaker maker =
      oxremotesupport::CSessionIncomingRemoteSupport::ThisDeviceInfo();
  ASSERT_TRUE(maker);
  EXPECT_EQ(maker(), oxremotesupport::CDeviceInfo::Create()->ToJson());
}

// The default profile's scale applies: 1024 * 2 = 2048 becomes the width and 768 * 2 = 1536 the
// height, while the phone above keeps its shorter side as the width.
TEST_F(CDeviceInfoTest, ATabletReportsItsResolutionTheOtherWayRound) {
  oxplatform::DeviceProfile profile = oxplatform::DefaultDeviceProfile();
  profile.idiom = oxplatform::UserInterfaceIdiom::Pad;
  profile.model = profile.machine = "iPad5,3";
  profile.screen.width = 768;
  profile.screen.height = 1024;
  oxplatform::SetDeviceProfile(profile);
  const Json::Value document = Parse(oxremotesupport::CDeviceInfo::Create()->ToJson());
  EXPECT_EQ(document["resolutionwidth"].asString(), "2048");
  EXPECT_EQ(document["resolutionheight"].asString(), "1536");
}

TEST_F(CDeviceInfoTest, SettersReplaceAndWriteTheirForms) {
  class Fixed : public oxremotesupport::CDeviceInfo {
   public:
    // ToJson runs this override, so the document holds just what is set here: two resolution
    // members, dpi and os, four in all, with the second SetOS replacing the first.
    void Collect() override {
      SetResolution(-1, 2147483647);
      SetDpi(-5);
      SetOS(L"first");
      SetOS(L"second");
    }
  };
  Fixed info;
  const Json::Value document = Parse(info.ToJson());
  EXPECT_EQ(document["resolutionwidth"].asString(), "-1");
  EXPECT_EQ(document["resolutionheight"].asString(), "2147483647");
  EXPECT_EQ(document["dpi"].asInt(), -5);
  EXPECT_EQ(document["os"].asString(), "second");
  EXPECT_EQ(document.size(), 4u);
}

TEST_F(CDeviceInfoTest, AScreenThatIsNoPixelCountGivesZero) {
  oxplatform::DeviceProfile profile = oxplatform::DefaultDeviceProfile();
  // Multiplied by this scale, the screen's sides are far beyond the range of an int; the document
  // must then say 0.
  profile.screen.scale = 1e30;
  oxplatform::SetDeviceProfile(profile);
  const Json::Value document = Parse(oxremotesupport::CDeviceInfo::Create()->ToJson());
  EXPECT_EQ(document["resolutionwidth"].asString(), "0");
  EXPECT_EQ(document["resolutionheight"].asString(), "0");
}

}  // namespace
}  // namespace oxtest::device_info_test
