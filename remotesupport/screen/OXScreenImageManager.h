#pragma once
// The overlay images that a screen module draws over a captured frame (a
// touch indicator, for instance): at most one item per identifier, kept in a
// dictionary by identifier and in a list by ascending stacking order, both
// always holding the same items.
//
// A removal can wait: with an interval above 0.1 s the item's own removal
// timer is armed (on the manager's I/O service, normally the main queue);
// 0.1 s or less removes at once. The delayed removal belongs to the item it
// was asked for: none is armed for an identifier that is not held, a second
// one replaces the pending one, and it never removes an item added later
// under the same identifier (adding under a held identifier replaces the old
// item and drops its pending removal).
//
// Every public operation takes the manager's lock; the hooks a subclass
// overrides (the ...Locked operations) run with it held. imagesForScreen
// hands out a copy, so a drawer walks it while images come and go.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "core/runtime/DeadlineTimer.h"
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "remotesupport/screen/ImageWithIdentifier.h"

namespace oxremotesupport {

class OXScreenImageManager : public std::enable_shared_from_this<OXScreenImageManager> {
 public:
  using ItemRef = std::shared_ptr<ImageWithIdentifier>;
  // Removals at or below this interval (seconds) happen at once.
  static constexpr double kImmediateRemovalInterval = 0.1;

  // Timers run on `io` (the main queue when null) from `timers` (the seam's
  // default when empty).
  static std::shared_ptr<OXScreenImageManager> Create(boost::asio::io_context* io = nullptr,
                                                      oxhelper::DeadlineTimerFactory timers = {});
  virtual ~OXScreenImageManager();
  OXScreenImageManager(const OXScreenImageManager&) = delete;
  OXScreenImageManager& operator=(const OXScreenImageManager&) = delete;

  void addImageNamed(const std::string& name, const oxplatform::AffineTransform& transform, ImageIdentifier identifier,
                     oxplatform::Point hotspot, std::uint32_t zOrder);
  void addImage(oxplatform::ImageRef image, const oxplatform::AffineTransform& transform, ImageIdentifier identifier,
                oxplatform::Point hotspot, std::uint32_t zOrder);
  // Adds one prepared item; answers the position in the sorted list where it
  // went.
  std::size_t addImageInternal(const ItemRef& item);
  // Nothing for an identifier that is not held; the order stays.
  void changeTransformationForIndentifier(ImageIdentifier identifier, const oxplatform::AffineTransform& transform);
  void removeImageForIdentifier(ImageIdentifier identifier, double intervalTillRemove);
  void removeImageForIdentifier(ImageIdentifier identifier);
  // A copy of the list, by ascending stacking order.
  std::vector<ItemRef> imagesForScreen();

 protected:
  OXScreenImageManager(boost::asio::io_context* io, oxhelper::DeadlineTimerFactory timers);

  // With the lock held.
  virtual std::size_t AddImageLocked(const ItemRef& item);
  virtual void RemoveImageLocked(ImageIdentifier identifier);
  virtual std::vector<ItemRef> ImagesForScreenLocked();
  // The base's own operations, for the hooks of a subclass.
  std::size_t BaseAddImageLocked(const ItemRef& item);
  void BaseRemoveImageLocked(ImageIdentifier identifier);
  std::vector<ItemRef> BaseImagesLocked() const { return m_imageArraySortedByZOrdner; }
  // Runs `work` with the lock held.
  template <class Work>
  void WithLock(Work work) {
    std::lock_guard lock(m_mutex);
    work();
  }

 private:
  // Replaces an item held under the same identifier (its removal dropped),
  // then keeps the new one in the dictionary.
  void AddItemLocked(const ItemRef& item);
  void RemoveAfterTime(const std::weak_ptr<ImageWithIdentifier>& item);

  boost::asio::io_context& m_io;
  const oxhelper::DeadlineTimerFactory m_timers;
  std::mutex m_mutex;
  std::map<ImageIdentifier, ItemRef> m_imageDictionary;
  std::vector<ItemRef> m_imageArraySortedByZOrdner;
};

}  // namespace oxremotesupport
