/*
 * Checks the list of images laid over the screen: its stacking order, replacement by identifier,
 * and removal at once or after a delay. The fixture gives the manager a manual clock and an
 * io_context that runs only inside Advance, so a delayed removal happens at a moment the test
 * picks. Most checks go through Held, which reduces the current list to its identifiers.
 */
#include "remotesupport/screen/OXScreenImageManager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "tests/support/ManualClock.h"

namespace oxtest::ox_screen_image_manager_test {

using oxremotesupport::ImageIdentifier;
using oxremotesupport::OXScreenImageManager;

// A plain shift: the first four numbers are the identity, the last two the offset.
oxplatform::AffineTransform Moved(double x, double y) { return {1, 0, 0, 1, x, y}; }

// A manager whose delayed removals run on the test's clock and service.
class OXScreenImageManagerTest : public ::testing::Test {
 protected:
  // The identifiers held, in the order imagesForScreen gives them.
  std::vector<ImageIdentifier> Held() {
    std::vector<ImageIdentifier> ids;
    for (const auto& item : manager_->imagesForScreen()) ids.push_back(item->uniqueIdentifier());
    return ids;
  }
  // The hotspot {1, 2} is fixed here and is looked for again after a transformation change.
  void Add(ImageIdentifier id, std::uint32_t zOrder = 0) {
    manager_->addImageNamed("dot" + std::to_string(id), Moved(0, 0), id, {1, 2}, zOrder);
  }
  // The clock moves first, so that due waits are ready when the service is polled. The restart is
  // needed because an io_context that ran out of work stays stopped, and poll would then run
  // nothing.
  void Advance(double seconds) {
    clock_->Advance(boost::posix_time::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
    io_.restart();
    io_.poll();
  }

  boost::asio::io_context io_;
  std::shared_ptr<ManualClock> clock_ = ManualClock::Create();
  std::shared_ptr<OXScreenImageManager> manager_ = OXScreenImageManager::Create(&io_, clock_->Factory());
};

TEST_F(OXScreenImageManagerTest, TheListIsACopyInAscendingStackingOrder) {
  EXPECT_TRUE(manager_->imagesForScreen().empty());
  Add(1, 5);
  Add(2, 1);
  Add(3, 9);
  // Order 3 belongs between 1 and 5, so the item lands at index 1, the value returned. By order 1,
  // 3, 5, 9 the identifiers read 2, 4, 1, 3.
  EXPECT_EQ(manager_->addImageInternal(std::make_shared<oxremotesupport::ImageWithIdentifier>(
                4, std::string("dot4"), Moved(0, 0), oxplatform::Point{}, 3)),
            1u);
  const auto copy = manager_->imagesForScreen();
  EXPECT_EQ(Held(), (std::vector<ImageIdentifier>{2, 4, 1, 3}));
  manager_->removeImageForIdentifier(2);
  Add(5, 0);
  ASSERT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy[0]->uniqueIdentifier(), 2u);
  EXPECT_EQ(Held(), (std::vector<ImageIdentifier>{5, 4, 1, 3}));
}

TEST_F(OXScreenImageManagerTest, ReplacingAnIdentifierKeepsOneItemAndDropsItsPendingRemoval) {
  Add(7, 1);
  manager_->removeImageForIdentifier(7, 0.5);
  // A null image is accepted. The new item also takes the new order 0: had it kept 1, item 8 would
  // come first, while equal orders stay in the order of adding.
  manager_->addImage(nullptr, Moved(3, 4), 7, {0, 0}, 0);
  Add(8, 0);
  ASSERT_EQ(Held(), (std::vector<ImageIdentifier>{7, 8}));
  Advance(1.0);
  EXPECT_EQ(Held(), (std::vector<ImageIdentifier>{7, 8}));
  EXPECT_EQ(manager_->imagesForScreen()[0]->transform(), Moved(3, 4));
}

TEST_F(OXScreenImageManagerTest, ChangingOrRemovingWhatIsNotHeldChangesNothing) {
  Add(1);
  manager_->changeTransformationForIndentifier(2, Moved(9, 9));
  manager_->removeImageForIdentifier(2);
  // A delay for an identifier that is not held must not even start a wait.
  manager_->removeImageForIdentifier(2, 5.0);
  EXPECT_EQ(clock_->PendingWaits(), 0u);
  manager_->changeTransformationForIndentifier(1, Moved(5, 6));
  ASSERT_EQ(Held(), (std::vector<ImageIdentifier>{1}));
  EXPECT_EQ(manager_->imagesForScreen()[0]->transform(), Moved(5, 6));
  EXPECT_EQ(manager_->imagesForScreen()[0]->hotspot(), (oxplatform::Point{1, 2}));
}

TEST_F(OXScreenImageManagerTest, UpToATenthOfASecondRemovesAtOnceAboveThatOnTheTimer) {
  Add(1);
  Add(2);
  // Exactly 0.1 still counts as at once, so the item is gone without the clock moving.
  manager_->removeImageForIdentifier(1, 0.1);
  EXPECT_EQ(Held(), (std::vector<ImageIdentifier>{2}));
  manager_->removeImageForIdentifier(2, 0.11);
  EXPECT_EQ(Held(), (std::vector<ImageIdentifier>{2}));
  // 100,000 of the 110,000 microseconds have passed; the next step supplies the remaining 10,000.
  Advance(0.10);
  EXPECT_EQ(Held(), (std::vector<ImageIdentifier>{2}));
  Advance(0.01);
  EXPECT_TRUE(Held().empty());
}

// A delayed removal belongs to the item it was asked for: none for an
// identifier not held, and a second one replaces the first.
TEST_F(OXScreenImageManagerTest, ADelayedRemovalBelongsToItsItem) {
  manager_->removeImageForIdentifier(1, 0.5);
  Add(1);
  Advance(0.5);
  EXPECT_EQ(Held(), (std::vector<ImageIdentifier>{1}));

  manager_->removeImageForIdentifier(1, 0.5);
  manager_->removeImageForIdentifier(1, 2.0);
  // Past the first request's 0.5 seconds but short of the second's 2.0, so an item still held
  // shows that the first wait was dropped.
  Advance(1.0);
  EXPECT_EQ(Held(), (std::vector<ImageIdentifier>{1}));
  Advance(1.0);
  EXPECT_TRUE(Held().empty());
}

TEST_F(OXScreenImageManagerTest, APendingRemovalDiesWithTheManager) {
  Add(1);
  manager_->removeImageForIdentifier(1, 0.5);
  // The manager goes while its wait is pending. Polling the service past the due time must neither
  // reach the destroyed manager nor leave a wait behind.
  manager_.reset();
  Advance(1.0);
  EXPECT_EQ(clock_->PendingWaits(), 0u);
}

}  // namespace oxtest::ox_screen_image_manager_test
