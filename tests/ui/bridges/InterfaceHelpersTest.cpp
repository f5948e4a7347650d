/*
 * Covers small helpers around platform types: country name and code from the current locale,
 * searches through a view tree, frames for old landscape systems, the preferences path and array
 * intersection. The locale tests put a temporary bundle and a locale identifier into process-wide
 * state and take them out afterwards. The others build their input locally and compare whole
 * results, so order and duplicates count as well as membership.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/AppHome.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/Locale.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "support/TemporaryBundle.h"
#include "support/UiDriver.h"
#include "ui/bridges/NSArrayIntersect.h"
#include "ui/bridges/NSLocaleOxbrindle.h"
#include "ui/bridges/NSStringPreferences.h"
#include "ui/bridges/UIViewOrientation.h"
#include "ui/bridges/UIViewSubviews.h"

namespace oxtest::interface_helpers_test {

namespace {

using namespace oxplatform;
using oxgui::UIViewSubviews;

std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

class NSLocaleOxbrindleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.WriteTable("en.lproj", {{"IDS_COUNTRY_NAME_UK_CODE44", "United Kingdom (+44)"},
                                   {"IDS_COUNTRY_NAME_OTHER_CODE_OTHER", "Other"}});
    // Country names are looked up in the main bundle, so it is replaced by one whose two entries
    // are known. TearDown has to remove it, or later tests would read their texts from this table.
    Bundle::SetMainBundleForTesting(files_.MakeBundle());
  }
  void TearDown() override {
    Bundle::SetMainBundleForTesting(nullptr);
    SetCurrentLocaleIdentifier("");
  }
  TemporaryBundle files_;
};

// The region of the current locale decides, whatever locale is asked.
TEST_F(NSLocaleOxbrindleTest, TheCurrentRegionGivesItsNameAndCallingCode) {
  struct Case {
    const char* locale;
    const char* textId;
    const char* code;
  };
  // The part after the underscore decides, not the language: "ga_IE" gives Ireland and 353. A
  // region without an entry of its own, as in "ja_JP", and a locale with no region, as in "de",
  // both fall back to the OTHER text.
  for (const Case& c : {Case{"de_AT", "IDS_COUNTRY_NAME_AUSTRIA_CODE43", "43"},
                        Case{"en_GB", "IDS_COUNTRY_NAME_UK_CODE44", "44"},
                        Case{"ga_IE", "IDS_COUNTRY_NAME_IRELAND_CODE353", "353"},
                        Case{"en_US", "IDS_COUNTRY_NAME_US_CODE1", "1"},
                        Case{"ja_JP", "IDS_COUNTRY_NAME_OTHER_CODE_OTHER", ""},
                        Case{"de", "IDS_COUNTRY_NAME_OTHER_CODE_OTHER", ""}}) {
    SetCurrentLocaleIdentifier(c.locale);
    const Locale other("fr_FR");
    EXPECT_EQ(oxgui::NSLocaleOxbrindle::countryNameTextId(), c.textId) << c.locale;
    // The fallback code is an empty string and not nil, which Text would show as "(nil)". Passing
    // "fr_FR" proves that the argument has no influence.
    EXPECT_EQ(Text(oxgui::NSLocaleOxbrindle::countryCode(other)), c.code) << c.locale;
  }
  SetCurrentLocaleIdentifier("en_GB");
  // The text id from countryNameTextId is turned into the bundle's text here, so the name comes
  // with its calling code in brackets.
  EXPECT_EQ(Text(oxgui::NSLocaleOxbrindle::countryName(Locale("fr_FR"))), "United Kingdom (+44)");
  SetCurrentLocaleIdentifier("ja_JP");
  EXPECT_EQ(Text(oxgui::NSLocaleOxbrindle::countryName(Locale("fr_FR"))), "Other");
}

// Two levels of subclass, so that a search by exact name and a search that admits subclasses give
// different results.
class Marker : public View {};
class SpecialMarker : public Marker {};

class UIViewSubviewsTest : public ::testing::Test {
 protected:
  UiDriver driver_;
};

// root
// ├── a (Marker)
// │   ├── a1 (Label)
// │   └── a2 (Marker)          the matching grandchild after its parent
// │       └── a21 (SpecialMarker)
// └── b (Label)
TEST_F(UIViewSubviewsTest, MatchesComeDepthFirstEachParentBeforeWhatIsInsideIt) {
  auto root = std::make_shared<View>();
  auto a = std::make_shared<Marker>(), a2 = std::make_shared<Marker>();
  auto a21 = std::make_shared<SpecialMarker>();
  auto a1 = std::make_shared<Label>(), b = std::make_shared<Label>();
  root->addSubview(a);
  root->addSubview(b);
  a->addSubview(a1);
  a->addSubview(a2);
  a2->addSubview(a21);

  using Views = UIViewSubviews::Views;
  // The name has to match exactly: a21 is a SpecialMarker and is left out, although it derives
  // from Marker.
  EXPECT_EQ(UIViewSubviews::getSubviewsWithClassName(*root, "Marker"), (Views{a, a2}));
  EXPECT_EQ(UIViewSubviews::getSubviewsWithClassName(*root, "Label"), (Views{a1, b}));
  // The only view below a2 is a SpecialMarker, so a result here could come just from a2 itself.
  EXPECT_EQ(UIViewSubviews::getSubviewsWithClassName(*a2, "Marker"), Views{});  // never the receiver
  // This search goes by type and not by name, so the subclass a21 now counts.
  EXPECT_EQ(UIViewSubviews::findSubviewsWithClassOrSuperclass<Marker>(*root), (Views{a, a2, a21}));
  // With View as the type the whole tree matches, which shows the full order a, a1, a2, a21, b
  // without the root.
  EXPECT_EQ(UIViewSubviews::findSubviewsWithClassOrSuperclass<View>(*root), (Views{a, a1, a2, a21, b}));
  // The condition picks the leaves. It is applied below views that fail it too: a has subviews and
  // is rejected, yet a1 inside it is found.
  EXPECT_EQ(UIViewSubviews::findSubviewsWithCondition(*root, [](const View& v) { return v.subviews().empty(); }),
            (Views{a1, a21, b}));
}

TEST(UIViewOrientation, OnlyOldSystemsInLandscapeExchangeTheAxes) {
  // Four different numbers, so that a missed or doubled exchange shows. The origin is exchanged
  // along with the size: (1, 2, 30, 40) becomes (2, 1, 40, 30).
  const Rect frame{1, 2, 30, 40};
  struct Case {
    bool below8;
    InterfaceOrientation orientation;
    Rect expected;
  };
  // Both conditions are needed: an old system in either portrait position keeps the frame, and so
  // does a newer one in landscape.
  for (const Case& c : {Case{true, InterfaceOrientation::LandscapeLeft, {2, 1, 40, 30}},
                        Case{true, InterfaceOrientation::LandscapeRight, {2, 1, 40, 30}},
                        Case{true, InterfaceOrientation::Portrait, frame},
                        Case{true, InterfaceOrientation::PortraitUpsideDown, frame},
                        Case{false, InterfaceOrientation::LandscapeLeft, frame}}) {
    const Rect got = oxgui::UIViewOrientation::frameForOrientation(frame, c.below8, c.orientation);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
  }
}

TEST(NSStringPreferences, ThePreferencesFolderOfTheHomesLibrary) {
  EXPECT_EQ(oxgui::NSStringPreferences::preferencePath(), (AppHome::Library() / "Preferences").string());
}

TEST(NSArrayIntersect, TheReceiversOrderAndOnlyWhatTheOtherHas) {
  using Array = Object::Array;
  // Every call asks for its number anew, so a match between the two arrays is one of value.
  auto n = [](int value) { return Object(Number::WithInt(value)); };
  // The other array lists 3 before 1, yet the result keeps 1 before 3.
  EXPECT_EQ(oxgui::NSArrayIntersect::intersectArray({n(1), n(2), n(3)}, {n(3), n(1)}), (Array{n(1), n(3)}));
  // A value that the receiver holds twice stays twice, even though the other array has it once.
  // The unmatched strings on both sides drop out.
  EXPECT_EQ(oxgui::NSArrayIntersect::intersectArray({n(1), "a", n(1)}, {n(1), "b"}), (Array{n(1), n(1)}));
  EXPECT_EQ(oxgui::NSArrayIntersect::intersectArray({n(1)}, {}), Array{});
}

}  // namespace

}  // namespace oxtest::interface_helpers_test
