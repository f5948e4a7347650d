/*
 * Checks where a document's options menu sends its file: to the application by default, or to a
 * taker function, which may turn it down.
 */
#include "platform/ui/DocumentInteractionController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ApplicationRecording.h"
#include "tests/support/UiDriver.h"

namespace oxtest::document_interaction_controller_test {

using namespace oxplatform;

TEST(DocumentInteractionControllerTest, TheMenuHandsTheFileToTheTakerAndWithoutOneShowsNothing) {
  UiDriver driver;
  const auto item = BarButtonItem::itemWithTitle(PlatformString::StringWithUtf8("Actions"), BarButtonItemStyle::Plain);
  const auto recording = ApplicationRecording::Install();
  const auto controller = DocumentInteractionController::interactionControllerWithURL(URL::FileURLWithPath("/d/a.txt"));
  // By default the application opens it.
  EXPECT_TRUE(controller->presentOptionsMenuFromBarButtonItem(item, true));
  EXPECT_EQ(controller->presentedFromItem(), item);
  EXPECT_EQ(recording->Urls(), std::vector<std::string>{"file:///d/a.txt"});

  std::vector<std::string> offered;
  // Returning false turns the file down, so the menu reports false and keeps no item. The closure
  // refers to a local, hence the reset at the end.
  DocumentInteractionController::setTaker([&offered](const URL& url) {
    offered.push_back(url.absoluteString());
    return false;
  });
  const auto refused = DocumentInteractionController::interactionControllerWithURL(URL::FileURLWithPath("/d/b.bin"));
  EXPECT_FALSE(refused->presentOptionsMenuFromBarButtonItem(item, true));
  EXPECT_FALSE(refused->presentedFromItem());
  EXPECT_EQ(offered, std::vector<std::string>{"file:///d/b.bin"});
  // Still the single URL from the first menu: a file the taker refuses is not passed on to the
  // application.
  EXPECT_EQ(recording->Urls().size(), 1u);
  DocumentInteractionController::setTaker(nullptr);
  Application::Shared().setRecorder(nullptr);
}

}  // namespace oxtest::document_interaction_controller_test
