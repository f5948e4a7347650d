#pragma once
// The photo library: a folder of PNG files in the application home
// (Library/Photos/), seen as one group of saved photos ("Saved Photos")
// whose assets are the pictures of the folder itself, oldest first (the
// reverse option gives the newest first), and an album for each sub-folder
// (named as the folder, its own PNGs only, in the same order). Enumerations
// give the saved photos first, then the albums by name, and end with a call
// without a group.
//
// An asset's default representation is its file: the file name, the URL
// "assets-library://asset/" + the path below Library/Photos/ ("a.png",
// "Trip/a.png"), the size and the stored bytes; assetForURL finds an asset
// by that URL again.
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
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <json/value.h>

#include "platform/Clock.h"
#include "platform/Image.h"
#include "platform/NotificationCenter.h"

namespace oxplatform {

class PhotoLibrary;

// A picture's stored form: its file as it is, read piece by piece.
class AssetRepresentation {
 public:
  static constexpr char kURLPrefix[] = "assets-library://asset/";

  const std::string& filename() const { return filename_; }
  // kURLPrefix + the path below the library's folder.
  const std::string& url() const { return url_; }
  // In bytes, as read at the enumeration.
  std::uint64_t size() const { return size_; }
  // Reads up to `length` bytes from `offset` into the buffer: the number
  // read (0 at the end of the file, or with `error` set when the file does
  // not read).
  std::size_t getBytes(std::uint8_t* buffer, std::uint64_t offset, std::size_t length, std::error_code& error) const;

 private:
  friend class PhotoLibrary;
  std::filesystem::path path_;
  std::string filename_;
  std::string url_;
  std::uint64_t size_ = 0;
};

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
  const AssetRepresentation& defaultRepresentation() const { return representation_; }

 private:
  friend class PhotoLibrary;
  std::shared_ptr<const PhotoLibrary> library_;
  std::filesystem::path path_;
  std::string name_;
  std::optional<std::int64_t> date_;
  Json::Value metadata_;
  AssetRepresentation representation_;
};

class AssetsGroup {
 public:
  enum class Filter { AllPhotos };
  using AssetBlock = std::function<void(const Asset& asset, std::size_t index, bool& stop)>;

  // "Saved Photos", or the album's folder name.
  const std::string& name() const { return name_; }
  void setAssetsFilter(Filter filter) { filter_ = filter; }
  std::size_t numberOfAssets() const { return assets_.size(); }
  // Every asset in order (options kEnumerationReverse: newest first).
  void enumerateAssetsWithOptions(std::uint32_t options, const AssetBlock& block) const;

 private:
  friend class PhotoLibrary;
  Filter filter_ = Filter::AllPhotos;
  std::string name_;
  std::vector<Asset> assets_;
};

class PhotoLibrary : public std::enable_shared_from_this<PhotoLibrary> {
 public:
  static constexpr const char* kChangedNotification = "ALAssetsLibraryChangedNotification";
  // The metadata key of the EXIF dictionary.
  static constexpr const char* kExifDictionaryKey = "{Exif}";
  static constexpr std::uint32_t kGroupAlbum = 1;
  static constexpr std::uint32_t kGroupSavedPhotos = 16;
  static constexpr std::uint32_t kGroupAll = 0xFFFFFFFF;
  static constexpr char kSavedPhotosName[] = "Saved Photos";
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
  // The asset found, null when there is none.
  using AssetResultBlock = std::function<void(const std::shared_ptr<Asset>& asset)>;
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

  // The groups of the types (kGroupSavedPhotos: the pictures of the folder
  // itself; kGroupAlbum: the albums), read now, then one call with a null
  // group; or the failure when access is not authorised; on this thread.
  void enumerateGroupsWithTypes(std::uint32_t types, const GroupBlock& block, const FailureBlock& failure) const;
  // The asset of a representation's URL, read now: null for a URL of no
  // readable PNG of the library (another scheme, a path that leaves the
  // folder or goes deeper than an album); the failure when access is not
  // authorised; on this thread.
  void assetForURL(const std::string& url, const AssetResultBlock& result, const FailureBlock& failure) const;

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

  // The asset of a picture file (in the album of that name; empty: of the
  // folder itself), none (logged) when it is unreadable.
  std::optional<Asset> ReadAsset(const std::filesystem::path& path, const std::string& album) const;
  // The group of a folder's PNGs, sorted by date.
  std::shared_ptr<AssetsGroup> ReadGroup(const std::filesystem::path& folder, std::string name,
                                         const std::string& album) const;
  // Error set when access is not authorised.
  bool Authorised(const FailureBlock& failure) const;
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
