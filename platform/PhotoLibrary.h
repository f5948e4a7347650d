#pragma once
// The photo library: a folder of PNG files in the application home
// (Library/Photos/), seen as one group of saved photos whose assets are the
// pictures, oldest first (the reverse option gives the newest first).
//
// An asset is a file "NAME.png" with an optional JSON sidecar "NAME.json":
//   {"date": "2024-05-01T12:00:03Z", "exif": {"UserComment": "Screenshot"}}
// "date" (ISO 8601, UTC without an offset) is when the picture was taken, the
// file's modification time without a sidecar or without "date"; "exif", an
// object, is the picture's EXIF dictionary (none without it). Its metadata
// are "PixelWidth" and "PixelHeight" from the PNG's header and, when there is
// one, the EXIF dictionary under "{Exif}". A sidecar should be written before
// its picture: the picture's arrival is what tells the library's observers.
// A file that is no PNG, a picture past the size limit, a sidecar that does
// not read, and a picture libpng cannot decode make an unreadable asset: it
// is left out with the line "PhotoLibrary: asset NAME unreadable: WHY".
//
// Access follows the device profile (photoLibraryAccess): denied, an
// enumeration fails with -3311, restricted with -3312.
//
// Changes: ObserveChanges registers a block on the library's notification
// centre for kChangedNotification sent by this library; the first observer
// in the process starts the one watch thread, which the file system wakes
// (inotify) when a file is written or moved into an observed folder, and
// which then posts the notification once per wake for each library on that
// folder. The thread keeps no period of its own.
//
// Callable from any thread; the blocks run on the calling thread (the watch
// thread for notifications), never under a lock of the library.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "platform/Clock.h"
#include "platform/Image.h"
#include "platform/NotificationCenter.h"

namespace oxplatform {

class PhotoLibrary;

// A picture of the library, as read at the enumeration.
class Asset {
 public:
  // When it was taken, in microseconds since 1970-01-01 UTC.
  std::optional<std::int64_t> date() const { return date_; }
  const std::string& name() const { return name_; }

  // Its default representation: the metadata and the full-resolution picture.
  const Json::Value& metadata() const { return metadata_; }
  // The picture in pixels (8-bit RGBA, alpha kind none or last); null when
  // libpng cannot decode it (logged as unreadable).
  ImageRef fullResolutionImage() const;

 private:
  friend class PhotoLibrary;
  std::shared_ptr<const PhotoLibrary> library_;
  std::filesystem::path path_;
  std::string name_;
  std::optional<std::int64_t> date_;
  Json::Value metadata_;
};

class AssetsGroup {
 public:
  enum class Filter { AllPhotos };
  using AssetBlock = std::function<void(const Asset& asset, std::size_t index, bool& stop)>;

  void setAssetsFilter(Filter filter) { filter_ = filter; }
  std::size_t numberOfAssets() const { return assets_.size(); }
  // Every asset in order (options kEnumerationReverse: newest first).
  void enumerateAssetsWithOptions(std::uint32_t options, const AssetBlock& block) const;

 private:
  friend class PhotoLibrary;
  Filter filter_ = Filter::AllPhotos;
  std::vector<Asset> assets_;
};

class PhotoLibrary : public std::enable_shared_from_this<PhotoLibrary> {
 public:
  static constexpr const char* kChangedNotification = "ALAssetsLibraryChangedNotification";
  // The metadata key of the EXIF dictionary.
  static constexpr const char* kExifDictionaryKey = "{Exif}";
  static constexpr std::uint32_t kGroupSavedPhotos = 16;
  static constexpr std::uint32_t kEnumerationReverse = 2;
  static constexpr long kErrorAccessDenied = -3311;
  static constexpr long kErrorAccessRestricted = -3312;
  static constexpr long kErrorNotSupported = -3300;
  // The largest sidecar read.
  static constexpr std::uintmax_t kMaxSidecarBytes = 64 * 1024;

  // A line for the log at a level (the runtime's levels: 300 an error).
  using LogSink = std::function<void(int level, const std::string& text)>;
  struct Options {
    // Empty: Library/Photos/ of the application home.
    std::filesystem::path directory;
    // Null: the default centre.
    NotificationCenter* center = nullptr;
    // Null: the platform's clock.
    std::shared_ptr<const IClock> clock;
    // Empty: the platform's warnings.
    LogSink log;
    // Pictures wider or higher are unreadable.
    std::uint32_t maxPixelSide = 8192;
    // False: no folder watch; the notifications are those posted on the
    // centre by others (a test that posts them itself).
    bool watch = true;
  };

  struct Error {
    long code = 0;
  };
  using GroupBlock = std::function<void(const std::shared_ptr<AssetsGroup>& group, bool& stop)>;
  using FailureBlock = std::function<void(const Error& error)>;
  // The name of the saved picture (empty when none was saved) and an error code (0 when none).
  using WriteCompletion = std::function<void(const std::string& assetName, long error)>;

  static std::shared_ptr<PhotoLibrary> Create();
  static std::shared_ptr<PhotoLibrary> Create(Options options);
  ~PhotoLibrary();
  PhotoLibrary(const PhotoLibrary&) = delete;
  PhotoLibrary& operator=(const PhotoLibrary&) = delete;

  // Library/Photos/ of the application home (created).
  static std::filesystem::path DefaultDirectory();

  const std::filesystem::path& directory() const { return directory_; }
  NotificationCenter& center() const { return *center_; }
  const std::shared_ptr<const IClock>& clock() const { return clock_; }

  // Saving without a picture is what an application does to have the user
  // asked for access: the call is counted and completes without an asset.
  // The stand-in keeps no pictures of the application: with a picture the
  // completion gets kErrorNotSupported.
  void writeImageToSavedPhotosAlbum(const ImageRef& image, const Json::Value& metadata,
                                    const WriteCompletion& completion);
  std::uint64_t emptyWritesRequested() const;

  // The groups of the types (kGroupSavedPhotos: the one group of the folder,
  // read now), or the failure when access is not authorised; on this thread.
  void enumerateGroupsWithTypes(std::uint32_t types, const GroupBlock& block, const FailureBlock& failure) const;

  // The block for every kChangedNotification of this library, until
  // RemoveChangeObserver (the token); the first observer of the process
  // starts the watch thread.
  NotificationCenter::ObserverToken ObserveChanges(NotificationCenter::Block block);
  void RemoveChangeObserver(NotificationCenter::ObserverToken token);
  std::size_t changeObserverCount() const;

  void Log(int level, const std::string& text) const;

 private:
  friend class Asset;
  explicit PhotoLibrary(Options options);

  // The asset of a picture file, none (logged) when it is unreadable.
  std::optional<Asset> ReadAsset(const std::filesystem::path& path) const;
  void Unreadable(const std::string& name, const std::string& why) const;

  std::filesystem::path directory_;
  NotificationCenter* center_;
  std::shared_ptr<const IClock> clock_;
  LogSink log_;
  std::uint32_t maxPixelSide_;
  bool watch_;

 public:
  // What the watch thread reaches of the library (PhotoLibrary.cpp).
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// "2024-05-01T12:00:03Z", "2024-05-01T12:00:03.250+02:00", "2024-05-01T12:00:03"
// (UTC): microseconds since 1970-01-01 UTC; none for any other text.
std::optional<std::int64_t> ParseIso8601(const std::string& text);

}  // namespace oxplatform
