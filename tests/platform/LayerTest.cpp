/*
 * Moves layers between superlayers and checks the order in which a translation joins a transform.
 * Sublayers are handed over as shared pointers, while the way back is a plain pointer that is
 * reset when the sublayer is removed or its superlayer destroyed.
 */
#include "platform/GradientLayer.h"
#include "platform/Layer.h"
#include "platform/ShapeLayer.h"

#include <gtest/gtest.h>

#include <memory>

namespace oxtest::layer_test {

using namespace oxplatform;

TEST(LayerTest, SublayersBelongToOneSuperlayerAtATimeAndOutliveIt) {
  auto shape = std::make_shared<ShapeLayer>();
  auto gradient = std::make_shared<GradientLayer>();
  {
    Layer first;
    first.addSublayer(shape);
    first.addSublayer(gradient);
    ASSERT_EQ(first.sublayers().size(), 2u);
    EXPECT_EQ(shape->superlayer(), &first);

    Layer second;
    second.addSublayer(shape);  // moves it
    EXPECT_EQ(first.sublayers().size(), 1u);
    EXPECT_EQ(shape->superlayer(), &second);
    shape->removeFromSuperlayer();
    EXPECT_TRUE(second.sublayers().empty());
    EXPECT_EQ(shape->superlayer(), nullptr);
  }
  // The layer that held it went: the sublayer knows no superlayer any more.
  EXPECT_EQ(gradient->superlayer(), nullptr);
  // Removing a layer that has no superlayer is allowed.
  gradient->removeFromSuperlayer();
}

TEST(LayerTest, ATranslationIsAppliedBeforeTheTransform) {
  const AffineTransform identity;
  EXPECT_EQ(AffineTransformTranslate(identity, 0.5, 0), (AffineTransform{1, 0, 0, 1, 0.5, 0}));
  const AffineTransform scaled{2, 0, 0, 3, 1, 1};
  // The offset passes through the scale: 2 * 0.5 + 1 = 2 and 3 * 2 + 1 = 7. Added after it, the
  // result would be 1.5 and 3.
  EXPECT_EQ(AffineTransformTranslate(scaled, 0.5, 2), (AffineTransform{2, 0, 0, 3, 2, 7}));
}

}  // namespace oxtest::layer_test
