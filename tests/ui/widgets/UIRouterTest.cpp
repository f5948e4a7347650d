// The router skeleton: routes that begin with its base, its sub-routers, and
// registration and execution that do nothing.
#include "ui/widgets/UIRouter.h"

#include <gtest/gtest.h>

#include <memory>

namespace oxtest::ui_router_test {

namespace {

using oxgui::UIRouter;

TEST(UIRouterTest, HandlesTheRoutesThatBeginWithItsBase) {
  auto options = std::make_shared<oxgui::UIRouterOptions>();
  const auto router = UIRouter::initWithBaseRoute("files", options);
  EXPECT_EQ(router->currentRoute(), "");
  // The router hands back the same options object it was given, not a copy.
  EXPECT_EQ(router->options(), options);
  struct Case {
    const char* route;
    bool handled;
  };
  // The base itself counts as a match. A route that merely contains it ("x/files"), one that is
  // shorter ("file") and the empty one do not.
  for (const Case& c : {Case{"files/x", true}, Case{"files", true}, Case{"x/files", false}, Case{"file", false},
                        Case{"", false}}) {
    EXPECT_EQ(router->canHandleRoute(c.route), c.handled) << c.route;
  }
}

TEST(UIRouterTest, ASubRouterKnowsItsParentAndNothingRoutes) {
  const auto router = UIRouter::initWithBaseRoute("files", nullptr);
  const auto sub = router->createSubRouterFor("local");
  EXPECT_TRUE(sub->isSubRouterOf(router));
  EXPECT_FALSE(router->isSubRouterOf(sub));
  // Parenthood goes by identity: another router with the same base is not the parent.
  EXPECT_FALSE(sub->isSubRouterOf(UIRouter::initWithBaseRoute("files", nullptr)));
  EXPECT_EQ(sub->currentRoute(), "");
  EXPECT_EQ(sub->baseRoute(), "");  // the sub-route is not kept

  bool ran = false;
  // Registration answers false and does not call the handler. The flag is checked after both forms
  // of executeRoute, with and without parameters, so neither may reach it.
  EXPECT_FALSE(router->registerRoute("files/x", [&ran](const auto&) { ran = true; }));
  EXPECT_FALSE(router->executeRoute("files/x"));
  EXPECT_FALSE(router->executeRoute("files/x", {{"id", 1}}));
  EXPECT_FALSE(ran);
  EXPECT_EQ(router->currentRoute(), "");
}

}  // namespace

}  // namespace oxtest::ui_router_test
