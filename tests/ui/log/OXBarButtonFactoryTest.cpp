/*
 * Checks which bar item the factory makes for a type number and that a tap on it reaches the
 * target's method. Types 0 to 3 give system items, type 4 a plain item with a translated title,
 * and the other numbers tried give null.
 */
#include "ui/log/OXBarButtonFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "tests/support/UiDriver.h"

namespace oxtest::bar_button_factory_test {

using namespace oxplatform;

struct Target {
  void Act() { ++calls; }
  int calls = 0;
};

TEST(OXBarButtonFactoryTest, TypesZeroToFourAreTheStandardItemsAndNoOtherTypeMakesOne) {
  UiDriver driver;
  oxhelper::ResetTranslationForTesting();
  oxhelper::SetBundleForTranslation(Bundle::mainBundle());
  auto target = std::make_shared<Target>();
  const struct {
    int type;
    std::optional<BarButtonSystemItem> system;
  } cases[] = {
      {0, BarButtonSystemItem::Action}, {1, BarButtonSystemItem::Trash}, {2, BarButtonSystemItem::Stop},
      {3, BarButtonSystemItem::Compose}, {4, std::nullopt},
  };
  // One target serves every item, so the count runs on: the tap on type 3 brings it to 4. An item
  // that acts twice or not at all fails at its own type.
  int taps = 0;
  for (const auto& c : cases) {
    const auto item = oxgui::OXBarButtonFactory::standardBarButtonWithType(c.type, "any.png", target, &Target::Act);
    ASSERT_TRUE(item) << c.type;
    EXPECT_EQ(item->systemItem(), c.system) << c.type;
    EXPECT_FALSE(item->image()) << c.type;  // the icon changes nothing
    if (c.type == 4) {
      EXPECT_EQ(item->title()->ToUtf8(), oxhelper::TLC("IDS_EDIT")->ToUtf8());
      EXPECT_EQ(item->style(), BarButtonItemStyle::Plain);
    }
    ASSERT_TRUE(driver.TapBarItem(*item));
    EXPECT_EQ(target->calls, ++taps);
  }
  // -1 and 5 lie just outside the valid range.
  for (const int type : {-1, 5, 7, 100}) {
    EXPECT_FALSE(oxgui::OXBarButtonFactory::standardBarButtonWithType(type, "", target, &Target::Act)) << type;
  }
  oxhelper::ResetTranslationForTesting();
}

}  // namespace oxtest::bar_button_factory_test
