/*
 * Checks how a layer's background colour is recorded, changed and put back, how a wrapper counts
 * its reference to a graphics context, and how screen bounds and rotation follow the status bar
 * orientation. The colour tests go through static calls that keep the record on the layer itself
 * as an associated object, so each of them works on a fresh Layer. The orientation test alone
 * changes process-wide state, namely the shared Application and the device profile, and its
 * fixture puts both back.
 */
#include "core/settings/CGContextWrapper.h"
#include "core/settings/DeviceDescription.h"
#include "core/settings/LayerHistory.h"

#include "platform/Application.h"
#include "platform/DeviceProfile.h"
#include "platform/GraphicsContext.h"
#include "platform/Layer.h"

#include <gtest/gtest.h>

#include <memory>

namespace oxtest::layer_history_test {

using namespace oxplatform;

TEST(LayerHistoryTest, RecordChangeRestore) {
  Layer layer;
  const ColorRef translucent = MakeColor(0.2, 0.4, 0.6, 0.3);
  layer.setBackgroundColor(translucent);
  EXPECT_FALSE(CALayerHistory::didRecordBackgroundColorState(layer));

  CALayerHistory::recordCurrentBackgroundColorState(layer);
  EXPECT_TRUE(CALayerHistory::didRecordBackgroundColorState(layer));
  EXPECT_TRUE(layer.associatedObject("oldBackgroundColorValue").has_value());

  layer.setBackgroundColor(ColorCopyWithAlpha(translucent, 1.0));
  EXPECT_EQ(layer.backgroundColor()->alpha, 1.0);

  CALayerHistory::restoreLastBackgroundColorState(layer);
  // ColorRef is compared as a pointer, so this asks for the very same colour object back, not an
  // equal copy.
  EXPECT_EQ(layer.backgroundColor(), translucent);
  EXPECT_FALSE(CALayerHistory::didRecordBackgroundColorState(layer));
  EXPECT_FALSE(layer.associatedObject("oldBackgroundColorValue").has_value());
  EXPECT_EQ(CALayerHistory::oldBackgroundColorValue(layer), nullptr);
}

TEST(LayerHistoryTest, NoColourIsRecordedAndRestoredAsNone) {
  Layer layer;
  // A layer without a colour still gets a record. "Recorded as none" has to differ from "nothing
  // recorded", or the restore below would leave the white in place.
  CALayerHistory::recordCurrentBackgroundColorState(layer);
  EXPECT_TRUE(CALayerHistory::didRecordBackgroundColorState(layer));
  layer.setBackgroundColor(MakeColor(1, 1, 1, 1));
  CALayerHistory::restoreLastBackgroundColorState(layer);
  EXPECT_EQ(layer.backgroundColor(), nullptr);
}

TEST(LayerHistoryTest, RestoreWithoutRecordLeavesTheLayerAlone) {
  Layer layer;
  const ColorRef white = MakeColor(1, 1, 1, 1);
  layer.setBackgroundColor(white);
  // With no record the restore is a no-op. Reading the missing record as "no colour" would clear
  // the white.
  CALayerHistory::restoreLastBackgroundColorState(layer);
  EXPECT_EQ(layer.backgroundColor(), white);
  EXPECT_FALSE(CALayerHistory::didRecordBackgroundColorState(layer));
}

// The record keeps its colour alive while the layer shows another, and lets
// go of it when it is replaced, restored or the layer goes away.
TEST(LayerHistoryTest, RecordedColourIsHeldAndLetGo) {
  // Weak pointers watch the colours without owning them, so expired() tells whether the layer or
  // its record still holds one.
  std::weak_ptr<const Color> first, second;
  {
    Layer layer;
    layer.setBackgroundColor(MakeColor(0, 0, 0, 0.5));
    first = layer.backgroundColor();
    CALayerHistory::recordCurrentBackgroundColorState(layer);
    // The layer drops its own share of the first colour here, which leaves the record as the sole
    // owner.
    layer.setBackgroundColor(MakeColor(0, 0, 1, 0.5));
    EXPECT_FALSE(first.expired());

    second = layer.backgroundColor();
    CALayerHistory::recordCurrentBackgroundColorState(layer);  // replaces the first record
    EXPECT_TRUE(first.expired());
    layer.setBackgroundColor(MakeColor(1, 0, 0, 1));
    EXPECT_FALSE(second.expired());
  }
  EXPECT_TRUE(second.expired());

  Layer layer;
  layer.setBackgroundColor(MakeColor(0, 1, 0, 0.5));
  first = layer.backgroundColor();
  CALayerHistory::recordCurrentBackgroundColorState(layer);
  CALayerHistory::restoreLastBackgroundColorState(layer);
  // The restore handed the colour back to the layer, so the layer's share has to go too before
  // expired() can show that the record kept none.
  layer.setBackgroundColor(nullptr);
  EXPECT_TRUE(first.expired());
}

TEST(LayerHistoryTest, SetAndGetTheValue) {
  Layer layer;
  auto value = std::make_shared<const RecordedBackgroundColor>(RecordedBackgroundColor{MakeColor(1, 0, 0, 1)});
  CALayerHistory::setOldBackgroundColorValue(layer, value);
  EXPECT_EQ(CALayerHistory::oldBackgroundColorValue(layer), value);
  // A null value removes the record. A record that holds a null colour is something else and still
  // counts as recorded.
  CALayerHistory::setOldBackgroundColorValue(layer, nullptr);
  EXPECT_FALSE(CALayerHistory::didRecordBackgroundColorState(layer));
}

TEST(CGContextWrapperTest, RetainsOnceAndReleasesOnce) {
  GraphicsContext* context = GraphicsContext::Create();
  GraphicsContext* other = GraphicsContext::Create();
  // Create hands over one reference, which the test gives back with ContextRelease at the end.
  ASSERT_EQ(context->RetainCount(), 1);
  {
    CGContextWrapper wrapper(context);
    EXPECT_EQ(wrapper.context(), context);
    EXPECT_EQ(context->RetainCount(), 2);
  }
  EXPECT_EQ(context->RetainCount(), 1);

  // Setting another context takes no reference, and the wrapper still drops
  // the one it took from the first.
  {
    // The count of context goes from 1 to 2 here and back to 1 at the closing brace, while other
    // stays at 1. Releasing whatever context() returns at that point would take other down to 0.
    CGContextWrapper wrapper(context);
    wrapper.setContext(other);
    EXPECT_EQ(wrapper.context(), other);
    EXPECT_EQ(other->RetainCount(), 1);
  }
  EXPECT_EQ(context->RetainCount(), 1);
  EXPECT_EQ(other->RetainCount(), 1);
  ContextRelease(context);
  ContextRelease(other);

  CGContextWrapper empty(nullptr);  // a null context is no fault
  EXPECT_EQ(empty.context(), nullptr);
}

namespace {

class StatusBarOrientationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Application::Shared().setStatusBarOrientation(InterfaceOrientation::Portrait);
    ResetDeviceProfile();
  }
};

}  // namespace

