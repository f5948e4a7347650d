/*
 * Builds small trees of controllers and views and checks the searches that run through them. One
 * search goes down from a window or controller through the selected tab, the navigation stack and
 * presented controllers to the one on top; the other goes up from a view through its superviews to
 * the controller that owns one of them. Both give null when there is nothing to find. The last
 * test is independent of these and checks the search for an e-mail address in a text.
 */
#include "ui/support/ViewControllerHierarchyHelper.h"

#include <gtest/gtest.h>

#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "tests/support/UiDriver.h"
#include "ui/support/RegexpHelper.h"

namespace oxtest::view_controller_hierarchy_helper_test {

using namespace oxplatform;
using oxgui::ViewControllerHierarchyHelper;

class ViewControllerHierarchyHelperTest : public ::testing::Test {
 protected:
  UiDriver driver_;
};

TEST_F(ViewControllerHierarchyHelperTest, TheTopIsFoundThroughTabsNavigationAndPresentations) {
  auto window = std::make_shared<Window>();
  auto first = std::make_shared<ViewController>();
  auto second = std::make_shared<ViewController>();
  auto navigation = NavigationController::withRootViewController<NavigationController>(first);
  // The push is not animated, so no transition has to finish before the search can find `second`.
  navigation->pushViewController(second, false);
  auto other = std::make_shared<ViewController>();
  auto tabs = std::make_shared<TabBarController>();
  // The first tab is the selected one, so the search has to enter `navigation` and pass over
  // `other`.
  tabs->setViewControllers({navigation, other});
  window->setRootViewController(tabs);
  // The search without arguments starts from the key window, so this one has to become it.
  window->makeKeyAndVisible();
  driver_.Pump();
  EXPECT_EQ(ViewControllerHierarchyHelper::topMostViewController(), second);
  EXPECT_EQ(ViewControllerHierarchyHelper::topMostViewControllerInWindow(window), second);

  // A controller that presents a modal one: the modal one.
  auto modal = std::make_shared<ViewController>();
  // `other` belongs to the tab that is not selected; the search below still works because it
  // starts at the given controller, not at the window.
  ASSERT_TRUE(other->presentViewController(modal, false));
  driver_.Pump();
  EXPECT_EQ(ViewControllerHierarchyHelper::topMostViewControllerWithParentViewController(other), modal);
  // With nothing presented on top of it, a controller is its own topmost one.
  EXPECT_EQ(ViewControllerHierarchyHelper::topMostViewControllerWithParentViewController(modal), modal);
  EXPECT_EQ(ViewControllerHierarchyHelper::topMostViewControllerWithParentViewController(nullptr), nullptr);
  EXPECT_EQ(ViewControllerHierarchyHelper::topMostViewControllerInWindow(nullptr), nullptr);
  other->dismissViewControllerAnimated(false);
  driver_.Pump();
}

TEST_F(ViewControllerHierarchyHelperTest, AViewFindsItsControllerThroughItsSuperviews) {
  auto controller = std::make_shared<ViewController>();
  auto child = std::make_shared<View>();
  auto grandchild = std::make_shared<View>();
  controller->view()->addSubview(child);
  child->addSubview(grandchild);
  EXPECT_EQ(oxgui::firstUIViewController(*grandchild), controller);
  // The search begins with the view itself, not with its superview.
  EXPECT_EQ(oxgui::firstUIViewController(*controller->view()), controller);
  auto loose = std::make_shared<View>();
  EXPECT_EQ(oxgui::firstUIViewController(*loose), nullptr);
}

TEST(RegexpHelperTest, AnAddressWithADottedDomainIsFoundAnywhereInTheText) {
  const oxgui::RegexpHelper helper;
  struct Case {
    const char* text;
    bool valid;
  };
  // One match inside the text is enough, so a true result doesn't mean that the whole text is an
  // address. The domain needs a dot, and its labels may not begin or end with a hyphen. In "a b@c
  // d.e" the space separates the dot from the domain "c", so nothing matches.
  for (const Case& c : {Case{"a@b.co", true}, Case{"mail a@b.co now", true}, Case{"First.Last+x@Mail.Example.ORG", true},
                        Case{"a@b", false}, Case{"", false}, Case{"@b.co", false}, Case{"a@-b.co", false},
                        Case{"a@b-.co", false},
                        Case{"a b@c d.e", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(helper.isValidEmailAddress(c.text), c.valid);
  }
}

}  // namespace oxtest::view_controller_hierarchy_helper_test
