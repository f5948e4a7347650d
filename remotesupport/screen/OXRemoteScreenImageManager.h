#pragma once
// The overlay manager of the device's own touches: the delegate of a
// LocalTouchDetection (the shared one unless given), it shows
// "localTouchIndicator.png" under each finger (identifier: the touch's,
// hotspot: the image's centre, stacking order 0), moves it with the finger
// and, when the finger lifts, keeps it until the overlay list has been taken
// once (imagesForScreen), so that a short tap shows in at least one captured
// frame. Adding an image under an identifier whose removal waits cancels
// that removal.
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "remotesupport/screen/LocalTouchDetection.h"
#include "remotesupport/screen/OXScreenImageManager.h"

namespace oxremotesupport {

class OXRemoteScreenImageManager : public OXScreenImageManager, public LocalTouchDetectionDelegate {
 public:
  static constexpr const char* kTouchIndicatorImage = "localTouchIndicator.png";

  // Becomes the detection's delegate (null: the shared detection's).
  static std::shared_ptr<OXRemoteScreenImageManager> Create(std::shared_ptr<LocalTouchDetection> detection = nullptr,
                                                            boost::asio::io_context* io = nullptr,
                                                            oxhelper::DeadlineTimerFactory timers = {});
  ~OXRemoteScreenImageManager() override;

  void touchBegan(std::uint64_t touch, oxplatform::Point position) override;
  void touchMoved(std::uint64_t touch, oxplatform::Point position) override;
  void touchEnd(std::uint64_t touch, oxplatform::Point position) override;

  // The identifiers whose removal waits for the next overlay list.
  std::vector<ImageIdentifier> touchesToRemoveAfterUse();

 protected:
  std::size_t AddImageLocked(const ItemRef& item) override;
  void RemoveImageLocked(ImageIdentifier identifier) override;
  std::vector<ItemRef> ImagesForScreenLocked() override;

 private:
  OXRemoteScreenImageManager(std::shared_ptr<LocalTouchDetection> detection, boost::asio::io_context* io,
                             oxhelper::DeadlineTimerFactory timers);

  const std::shared_ptr<LocalTouchDetection> m_localTouchDetection;
  std::set<ImageIdentifier> m_touchesToRemoveAfterUse;
};

}  // namespace oxremotesupport
