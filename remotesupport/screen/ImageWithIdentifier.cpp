/*
 * Builds an overlay item in its bitmap or its named form, guards the transform with a mutex and
 * cancels the delayed removal the item owns when that timer is replaced or the item goes.
 */
#include "remotesupport/screen/ImageWithIdentifier.h"

#include <utility>

namespace oxremotesupport {

ImageWithIdentifier::ImageWithIdentifier(ImageIdentifier identifier, oxplatform::ImageRef image,
                                         oxplatform::AffineTransform transform, oxplatform::Point hotspot,
                                         std::uint32_t zOrder)
    : m_identifier(identifier), m_image(std::move(image)), m_hotspot(hotspot), m_transform(transform), m_zOrder(zOrder) {}

ImageWithIdentifier::ImageWithIdentifier(ImageIdentifier identifier, std::string imageNamed,
                                         oxplatform::AffineTransform transform, oxplatform::Point hotspot,
                                         std::uint32_t zOrder)
    : m_identifier(identifier),
      m_imageNamed(std::move(imageNamed)),
      m_hotspot(hotspot),
      m_transform(transform),
      m_zOrder(zOrder) {}

ImageWithIdentifier::~ImageWithIdentifier() {
  if (m_removeTimer) m_removeTimer->Cancel();
}

// Returns a copy taken under the lock, so the caller can go on using it while setTransform stores
// another.
oxplatform::AffineTransform ImageWithIdentifier::transform() const {
  std::lock_guard lock(m_transformMutex);
  return m_transform;
}

void ImageWithIdentifier::setTransform(const oxplatform::AffineTransform& transform) {
  std::lock_guard lock(m_transformMutex);
  m_transform = transform;
}

// Takes no lock of its own, so calls must be serialised by the caller. The old timer is cancelled
// before the assignment destroys it; passing null just clears the pending removal.
void ImageWithIdentifier::setRemoveTimer(std::unique_ptr<oxhelper::IDeadlineTimer> timer) {
  if (m_removeTimer) m_removeTimer->Cancel();
  m_removeTimer = std::move(timer);
}

}  // namespace oxremotesupport
