// Layout constraints: the visual formats the interface library uses, and the
// layout pass that places constrained views axis by axis, stronger priority
// first, weaker ones as far as the room left allows.
#include "platform/ui/LayoutConstraint.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/View.h"
#include "tests/support/UiDriver.h"

namespace oxtest::layout_constraint_test {

namespace {

using oxplatform::LayoutAttribute;
using oxplatform::LayoutConstraint;
using oxplatform::LayoutRelation;
using oxplatform::Rect;
using oxplatform::View;
using Constraints = std::vector<std::shared_ptr<LayoutConstraint>>;

// Builds a constraint with the multiplier fixed at 1, so it reads as first = second + constant, or
// with >= or <= in place of the equals sign. A size has no second view: pass null with
// NotAnAttribute and the constant is the size itself. The priority is 1000 unless given.
std::shared_ptr<LayoutConstraint> Make(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                       LayoutRelation relation, const std::shared_ptr<View>& second,
                                       LayoutAttribute secondAttribute, double constant, float priority = 1000) {
  auto constraint =
      LayoutConstraint::constraintWithItem(first, firstAttribute, relation, second, secondAttribute, 1, constant);
  constraint->setPriority(priority);
  return constraint;
}

class LayoutConstraintTest : public ::testing::Test {
 protected:
  UiDriver driver;
};

TEST_F(LayoutConstraintTest, TheVisualFormatsOfPinningAndSizing) {
  const auto super = std::make_shared<View>(Rect{0, 0, 100, 100});
  const auto view = std::make_shared<View>();
  super->addSubview(view);
  // Both names lead to the same view, so one expectation on firstItem serves the pinning and the
  // sizing formats.
  const std::map<std::string, std::shared_ptr<View>> views = {{"_contentView", view}, {"popover", view}};
  const std::map<std::string, double> metrics = {{"contentsize", 300}};

  // The constant of a pin stays positive at both ends: the leading pin says view = super + 1,
  // while the trailing one swaps the items and says super = view + 11.5. The gaps are literal
  // numbers, so no metrics are needed.
  const Constraints pins =
      LayoutConstraint::constraintsWithVisualFormat("H:|-(1.000000@998)-[_contentView]-(11.5@998)-|", {}, views);
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0]->firstItem(), view);
  EXPECT_EQ(pins[0]->firstAttribute(), LayoutAttribute::Leading);
  EXPECT_EQ(pins[0]->secondItem(), super);
  EXPECT_EQ(pins[0]->secondAttribute(), LayoutAttribute::Leading);
  EXPECT_EQ(pins[0]->constant(), 1.0);
  EXPECT_EQ(pins[0]->priority(), 998.0f);
  EXPECT_EQ(pins[1]->firstItem(), super);
  EXPECT_EQ(pins[1]->firstAttribute(), LayoutAttribute::Trailing);
  EXPECT_EQ(pins[1]->secondItem(), view);
  EXPECT_EQ(pins[1]->constant(), 11.5);
  const Constraints vertical =
      LayoutConstraint::constraintsWithVisualFormat("V:|-(1.000000@998)-[_contentView]-(1.000000@998)-|", {}, views);
  ASSERT_EQ(vertical.size(), 2u);
  EXPECT_EQ(vertical[0]->firstAttribute(), LayoutAttribute::Top);
  EXPECT_EQ(vertical[1]->firstAttribute(), LayoutAttribute::Bottom);

  // The name contentsize is looked up in the metrics and gives 300, and the axis letter picks
  // width or height. The third row has no @ part and so expects a priority of 1000.
  const struct {
    const char* format;
    LayoutAttribute attribute;
    LayoutRelation relation;
    float priority;
  } sizes[] = {
      {"V:[popover(==contentsize@990)]", LayoutAttribute::Height, LayoutRelation::Equal, 990},
      {"H:[popover(==contentsize@990)]", LayoutAttribute::Width, LayoutRelation::Equal, 990},
      {"V:[popover(>=contentsize)]", LayoutAttribute::Height, LayoutRelation::GreaterThanOrEqual, 1000},
      {"H:[popover(<=contentsize@995)]", LayoutAttribute::Width, LayoutRelation::LessThanOrEqual, 995},
      {"V:[popover(<=contentsize@995)]", LayoutAttribute::Height, LayoutRelation::LessThanOrEqual, 995},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.format);
    const Constraints made = LayoutConstraint::constraintsWithVisualFormat(c.format, metrics, views);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->firstItem(), view);
    EXPECT_EQ(made[0]->firstAttribute(), c.attribute);
    EXPECT_EQ(made[0]->relation(), c.relation);
    EXPECT_EQ(made[0]->secondItem(), nullptr);
    EXPECT_EQ(made[0]->constant(), 300);
    EXPECT_EQ(made[0]->priority(), c.priority);
  }
  // In turn: a metric and a view that are not in the maps, a closing gap with no superview bar to
  // end on, text left over after the view, and a name without brackets.
  for (const char* bad : {"H:[popover(==unknown)]", "H:[nobody]", "H:|-(1@998)-[popover]-(1@998)", "[popover]junk",
                          "H:popover"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(LayoutConstraint::constraintsWithVisualFormat(bad, metrics, views), std::invalid_argument);
  }
}

