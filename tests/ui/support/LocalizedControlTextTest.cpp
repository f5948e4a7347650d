/*
 * Sets an id on each localized control and reads back the text it shows at once, without any
 * separate translation pass. The fixture makes German the preferred language and writes an English
 * and a German table into a temporary bundle. Each test installs that bundle as the main one
 * before it creates a control, because the controls look their ids up there. An id that the German
 * table lacks is shown as the id itself, and a table that cannot be parsed behaves like an empty
 * one.
 */
#include "ui/support/LocalizedControlText.h"

#include "core/runtime/Logging.h"
#include "platform/Locale.h"
#include "support/LogCapture.h"
#include "support/TemporaryBundle.h"
#include "tests/support/UiDriver.h"
#include "ui/support/LocalizedBarButtonItem.h"
#include "ui/support/LocalizedButton.h"
#include "ui/support/LocalizedLabel.h"
#include "ui/support/LocalizedNavigationItem.h"
#include "ui/support/LocalizedTextField.h"

#include <gtest/gtest.h>

namespace oxtest::localized_control_text_test {

using namespace oxplatform;
using namespace oxgui;

PlatformStringRef S(const char* text) { return PlatformString::StringWithUtf8(text); }
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

class LocalizedControlTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    SetPreferredLanguagesForTesting({"de-DE"});
    // The ids cover three cases: IDS_A exists in English only, IDS_B differs between the
    // languages, and IDS_S has a German value equal to its own id.
    files_.WriteTable("en.lproj", {{"IDS_A", "A"}, {"IDS_B", "B"}, {"IDS_S", "S"}});
    files_.WriteTable("de.lproj", {{"IDS_B", "Bde"}, {"IDS_S", "IDS_S"}});
  }
  // The main bundle and the language override are set through global functions, so they would
  // outlive the fixture and reach later tests.
  void TearDown() override {
    Bundle::SetMainBundleForTesting(nullptr);
    SetPreferredLanguagesForTesting({});
  }

  UiDriver driver_;
  TemporaryBundle files_;
};

TEST_F(LocalizedControlTextTest, ControlsShowTheirTablesTextAtOnceWithoutEnglishFallback) {
  Bundle::SetMainBundleForTesting(files_.MakeBundle());
  auto label = std::make_shared<LocalizedLabel>();
  label->setTextIDS(S("IDS_A"));
  EXPECT_EQ(Text(label->text()), "IDS_A");  // English only: the id
  EXPECT_EQ(Text(label->textIDS()), "IDS_A");
  label->setTextIDS(S("IDS_B"));
  EXPECT_EQ(Text(label->text()), "Bde");

  auto button = std::make_shared<LocalizedButton>();
  button->setTitleIDS(S("IDS_B"));
  EXPECT_EQ(Text(button->titleForState(ControlState::kNormal)), "Bde");
  EXPECT_EQ(Text(button->titleIDS()), "IDS_B");

  auto field = std::make_shared<LocalizedTextField>();
  field->setTextIDS(S("IDS_B"));
  // Text and placeholder hold separate ids, so setting the second must leave "Bde" in the text.
  field->setPlaceholderIDS(S("IDS_S"));
  EXPECT_EQ(Text(field->text()), "Bde");
  // A German value equal to its id is shown as it is; "S" here would mean that English had been
  // consulted.
  EXPECT_EQ(Text(field->placeholder()), "IDS_S");

  auto item = std::make_shared<LocalizedBarButtonItem>();
  item->setTextIDS(S("IDS_B"));
  EXPECT_EQ(Text(item->title()), "Bde");
  auto navigation = std::make_shared<LocalizedNavigationItem>();
  navigation->setTextIDS(S("IDS_MISSING"));
  EXPECT_EQ(Text(navigation->title()), "IDS_MISSING");
  EXPECT_EQ(Text(navigation->textIDS()), "IDS_MISSING");
}

TEST_F(LocalizedControlTextTest, AnUnreadableTableIsLoggedOnce) {
  // The plist breaks off inside a key, so no entry can be read from it. It must be written before
  // MakeBundle is called.
  files_.WriteFile("de.lproj/Localizable.strings", "<plist><dict><key>IDS_B");
  Bundle::SetMainBundleForTesting(files_.MakeBundle());
  LogCapture log;
  auto label = std::make_shared<LocalizedLabel>();
  label->setTextIDS(S("IDS_B"));
  auto button = std::make_shared<LocalizedButton>();
  button->setTitleIDS(S("IDS_A"));
  EXPECT_EQ(Text(label->text()), "IDS_B");
  EXPECT_EQ(Text(button->titleForState(ControlState::kNormal)), "IDS_A");
  size_t lines = 0;
  for (const auto& [level, text] : log.Lines()) {
    // Two controls look up two different ids in the same broken table. The prefix and the level
    // pick out the table's own message, so other log lines don't disturb the count.
    if (text.find(L"LoadLocalizedString: string table ") != std::wstring::npos && level == 400) ++lines;
  }
  EXPECT_EQ(lines, 1u);
}

}  // namespace oxtest::localized_control_text_test
