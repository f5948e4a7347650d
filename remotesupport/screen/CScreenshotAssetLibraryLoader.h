#pragma once
// The photo-library watcher of the screenshot search. Armed with a callback
// (initWithCallback on first use, updateWithCallback after), it takes the
// time of the request and, at every change of the library, looks through the
// saved photos, newest first, for a picture dated after that time which is a
// screenshot: one without an EXIF dictionary, or whose EXIF "UserComment" is
// "Screenshot" (any other picture is logged "NO Screenshot" and skipped). The
// first one found is scaled to screen points, encoded as PNG and handed to
// the callback with its size in points and error 0. A failed enumeration of
// the library (access denied: -3311, restricted: -3312) goes to the callback
// as an empty image, -1, -1 and the code.
//
// One result per arming: the search that finds the screenshot takes the
// callback out (under the loader's mutex, with the date check and the move
// of the reference time), so that two searches that overlap deliver it once,
// and a later screenshot goes nowhere until the next arming. A picture that
// does not decode gives the arming back. The callback runs outside the lock,
// on the thread of the search (the library's watch thread, or the caller of
// an arming whose enumeration fails).
//
// The loader registers for the library's change notifications once, at its
// first arming that finds the saved-photos group, and removes the
// registration when it goes.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/ByteArrayTuple.h"
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/NotificationCenter.h"
#include "platform/PhotoLibrary.h"

namespace oxremotesupport {

class CScreenshotAssetLibraryLoader : public std::enable_shared_from_this<CScreenshotAssetLibraryLoader> {
 public:
  using Callback = std::function<void(const oxhelper::ByteArrayTuple& image, std::int32_t width,
                                      std::int32_t height, long error)>;
  struct Collaborators {
    // Empty: the library of the application home, logging to the runtime's log.
    std::shared_ptr<oxplatform::PhotoLibrary> library;
    // The system log's line; empty: oxhelper::SystemLog.
    std::function<void(const std::wstring& text)> systemLog;
  };

  static std::shared_ptr<CScreenshotAssetLibraryLoader> Create(Collaborators collaborators = {});
  ~CScreenshotAssetLibraryLoader();
  CScreenshotAssetLibraryLoader(const CScreenshotAssetLibraryLoader&) = delete;
  CScreenshotAssetLibraryLoader& operator=(const CScreenshotAssetLibraryLoader&) = delete;

  // The first arming: asks the library to save no picture (which has the
  // user asked for access), then updateWithCallback.
  void initWithCallback(Callback callback, std::weak_ptr<void> owner = {});
  // Arms: the reference time is now (never before the picture last
  // delivered), the callback is `callback` (for
  // `owner`, whose removeCallbackOf drops it).
  void updateWithCallback(Callback callback, std::weak_ptr<void> owner = {});
  // The search after a change of the library.
  void receivedAssetChanges(const oxplatform::Notification& notification);
  // Disarms.
  void removeCallback();
  // Disarms when the callback is the one armed for `owner`.
  void removeCallbackOf(const std::weak_ptr<void>& owner);

  // Pixels to points: each side divided by the main screen's scale.
  static oxplatform::Size calculateSize(oxplatform::Size pixels);
  // The image drawn into a bitmap of the size (each side truncated), with the
  // image's bits per component in the device RGB space; an image without
  // alpha (or with an alpha the bitmap does not keep) is drawn without:
  // skip last. Null when the size is empty.
  static oxplatform::ImageRef resizeImage(const oxplatform::ImageRef& image, oxplatform::Size size);

  const std::shared_ptr<oxplatform::PhotoLibrary>& library() const { return m_library; }

 private:
  explicit CScreenshotAssetLibraryLoader(Collaborators collaborators);

  // The date check and, for a screenshot, the delivery of one asset.
  void ConsiderAsset(const oxplatform::Asset& asset);
  // Turns the asset into the PNG and calls `callback`; false when the
  // picture does not decode (nothing called).
  bool processAssetUsingCallback(const oxplatform::Asset& asset, const Callback& callback);
  // A failed enumeration: the armed callback gets the code.
  void DeliverFailure(long code);
  void RegisterForChanges();
  std::int64_t Now() const;

  const std::shared_ptr<oxplatform::PhotoLibrary> m_library;
  const std::function<void(const std::wstring&)> m_systemLog;

  std::mutex m_mutex;
  Callback m_callback;
  std::weak_ptr<void> m_owner;
  // Microseconds since 1970.
  std::int64_t m_lastPictureTime = 0;

  std::mutex m_registrationMutex;
  oxplatform::NotificationCenter::ObserverToken m_token = 0;
};

}  // namespace oxremotesupport