// A bubble beside a source: sized by its own constraints, placed by the
// container's, the weaker ones met as far as the stronger leave room.
TEST_F(LayoutConstraintTest, ABubbleBesideItsSourceIsSizedAndPlacedByPriority) {
  // The source spans x 100 to 150 and has its middle at y 120. Wanted height 0 is raised to 40, so
  // the bubble's top is 120 - 20 = 100 and its left edge 150. Wanted 500 by 500 is cut to 314 by
  // 304; centring would put the top at 120 - 152 = -32, so the limit of 1 decides. Wanted 100 by
  // 10 keeps its width and gets the height 40.
  struct Case {
    const char* name;
    double wantedWidth, wantedHeight;  // the 990 sizes
    Rect frame;
  } cases[] = {
      {"as wanted", 300, 0, {150, 100, 300, 40}},
      // The top stays in the container (989) rather than centred on the source (988).
      {"larger than the maximum", 500, 500, {150, 1, 314, 304}},
      {"lower than the minimum", 100, 10, {150, 100, 100, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto container = std::make_shared<View>(Rect{0, 0, 1000, 600});
    const auto source = std::make_shared<View>(Rect{100, 100, 50, 40});
    const auto bubble = std::make_shared<View>(Rect{0, 0, 200, 20});
    container->addSubview(source);
    container->addSubview(bubble);
    bubble->setTranslatesAutoresizingMaskIntoConstraints(false);
    using A = LayoutAttribute;
    using R = LayoutRelation;
    // The wanted sizes have priority 990 and so yield to the limits: 995 for the two maximums and
    // 1000 for the minimum height, which is the one rule here that nothing outranks.
    bubble->addConstraints({Make(bubble, A::Height, R::Equal, nullptr, A::NotAnAttribute, c.wantedHeight, 990),
                            Make(bubble, A::Width, R::Equal, nullptr, A::NotAnAttribute, c.wantedWidth, 990),
                            Make(bubble, A::Height, R::GreaterThanOrEqual, nullptr, A::NotAnAttribute, 40),
                            Make(bubble, A::Width, R::LessThanOrEqual, nullptr, A::NotAnAttribute, 314, 995),
                            Make(bubble, A::Height, R::LessThanOrEqual, nullptr, A::NotAnAttribute, 304, 995)});
    // Both edge limits (989) outrank the centring (988), so a tall bubble slides off the source's
    // middle to stay inside. The trailing margin holds in all three cases: the widest bubble ends
    // at 150 + 314 = 464, far from 1000 - 20.
    container->addConstraints({Make(bubble, A::CenterY, R::Equal, source, A::CenterY, 0, 988),
                               Make(bubble, A::Top, R::GreaterThanOrEqual, container, A::Top, 1, 989),
                               Make(bubble, A::Bottom, R::LessThanOrEqual, container, A::Bottom, 1, 989),
                               Make(bubble, A::Leading, R::Equal, source, A::Trailing, 0, 996),
                               Make(container, A::Trailing, R::GreaterThanOrEqual, bubble, A::Trailing, 20, 996)});
    container->layoutIfNeeded();
    const Rect frame = bubble->frame();
    EXPECT_NEAR(frame.x, c.frame.x, 1e-6);
    EXPECT_NEAR(frame.y, c.frame.y, 1e-6);
    EXPECT_NEAR(frame.width, c.frame.width, 1e-6);
    EXPECT_NEAR(frame.height, c.frame.height, 1e-6);
  }
}

TEST_F(LayoutConstraintTest, AChangedConstantPlacesTheViewAgainFromItsOwnLayout) {
  const auto container = std::make_shared<View>(Rect{0, 0, 1000, 600});
  const auto bubble = std::make_shared<View>(Rect{10, 10, 50, 50});
  const auto content = std::make_shared<View>(Rect{0, 0, 5, 5});
  container->addSubview(bubble);
  bubble->addSubview(content);
  bubble->setTranslatesAutoresizingMaskIntoConstraints(false);
  content->setTranslatesAutoresizingMaskIntoConstraints(false);
  const auto width =
      Make(bubble, LayoutAttribute::Width, LayoutRelation::Equal, nullptr, LayoutAttribute::NotAnAttribute, 100, 990);
  // Only the width of the bubble is constrained. Its origin of 10, 10 and its height of 50 have to
  // come from the frame it already has.
  bubble->addConstraint(width);
  const std::map<std::string, std::shared_ptr<View>> views = {{"content", content}};
  bubble->addConstraints(LayoutConstraint::constraintsWithVisualFormat("H:|-(11@998)-[content]-(1@998)-|", {}, views));
  bubble->addConstraints(LayoutConstraint::constraintsWithVisualFormat("V:|-(1@998)-[content]-(1@998)-|", {}, views));
  container->layoutIfNeeded();
  // The content fills what its pins leave: 100 - 11 - 1 = 88 wide and 50 - 1 - 1 = 48 high.
  EXPECT_EQ(bubble->frame(), (Rect{10, 10, 100, 50}));
  EXPECT_EQ(content->frame(), (Rect{11, 1, 88, 48}));

  width->setConstant(200);
  // Layout is asked of the bubble itself, not of the container, and must still apply the bubble's
  // own width before the content is placed in it: 200 - 11 - 1 = 188.
  bubble->layoutIfNeeded();
  EXPECT_EQ(bubble->frame(), (Rect{10, 10, 200, 50}));
  EXPECT_EQ(content->frame(), (Rect{11, 1, 188, 48}));

  // Without its constraints the view keeps where it is.
  bubble->removeConstraints(bubble->constraints());
  EXPECT_TRUE(bubble->constraints().empty());
  container->layoutIfNeeded();
  // The width stays at the 200 last laid out and does not fall back to the 50 the view was made
  // with.
  EXPECT_EQ(bubble->frame(), (Rect{10, 10, 200, 50}));
}

}  // namespace

}  // namespace oxtest::layout_constraint_test
