/*
 * Marks the touches on the device's screen with an indicator image, by turning the touch
 * detection's calls into overlay items keyed by the touch identifier. Removal is deferred:
 * RemoveImageLocked only notes the identifier, and ImagesForScreenLocked hands out the list once
 * more before it really removes the noted items. A tap that begins and ends between two fetches of
 * the images is therefore still shown once.
 */
#include "remotesupport/screen/OXRemoteScreenImageManager.h"

#include <utility>

#include "platform/Image.h"

namespace oxremotesupport {
namespace {

oxplatform::AffineTransform TranslatedTo(oxplatform::Point position) {
  return oxplatform::AffineTransformTranslate(oxplatform::AffineTransform{}, position.x, position.y);
}

}  // namespace

std::shared_ptr<OXRemoteScreenImageManager> OXRemoteScreenImageManager::Create(
    std::shared_ptr<LocalTouchDetection> detection, boost::asio::io_context* io, oxhelper::DeadlineTimerFactory timers) {
  std::shared_ptr<OXRemoteScreenImageManager> manager(
      new OXRemoteScreenImageManager(detection ? std::move(detection) : LocalTouchDetection::sharedInstance(), io,
                                     std::move(timers)));
  // Done here and not in the constructor, because the delegate is passed as a shared pointer,
  // which exists only once construction is finished.
  manager->m_localTouchDetection->setDelegate(manager);
  return manager;
}

OXRemoteScreenImageManager::OXRemoteScreenImageManager(std::shared_ptr<LocalTouchDetection> detection,
                                                       boost::asio::io_context* io,
                                                       oxhelper::DeadlineTimerFactory timers)
    : OXScreenImageManager(io, std::move(timers)), m_localTouchDetection(std::move(detection)) {}

// Weak references to this object have expired by now, so a null delegate() covers the case where
// this manager was the delegate.
OXRemoteScreenImageManager::~OXRemoteScreenImageManager() {
  // Another manager may have become the delegate since: only our own goes.
  if (!m_localTouchDetection->delegate()) m_localTouchDetection->setDelegate(nullptr);
}

void OXRemoteScreenImageManager::touchBegan(std::uint64_t touch, oxplatform::Point position) {
  const oxplatform::ImageRef image = oxplatform::Image::imageNamed(kTouchIndicatorImage);
  oxplatform::Point hotspot;
  // The hotspot is the image's centre, in pixels when there are any: 60 by 60 gives (30, 30).
  // Without an image it stays at its default.
  if (image) {
    const double width = image->hasPixels() ? image->pixelWidth() : image->size().width;
    const double height = image->hasPixels() ? image->pixelHeight() : image->size().height;
    hotspot = {width / 2, height / 2};
  }
  addImage(image, TranslatedTo(position), touch, hotspot, 0);
}

void OXRemoteScreenImageManager::touchMoved(std::uint64_t touch, oxplatform::Point position) {
  changeTransformationForIndentifier(touch, TranslatedTo(position));
}

void OXRemoteScreenImageManager::touchEnd(std::uint64_t touch, oxplatform::Point) { removeImageForIdentifier(touch); }

std::vector<ImageIdentifier> OXRemoteScreenImageManager::touchesToRemoveAfterUse() {
  std::vector<ImageIdentifier> ids;
  WithLock([&] { ids.assign(m_touchesToRemoveAfterUse.begin(), m_touchesToRemoveAfterUse.end()); });
  return ids;
}

std::size_t OXRemoteScreenImageManager::AddImageLocked(const ItemRef& item) {
  // An identifier that comes back before the next fetch must leave the set, or that fetch would
  // remove the new image.
  m_touchesToRemoveAfterUse.erase(item->uniqueIdentifier());
  return BaseAddImageLocked(item);
}

void OXRemoteScreenImageManager::RemoveImageLocked(ImageIdentifier identifier) {
  m_touchesToRemoveAfterUse.insert(identifier);
}

std::vector<OXScreenImageManager::ItemRef> OXRemoteScreenImageManager::ImagesForScreenLocked() {
  // The list is taken before the removals, so the noted items are in it one last time.
  std::vector<ItemRef> images = BaseImagesLocked();
  // Calls the base's removal directly; this class's own RemoveImageLocked would only insert into
  // the set being iterated.
  for (const ImageIdentifier identifier : m_touchesToRemoveAfterUse) BaseRemoveImageLocked(identifier);
  m_touchesToRemoveAfterUse.clear();
  return images;
}

}  // namespace oxremotesupport
