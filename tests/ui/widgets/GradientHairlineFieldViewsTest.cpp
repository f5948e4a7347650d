// The gradient view, the hairline view and the base of text fields with an
// action button.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/DeviceProfile.h"
#include "platform/ui/Drawing.h"
#include "tests/support/UiDriver.h"
#include "ui/widgets/OXGradientView.h"
#include "ui/widgets/OXHairlineView.h"
#include "ui/widgets/OXTextFieldBase.h"

namespace oxtest::gradient_hairline_field_views_test {

namespace {

using namespace oxplatform;

class ViewsTest : public ::testing::Test {
 protected:
  // The hairline test changes the device's scale, which would otherwise carry over into later
  // tests.
  void TearDown() override { ResetDeviceProfile(); }
  UiDriver driver;
};

}  // namespace

TEST_F(ViewsTest, TheGradientRunsLeftToRightThroughTheColoursSetAndFollowsTheBounds) {
  auto view = std::make_shared<oxgui::OXGradientView>(Rect{0, 0, 100, 50});
  const auto& gradient = view->gradientLayer();
  EXPECT_EQ(gradient->frame(), (Rect{0, 0, 100, 50}));
  EXPECT_EQ(gradient->startPoint(), (Point{0, 0.5}));
  EXPECT_EQ(gradient->endPoint(), (Point{1, 0.5}));
  EXPECT_TRUE(view->layer().masksToBounds());
  // The first sublayer is drawn behind the others, so the gradient stays at the back.
  EXPECT_EQ(view->layer().sublayers().front(), gradient);

  const ColorRef red = MakeColor(1, 0, 0, 1);
  const ColorRef green = MakeColor(0, 1, 0, 1);
  // The second colour is set alone first: an unset colour is left out of the list, and the
  // remaining one keeps its own location, 1.0. Setting the first colour then puts 0.0 in front.
  view->setColor1(green);
  EXPECT_EQ(gradient->colors(), std::vector<ColorRef>{green});
  EXPECT_EQ(gradient->locations(), std::vector<double>{1.0});
  EXPECT_TRUE(view->needsLayout());
  view->setColor0(red);
  EXPECT_EQ(gradient->colors(), (std::vector<ColorRef>{red, green}));
  EXPECT_EQ(gradient->locations(), (std::vector<double>{0.0, 1.0}));

  view->setFrame({0, 0, 300, 80});
  // The gradient layer gets the new size in the layout pass.
  view->layoutIfNeeded();
  EXPECT_EQ(gradient->frame(), (Rect{0, 0, 300, 80}));

  auto preview = std::make_shared<oxgui::OXGradientView>(Rect{0, 0, 10, 10});
  preview->setColor1(green);
  // Fills in only the colour that is unset: the first becomes blue, the green set above stays.
  preview->prepareForInterfaceBuilder();
  ASSERT_EQ(preview->gradientLayer()->colors().size(), 2u);
  EXPECT_EQ(*preview->gradientLayer()->colors()[0], (Color{0, 0, 1, 1}));
  EXPECT_EQ(preview->gradientLayer()->colors()[1], green);
}

TEST_F(ViewsTest, AHairlineIsOneDevicePixelOfItsBackgroundColourOnAClearBackground) {
  for (const double scale : {1.0, 2.0, 3.0}) {
    DeviceProfile profile = DefaultDeviceProfile();
    profile.screen.scale = scale;
    // Set before the view is made, so the view finds this scale whenever it reads it.
    SetDeviceProfile(profile);
    auto view = std::make_shared<oxgui::OXHairlineView>(Rect{0, 10, 100, 1});
    view->setBackgroundColor(MakeColor(0.5, 0.5, 0.5, 1));  // as the storyboard sets it
    // Moves the background colour to the border and clears the background, so the colour has to be
    // set before this call.
    view->awakeFromNib();
    // In points: at scale 2 the border is 0.5 wide, which is one pixel. The shift of 0.5 along x
    // checked below is the same at every scale.
    EXPECT_EQ(view->layer().borderWidth(), 1 / scale);
    EXPECT_EQ(*view->layer().borderColor(), (Color{0.5, 0.5, 0.5, 1}));
    EXPECT_EQ(view->layer().transform(), (AffineTransform{1, 0, 0, 1, 0.5, 0}));
    EXPECT_EQ(*view->backgroundColor(), *ClearColor());
  }
  // Made in code, the colour given is the line's.
  auto made = oxgui::OXHairlineView::initWithFrame({0, 0, 50, 1}, MakeColor(1, 0, 0, 1));
  EXPECT_EQ(*made->layer().borderColor(), (Color{1, 0, 0, 1}));
  EXPECT_EQ(*made->backgroundColor(), *ClearColor());
}

TEST_F(ViewsTest, TheFieldsTextLeavesRoomForItsButtonImageAndTheSpace) {
  // Fixes the insets and leaves the space adjustable, so the test can change it on a live field.
  struct Spaced : oxgui::OXTextFieldBase {
    using OXTextFieldBase::OXTextFieldBase;
    double rightInsets() const override { return 6; }
    double topInsets() const override { return 1; }
    double spaceBetweenTextAndButton() const override { return space; }
    double space = 0;
  };
  struct Target {
    void Act() { ++calls; }
    int calls = 0;
  };
  auto field = std::make_shared<Spaced>(Rect{0, 0, 200, 30}, Image::imageWithSize({11, 11}, "well"));
  EXPECT_EQ(field->background()->name(), "well");
  EXPECT_FALSE(field->rightActionButton());
  EXPECT_EQ(field->textRectForBounds(field->bounds()), (Rect{10, 0, 180, 30}));  // 10 to 190

  field->addRightActionButton(Image::imageWithSize({20, 20}, "send"));
  const auto& button = field->rightActionButton();
  ASSERT_TRUE(button);
  // The text gives up the image's width, 180 - 20 = 160, not the button's 30.
  EXPECT_EQ(field->textRectForBounds(field->bounds()), (Rect{10, 0, 160, 30}));  // 10 to 170
  EXPECT_EQ(field->editingRectForBounds(field->bounds()), (Rect{10, 0, 160, 30}));
  EXPECT_EQ(button->frame().width, 30);  // square, as high as the text rectangle was
  EXPECT_EQ(button->frame().height, 30);
  EXPECT_EQ(field->rightView(), button);
  EXPECT_EQ(field->rightViewMode(), TextFieldViewMode::Never);
  EXPECT_EQ(button->imageForState(ControlState::kNormal)->name(), "send");
  // The space is read on each call, so the next rectangle shrinks by 10 to 150 without a new
  // layout.
  field->space = 10;
  EXPECT_EQ(field->textRectForBounds(field->bounds()), (Rect{10, 0, 150, 30}));

  auto target = std::make_shared<Target>();
  field->addTargetForRightActionButton(target, &Target::Act, ControlEvent::kTouchUpInside);
  // The mode is still Never after the button is added; the button has to be shown before a tap can
  // reach it.
  field->setRightViewMode(TextFieldViewMode::Always);
  ASSERT_TRUE(driver.TapButton(*button));
  EXPECT_EQ(target->calls, 1);
}

}  // namespace oxtest::gradient_hairline_field_views_test