TEST_F(StatusBarOrientationTest, BoundsAndMatrixFollowTheApplication) {
  EXPECT_EQ(Application::Shared().statusBarOrientation(), InterfaceOrientation::Portrait);
  DeviceProfile profile = DefaultDeviceProfile();
  profile.screen.width = 414;
  profile.screen.height = 736;
  SetDeviceProfile(profile);

  // a and b are the first row of a rotation, and the loop derives the second row as c = -b and d =
  // a. LandscapeRight has a = 0 and b = -1, so c = 1 and d = 0.
  struct Case {
    InterfaceOrientation orientation;
    double a, b;
    double width, height;
  };
  // Landscape swaps 414 and 736, upside down changes the matrix alone, and Unknown is treated as
  // Portrait.
  const Case cases[] = {
      {InterfaceOrientation::Portrait, 1, 0, 414, 736},
      {InterfaceOrientation::PortraitUpsideDown, -1, 0, 414, 736},
      {InterfaceOrientation::LandscapeRight, 0, -1, 736, 414},
      {InterfaceOrientation::LandscapeLeft, 0, 1, 736, 414},
      {InterfaceOrientation::Unknown, 1, 0, 414, 736},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.orientation));
    Application::Shared().setStatusBarOrientation(c.orientation);
    const ScreenRect bounds = UIScreenScreenFrame::boundsForCurrentStatusBarOrientation();
    EXPECT_EQ(bounds.x, 0);
    EXPECT_EQ(bounds.y, 0);
    EXPECT_EQ(bounds.width, c.width);
    EXPECT_EQ(bounds.height, c.height);
    // The native bounds stay portrait.
    EXPECT_EQ(UIDeviceDeviceType::MainScreenHeight(), 736);
    // The tolerance leaves room for a matrix built from sine and cosine, where the cosine of a
    // right angle comes out near 6e-17 instead of 0.
    const AffineTransform matrix = UIScreenScreenFrame::orientationMatrix();
    EXPECT_NEAR(matrix.a, c.a, 1e-12);
    EXPECT_NEAR(matrix.b, c.b, 1e-12);
    EXPECT_NEAR(matrix.c, -c.b, 1e-12);
    EXPECT_NEAR(matrix.d, c.a, 1e-12);
  }
}

}  // namespace oxtest::layer_history_test
