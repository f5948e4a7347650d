#pragma once
// One overlay image of an OXScreenImageManager: a bitmap or the name of an
// image among the application's resources (exactly one of them), under an
// identifier, with the transform that places it, its hotspot (the point of
// the image that marks the position) and its stacking order (lower drawn
// first). The item owns its pending delayed removal: the timer goes (and is
// cancelled) with the item or when another removal replaces it.
//
// The transform and the stacking order may be read on a drawing thread while
// the manager changes them: each is read and written as one value.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/DeadlineTimer.h"
#include "platform/Geometry.h"
#include "platform/Image.h"

namespace oxremotesupport {

using ImageIdentifier = std::uint64_t;

class ImageWithIdentifier {
 public:
  // A bitmap item (the image is kept while the item lives).
  ImageWithIdentifier(ImageIdentifier identifier, oxplatform::ImageRef image, oxplatform::AffineTransform transform,
                      oxplatform::Point hotspot, std::uint32_t zOrder);
  // A named item.
  ImageWithIdentifier(ImageIdentifier identifier, std::string imageNamed, oxplatform::AffineTransform transform,
                      oxplatform::Point hotspot, std::uint32_t zOrder);
  ~ImageWithIdentifier();
  ImageWithIdentifier(const ImageWithIdentifier&) = delete;
  ImageWithIdentifier& operator=(const ImageWithIdentifier&) = delete;

  ImageIdentifier uniqueIdentifier() const { return m_identifier; }
  // Null for a named item.
  const oxplatform::ImageRef& image() const { return m_image; }
  // Empty for a bitmap item.
  const std::string& imageNamed() const { return m_imageNamed; }
  oxplatform::Point hotspot() const { return m_hotspot; }

  oxplatform::AffineTransform transform() const;
  void setTransform(const oxplatform::AffineTransform& transform);
  std::uint32_t zOrder() const { return m_zOrder.load(); }
  void setZOrder(std::uint32_t zOrder) { m_zOrder.store(zOrder); }

  // The pending delayed removal (its owner, the manager, arms and replaces
  // it under its lock); null when none.
  oxhelper::IDeadlineTimer* removeTimer() const { return m_removeTimer.get(); }
  // Replaces the pending removal: the old timer is cancelled and goes.
  void setRemoveTimer(std::unique_ptr<oxhelper::IDeadlineTimer> timer);

 private:
  const ImageIdentifier m_identifier;
  const oxplatform::ImageRef m_image;
  const std::string m_imageNamed;
  const oxplatform::Point m_hotspot;
  mutable std::mutex m_transformMutex;
  oxplatform::AffineTransform m_transform;
  std::atomic<std::uint32_t> m_zOrder;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_removeTimer;
};

}  // namespace oxremotesupport
