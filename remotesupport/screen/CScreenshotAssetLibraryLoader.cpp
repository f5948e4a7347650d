/*
 * Finds the next screenshot in the photo library and hands it, scaled and PNG-encoded, to the
 * armed callback. Arming stores the callback, its owner and a reference time, then enumerates the
 * saved photos only to register the change observer and to surface an access error. Pictures are
 * examined when a change notification arrives: receivedAssetChanges passes each photo to
 * ConsiderAsset, which takes the callback out, and processAssetUsingCallback converts and
 * delivers. Callback, owner and reference time share m_mutex, while the observer token has its own
 * mutex. The callback is run and released outside both, so it may arm the loader again.
 */
#include "remotesupport/screen/CScreenshotAssetLibraryLoader.h"

#include <json/value.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/runtime/PlatformHelpers.h"
#include "core/runtime/StringConversion.h"
#include "platform/GraphicsContext.h"
#include "platform/Screen.h"
#include "remotesupport/screen/IScreenshotLoader.h"

namespace oxremotesupport {
namespace {

std::shared_ptr<oxplatform::PhotoLibrary> LibraryOfTheHome() {
  oxplatform::PhotoLibrary::Options options;
  options.log = [](int level, const std::string& text) { oxhelper::LogText(oxhelper::StringToWString(text), level); };
  return oxplatform::PhotoLibrary::Create(std::move(options));
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. The object has to be owned by a
// shared_ptr, because RegisterForChanges takes weak_from_this.
std::shared_ptr<CScreenshotAssetLibraryLoader> CScreenshotAssetLibraryLoader::Create(Collaborators collaborators) {
  return std::shared_ptr<CScreenshotAssetLibraryLoader>(new CScreenshotAssetLibraryLoader(std::move(collaborators)));
}

// Each empty collaborator is replaced on its own, so a caller can supply just one of the two.
// m_systemLog therefore always has a target and is called without a check.
CScreenshotAssetLibraryLoader::CScreenshotAssetLibraryLoader(Collaborators collaborators)
    : m_library(collaborators.library ? std::move(collaborators.library) : LibraryOfTheHome()),
      m_systemLog(collaborators.systemLog ? std::move(collaborators.systemLog)
                                          : std::function<void(const std::wstring&)>(&oxhelper::SystemLog)) {}

CScreenshotAssetLibraryLoader::~CScreenshotAssetLibraryLoader() {
  oxplatform::NotificationCenter::ObserverToken token = 0;
  {
    std::lock_guard lock(m_registrationMutex);
    token = std::exchange(m_token, 0);
  }
  // The token was taken out under the lock, but the observer is removed after it is released, so
  // the library is not called with m_registrationMutex held.
  if (token) m_library->RemoveChangeObserver(token);
  Callback dropped;
  {
    std::lock_guard lock(m_mutex);
    dropped = std::exchange(m_callback, nullptr);
  }
}

std::int64_t CScreenshotAssetLibraryLoader::Now() const { return m_library->clock()->WallTimeMicroseconds(); }

void CScreenshotAssetLibraryLoader::initWithCallback(Callback callback, std::weak_ptr<void> owner) {
  // The save's result is ignored: a refusal of access reaches the callback through the error block
  // of the enumeration in updateWithCallback.
  m_library->writeImageToSavedPhotosAlbum(nullptr, Json::Value(), [](const std::string&, long) {});
  updateWithCallback(std::move(callback), std::move(owner));
}

void CScreenshotAssetLibraryLoader::updateWithCallback(Callback callback, std::weak_ptr<void> owner) {
  Callback replaced;
  {
    std::lock_guard lock(m_mutex);
    // Never before the picture last delivered: the next request does not get
    // the screenshot taken for the one before it.
    m_lastPictureTime = std::max(Now(), m_lastPictureTime);
    replaced = std::exchange(m_callback, std::move(callback));
    m_owner = std::move(owner);
  }
  replaced = nullptr;  // released outside the lock
  // No picture is looked at here. The pass finds the group to register for changes, and a refusal
  // calls the new callback, which is why the callback is stored first.
  m_library->enumerateGroupsWithTypes(
      oxplatform::PhotoLibrary::kGroupSavedPhotos,
      [this](const std::shared_ptr<oxplatform::AssetsGroup>& group, bool&) {
        // The enumeration's end comes as a call without a group.
        if (group) RegisterForChanges();
      },
      [this](const oxplatform::PhotoLibrary::Error& error) { DeliverFailure(error.code); });
}

void CScreenshotAssetLibraryLoader::RegisterForChanges() {
  std::lock_guard lock(m_registrationMutex);
  if (m_token != 0) return;
  // Adding an observer calls no block: nothing runs under this lock.
  m_token = m_library->ObserveChanges(
      [weak = weak_from_this()](const oxplatform::Notification& notification) {
        // The observer holds the loader weakly, so the registration does not keep it alive. The
        // locked pointer keeps it alive while the search runs.
        if (const auto self = weak.lock()) self->receivedAssetChanges(notification);
      });
}

void CScreenshotAssetLibraryLoader::receivedAssetChanges(const oxplatform::Notification&) {
  m_library->enumerateGroupsWithTypes(
      oxplatform::PhotoLibrary::kGroupSavedPhotos,
      [this](const std::shared_ptr<oxplatform::AssetsGroup>& group, bool&) {
        if (!group) return;
        group->setAssetsFilter(oxplatform::AssetsGroup::Filter::AllPhotos);
        // Newest first matters: the first screenshot accepted moves the reference time to its own
        // date, so the older pictures that follow fail the date check in ConsiderAsset.
        group->enumerateAssetsWithOptions(oxplatform::PhotoLibrary::kEnumerationReverse,
                                          [this](const oxplatform::Asset& asset, std::size_t, bool&) {
                                            ConsiderAsset(asset);
                                          });
      },
      [this](const oxplatform::PhotoLibrary::Error& error) { DeliverFailure(error.code); });
}

void CScreenshotAssetLibraryLoader::ConsiderAsset(const oxplatform::Asset& asset) {
  const std::optional<std::int64_t> date = asset.date();
  // A picture without a date cannot be placed before or after the request, so it is passed over.
  if (!date) return;
  Callback taken;
  std::weak_ptr<void> owner;
  std::int64_t previous = 0;
  bool screenshot = false;
  {
    std::lock_guard lock(m_mutex);
    // Strictly later: a picture dated exactly at the reference time is refused, which keeps the
    // one just delivered from being taken again at the next library change.
    if (!(*date > m_lastPictureTime)) return;
    const Json::Value& metadata = asset.metadata();
    const std::string exifKey = oxplatform::PhotoLibrary::kExifDictionaryKey;
    // find gives null for a missing key, which the test below has to tell apart from an EXIF entry
    // that is present.
    const Json::Value* exif = metadata.find(exifKey.data(), exifKey.data() + exifKey.size());
    const std::string commentKey = "UserComment";
    const Json::Value* comment =
        exif && exif->isObject() ? exif->find(commentKey.data(), commentKey.data() + commentKey.size()) : nullptr;
    // No EXIF entry counts as a screenshot. An EXIF entry without a UserComment, with a comment
    // that is not a string, or with any other text does not, and the reference time then stays, so
    // the picture is examined again at the next change.
    screenshot = !exif || (comment && comment->isString() && comment->asString() == "Screenshot");
    if (screenshot) {
      // The reference time moves even when no callback is armed. The old value is kept in case the
      // picture turns out not to decode.
      previous = std::exchange(m_lastPictureTime, *date);
      taken = std::exchange(m_callback, nullptr);
      owner = m_owner;
    }
  }
  if (!screenshot) {
    m_systemLog(L"NO Screenshot");
    return;
  }
  if (!taken) return;
  if (processAssetUsingCallback(asset, taken)) return;
  // The picture did not decode (a file still being written, a broken one):
  // the arming stands for the next picture.
  std::lock_guard lock(m_mutex);
  // The arming is given back only if no newer callback has been set and no later screenshot has
  // moved the time. Example: reference 1000, picture 1500 fails to decode, the reference returns
  // to 1000, and the same picture can be tried again at the next change.
  if (!m_callback && m_lastPictureTime == *date) {
    m_callback = std::move(taken);
    m_owner = std::move(owner);
    m_lastPictureTime = previous;
  }
}

bool CScreenshotAssetLibraryLoader::processAssetUsingCallback(const oxplatform::Asset& asset,
                                                              const Callback& callback) {
  if (!callback) return true;
  const Json::Value& metadata = asset.metadata();
  // The size comes from the metadata, not from the decoded image. A missing PixelWidth or
  // PixelHeight reads as 0, which resizeImage answers with null.
  const oxplatform::Size points = calculateSize(
      oxplatform::Size{metadata["PixelWidth"].asDouble(), metadata["PixelHeight"].asDouble()});
  const oxplatform::ImageRef image = asset.fullResolutionImage();
  if (!image) return false;
  const oxplatform::ImageRef scaled = resizeImage(image, points);
  oxhelper::ByteArrayTuple bytes;
  // When scaling fails the bytes stay empty, yet the callback still runs with error 0, so a
  // receiver has to check the image as well as the error.
  if (scaled) {
    const std::vector<std::uint8_t> png = scaled->pngRepresentation();
    bytes = oxhelper::MakeByteArrayTuple(png.data(), png.size());
  }
  callback(bytes, static_cast<std::int32_t>(points.width), static_cast<std::int32_t>(points.height), 0);
  return true;
}

void CScreenshotAssetLibraryLoader::DeliverFailure(long code) {
  Callback taken;
  {
    std::lock_guard lock(m_mutex);
    // Taking the callback out makes a failure use up the arming, just as a delivered picture does.
    taken = std::exchange(m_callback, nullptr);
  }
  if (taken) taken(oxhelper::ByteArrayTuple(), -1, -1, code);
}

void CScreenshotAssetLibraryLoader::removeCallback() {
  // Declared before the lock, so it is destroyed after it: whatever the callback captured is
  // released with the mutex free.
  Callback dropped;
  std::lock_guard lock(m_mutex);
  dropped = std::exchange(m_callback, nullptr);
  m_owner.reset();
}

void CScreenshotAssetLibraryLoader::removeCallbackOf(const std::weak_ptr<void>& owner) {
  Callback dropped;
  {
    std::lock_guard lock(m_mutex);
    // Owner check and removal share one lock, so a callback armed meanwhile for another owner is
    // not dropped by mistake.
    if (!m_callback || !SameOwner(m_owner, owner)) return;
    dropped = std::exchange(m_callback, nullptr);
    m_owner.reset();
  }
}

oxplatform::Size CScreenshotAssetLibraryLoader::calculateSize(oxplatform::Size pixels) {
  double scale = oxplatform::Screen::mainScreen().scale();
  // Written as a negation so that NaN as well as zero and negative scales fall back to 1. At scale
  // 3, 1170 x 2532 pixels become 390 x 844 points.
  if (!(scale > 0)) scale = 1;
  return oxplatform::Size{pixels.width / scale, pixels.height / scale};
}

oxplatform::ImageRef CScreenshotAssetLibraryLoader::resizeImage(const oxplatform::ImageRef& image,
                                                                oxplatform::Size size) {
  // Sides below 1 would truncate to 0, and the negated comparisons refuse NaN too.
  if (!image || !(size.width >= 1) || !(size.height >= 1)) return nullptr;
  const auto width = static_cast<std::size_t>(size.width);
  const auto height = static_cast<std::size_t>(size.height);
  std::uint32_t alpha = image->alphaInfo();
  // No alpha becomes "no alpha, skip the last byte"; a straight alpha, which
  // a bitmap does not keep, is blended over the bitmap's black.
  if (alpha != oxplatform::BitmapInfo::kAlphaNoneSkipFirst) alpha = oxplatform::BitmapInfo::kAlphaNoneSkipLast;
  // Four bytes a pixel: 390 x 844 takes 1,316,640 bytes in rows of 1,560. The context draws
  // straight into this buffer, so the buffer has to outlive it.
  std::vector<std::uint8_t> memory(width * height * 4);
  oxplatform::BitmapLayout layout;
  layout.data = memory.data();
  layout.width = width;
  layout.height = height;
  layout.bitsPerComponent = image->bitsPerComponent();
  layout.bytesPerRow = width * 4;
  // The pixel form is in the device RGB space.
  layout.colorSpace = oxplatform::CreateDeviceRGBColorSpace();
  layout.bitmapInfo = alpha;
  oxplatform::GraphicsContext* context = oxplatform::GraphicsContext::CreateBitmap(layout);
  if (!context) return nullptr;
  context->drawImage(oxplatform::Rect{0, 0, static_cast<double>(width), static_cast<double>(height)}, image);
  oxplatform::ImageRef scaled = context->CreateImage();
  // The context is a raw pointer owned here, and is released once the image has been taken from
  // it.
  oxplatform::ContextRelease(context);
  return scaled;
}

}  // namespace oxremotesupport
