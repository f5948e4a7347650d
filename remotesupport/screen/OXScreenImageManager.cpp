/*
 * Keeps the overlay images to be drawn on a captured screen, found by identifier in a dictionary
 * and held in stacking order in an array. Both containers refer to the same items and change
 * together under m_mutex. Public methods take the lock and pass on to virtual methods ending in
 * Locked, which expect it held and let a subclass add its own bookkeeping. Delayed removals run
 * from timers kept by the items and come back through RemoveAfterTime.
 */
#include "remotesupport/screen/OXScreenImageManager.h"

#include <algorithm>
#include <utility>

#include "platform/MainQueue.h"

namespace oxremotesupport {
namespace {

boost::posix_time::time_duration Seconds(double seconds) {
  // Fractions of a second survive as whole microseconds: 0.25 becomes 250000, and anything smaller
  // than a microsecond is cut to 0.
  return boost::posix_time::microseconds(static_cast<std::int64_t>(seconds * 1e6));
}

}  // namespace

std::shared_ptr<OXScreenImageManager> OXScreenImageManager::Create(boost::asio::io_context* io,
                                                                   oxhelper::DeadlineTimerFactory timers) {
  // Ownership by a shared pointer is required, because delayed removal relies on weak_from_this.
  return std::shared_ptr<OXScreenImageManager>(new OXScreenImageManager(io, std::move(timers)));
}

OXScreenImageManager::OXScreenImageManager(boost::asio::io_context* io, oxhelper::DeadlineTimerFactory timers)
    : m_io(io ? *io : oxplatform::MainQueue()),
      m_timers(timers ? std::move(timers) : oxhelper::GetDefaultDeadlineTimerFactory()) {}

OXScreenImageManager::~OXScreenImageManager() = default;

void OXScreenImageManager::addImageNamed(const std::string& name, const oxplatform::AffineTransform& transform,
                                         ImageIdentifier identifier, oxplatform::Point hotspot, std::uint32_t zOrder) {
  addImageInternal(std::make_shared<ImageWithIdentifier>(identifier, name, transform, hotspot, zOrder));
}

void OXScreenImageManager::addImage(oxplatform::ImageRef image, const oxplatform::AffineTransform& transform,
                                    ImageIdentifier identifier, oxplatform::Point hotspot, std::uint32_t zOrder) {
  addImageInternal(std::make_shared<ImageWithIdentifier>(identifier, std::move(image), transform, hotspot, zOrder));
}

std::size_t OXScreenImageManager::addImageInternal(const ItemRef& item) {
  std::lock_guard lock(m_mutex);
  return AddImageLocked(item);
}

std::size_t OXScreenImageManager::AddImageLocked(const ItemRef& item) { return BaseAddImageLocked(item); }

std::size_t OXScreenImageManager::BaseAddImageLocked(const ItemRef& item) {
  // Must come before the search: it may erase an older item from the array, which would invalidate
  // a position found earlier.
  AddItemLocked(item);
  // An item goes after those of equal order: with orders 0, 0, 2 a new 0 gets index 2. The index
  // is taken before the insertion, which may invalidate the iterator.
  const auto at = std::upper_bound(m_imageArraySortedByZOrdner.begin(), m_imageArraySortedByZOrdner.end(), item,
                                   [](const ItemRef& a, const ItemRef& b) { return a->zOrder() < b->zOrder(); });
  const auto index = static_cast<std::size_t>(at - m_imageArraySortedByZOrdner.begin());
  m_imageArraySortedByZOrdner.insert(at, item);
  return index;
}

void OXScreenImageManager::AddItemLocked(const ItemRef& item) {
  const auto held = m_imageDictionary.find(item->uniqueIdentifier());
  if (held != m_imageDictionary.end()) {
    // An item replaced under the same identifier loses its pending removal and its place in the
    // array, so an identifier has at most one entry in each container.
    held->second->setRemoveTimer(nullptr);
    std::erase(m_imageArraySortedByZOrdner, held->second);
  }
  m_imageDictionary[item->uniqueIdentifier()] = item;
}

void OXScreenImageManager::changeTransformationForIndentifier(ImageIdentifier identifier,
                                                              const oxplatform::AffineTransform& transform) {
  std::lock_guard lock(m_mutex);
  const auto held = m_imageDictionary.find(identifier);
  // An unknown identifier is ignored. The stacking order does not depend on the transform, so the
  // array needs no sorting.
  if (held != m_imageDictionary.end()) held->second->setTransform(transform);
}

void OXScreenImageManager::removeImageForIdentifier(ImageIdentifier identifier, double intervalTillRemove) {
  // Written as a negation so that a NaN interval also counts as immediate. This branch runs before
  // the lock is taken, since the other overload locks for itself.
  if (!(intervalTillRemove > kImmediateRemovalInterval)) {
    removeImageForIdentifier(identifier);
    return;
  }
  std::lock_guard lock(m_mutex);
  const auto held = m_imageDictionary.find(identifier);
  if (held == m_imageDictionary.end()) return;
  const ItemRef& item = held->second;
  std::unique_ptr<oxhelper::IDeadlineTimer> timer = oxhelper::MakeDeadlineTimer(m_io, m_timers);
  std::weak_ptr<OXScreenImageManager> weakSelf = weak_from_this();
  // The item will own the timer, so a strong reference in the handler would form a cycle; the weak
  // one to the manager lets it go while a removal is pending.
  std::weak_ptr<ImageWithIdentifier> weakItem = item;
  timer->AsyncWait(Seconds(intervalTillRemove), [weakSelf, weakItem](const boost::system::error_code& error) {
    // A cancelled wait arrives with an error and removes nothing.
    if (error) return;
    if (const auto self = weakSelf.lock()) self->RemoveAfterTime(weakItem);
  });
  item->setRemoveTimer(std::move(timer));
}

void OXScreenImageManager::RemoveAfterTime(const std::weak_ptr<ImageWithIdentifier>& weakItem) {
  std::lock_guard lock(m_mutex);
  const ItemRef item = weakItem.lock();
  if (!item) return;
  const auto held = m_imageDictionary.find(item->uniqueIdentifier());
  // Only the item the removal was asked for.
  if (held == m_imageDictionary.end() || held->second != item) return;
  // Goes through the virtual method, so a subclass handles a timed removal like a direct one.
  RemoveImageLocked(item->uniqueIdentifier());
}

void OXScreenImageManager::removeImageForIdentifier(ImageIdentifier identifier) {
  std::lock_guard lock(m_mutex);
  RemoveImageLocked(identifier);
}

void OXScreenImageManager::RemoveImageLocked(ImageIdentifier identifier) { BaseRemoveImageLocked(identifier); }

void OXScreenImageManager::BaseRemoveImageLocked(ImageIdentifier identifier) {
  const auto held = m_imageDictionary.find(identifier);
  if (held == m_imageDictionary.end()) return;
  // Clears the timer explicitly because the item can outlive its entry, for instance through the
  // reference held in RemoveAfterTime.
  held->second->setRemoveTimer(nullptr);
  // The array is cleaned first, while the dictionary entry still supplies the item to look for;
  // erasing the entry ends the use of held.
  std::erase(m_imageArraySortedByZOrdner, held->second);
  m_imageDictionary.erase(held);
}

std::vector<OXScreenImageManager::ItemRef> OXScreenImageManager::imagesForScreen() {
  std::lock_guard lock(m_mutex);
  // Reading the list goes through a virtual method under the lock, because taking it may change
  // state: OXRemoteScreenImageManager ties the removal of lifted touches to it.
  return ImagesForScreenLocked();
}

std::vector<OXScreenImageManager::ItemRef> OXScreenImageManager::ImagesForScreenLocked() { return BaseImagesLocked(); }

}  // namespace oxremotesupport
