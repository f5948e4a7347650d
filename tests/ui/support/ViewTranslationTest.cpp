/*
 * Checks the pass that replaces ids with translated texts throughout a view tree. Translate visits
 * a view before its subviews, asks which kinds of text it shows, and writes the translation back
 * into it. The texts come from the bundle given to SetBundleForTranslation, and until one is set
 * the pass changes nothing. The fixture therefore resets the translation before and after each
 * test. An id without a German text of its own falls back to English.
 */
#include "ui/support/ViewTranslation.h"

#include "core/runtime/NSStringTranslation.h"
#include "platform/Locale.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "support/TemporaryBundle.h"
#include "tests/support/UiDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtest::view_translation_test {

using namespace oxplatform;
using namespace oxgui;

PlatformStringRef S(const char* text) { return PlatformString::StringWithUtf8(text); }
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// A view that shows a title and notes the order in which it is translated.
class TitledView : public View {
 public:
  TitledView(std::string title, std::vector<std::string>& order) : title_(S(title.c_str())), order_(order) {}
  // Only the title is offered; the two methods below ignore their kind and rely on being called
  // for this one.
  bool answersShownText(ShownText kind) const override { return kind == ShownText::Title; }
  PlatformStringRef shownText(ShownText kind) const override { return title_; }
  void setShownText(ShownText kind, PlatformStringRef text) override {
    // Noted before the title is replaced, so the list holds the ids rather than their
    // translations.
    order_.push_back(Text(title_));
    title_ = std::move(text);
  }
  PlatformStringRef title_;

 private:
  // Refers to the test's vector, which has to outlive the view.
  std::vector<std::string>& order_;
};

class ViewTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A bundle left from an earlier test would break the check that nothing is translated before
    // one is set.
    oxhelper::ResetTranslationForTesting();
    SetPreferredLanguagesForTesting({"de-DE"});
    files_.WriteTable("en.lproj", {{"IDS_A", "A"}, {"IDS_B", "B"}, {"IDS_S", "S"}});
    files_.WriteTable("de.lproj", {{"IDS_B", "Bde"}, {"IDS_S", "IDS_S"}});
  }
  void TearDown() override {
    oxhelper::ResetTranslationForTesting();
    SetPreferredLanguagesForTesting({});
  }

  UiDriver driver_;
  TemporaryBundle files_;
};

TEST_F(ViewTranslationTest, TheTextsOfATreeAreTranslated) {
  auto root = std::make_shared<View>(Rect{0, 0, 320, 480});
  auto box = std::make_shared<View>(Rect{0, 0, 320, 100});
  auto label = std::make_shared<Label>();
  label->setText(S("IDS_B"));
  auto field = std::make_shared<TextField>();
  field->setPlaceholder(S("IDS_A"));
  auto button = std::make_shared<Button>();
  button->setTitle(S("IDS_S"), ControlState::kNormal);
  button->setTitle(S("IDS_B"), ControlState::kHighlighted);
  auto unnamed = std::make_shared<Label>();
  root->addSubview(box);
  box->addSubview(label);
  root->addSubview(field);
  root->addSubview(button);
  root->addSubview(unnamed);

  Translate(*root);  // before the bundle is set: nothing changes
  EXPECT_EQ(Text(label->text()), "IDS_B");

  oxhelper::SetBundleForTranslation(files_.MakeBundle());
  Translate(*root);
  EXPECT_EQ(Text(label->text()), "Bde");
  // IDS_A is missing in the German table, so the English text is used.
  EXPECT_EQ(Text(field->placeholder()), "A");
  EXPECT_EQ(Text(field->text()), "");
  // The German value equals the id and counts as missing, which leads to the English "S".
  EXPECT_EQ(Text(button->titleForState(ControlState::kNormal)), "S");
  EXPECT_EQ(Text(button->titleForState(ControlState::kHighlighted)), "IDS_B");  // the normal state only
  // A label without text stays without one; it does not become an empty string.
  EXPECT_EQ(Text(unnamed->text()), "(nil)");
}

TEST_F(ViewTranslationTest, DepthFirstInSubviewOrder) {
  oxhelper::SetBundleForTranslation(files_.MakeBundle());
  std::vector<std::string> order;
  auto root = std::make_shared<TitledView>("IDS_1", order);
  auto first = std::make_shared<TitledView>("IDS_2", order);
  auto nested = std::make_shared<TitledView>("IDS_3", order);
  auto second = std::make_shared<TitledView>("IDS_4", order);
  root->addSubview(first);
  first->addSubview(nested);
  root->addSubview(second);
  Translate(*root);
  // None of these ids is in a table, yet each view is still written to. Going level by level would
  // put IDS_4 before IDS_3.
  EXPECT_EQ(order, (std::vector<std::string>{"IDS_1", "IDS_2", "IDS_3", "IDS_4"}));
}

}  // namespace oxtest::view_translation_test
