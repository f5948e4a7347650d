/*
 * Serves the PNG files of a folder, and of the folders directly in it, as photo albums.
 * Enumeration and lookup by URL check the access setting first and then build assets through
 * ReadAsset, which reads a picture's header and its optional JSON sidecar; pixels are decoded only
 * on request. An unusable picture is logged and left out. Change observers are registered at the
 * notification centre, while one process-wide thread reads inotify and posts for the watched
 * libraries. That thread and a library meet only in Shared, whose mutex lets the destructor wait
 * for a post in flight.
 */
#include "platform/PhotoLibrary.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/AppHome.h"
#include "platform/DeviceProfile.h"
#include "platform/GraphicsContext.h"
#include "platform/PlatformException.h"
#include "platform/PngCodec.h"

namespace oxplatform {

// What the watch thread reaches of a library: where to post, under which
// sender. A library being destroyed waits for a post in flight on the watch
// thread (unless it is destroyed by that post's own observers).
struct PhotoLibrary::Shared {
  NotificationCenter* center = nullptr;
  // The library's address, used only to match observers with their sender; the watch thread never
  // follows it.
  const void* sender = nullptr;

  std::mutex mutex;
  std::condition_variable idle;
  // Set once, by the destructor; from then on the watch thread starts no post for this library.
  bool closed = false;
  int posting = 0;
  // Has a meaning only while posting is above 0.
  std::thread::id postingThread;
  // The observers added through ObserveChanges and not yet removed. The folder watch is given up
  // when the last one goes.
  std::set<NotificationCenter::ObserverToken> tokens;
  // The watcher's id for this library, 0 while there is no watch; the watcher hands out ids from
  // 1.
  std::uint64_t watch = 0;
  std::uint64_t emptyWrites = 0;
};

namespace {

// The largest picture file read.
constexpr std::uintmax_t kMaxPictureBytes = 256ull * 1024 * 1024;

// The process's one watch thread over one inotify descriptor. Made on first
// use and kept for the life of the process (its thread blocks in read).
class Watcher {
 public:
  static Watcher& Instance() {
    static Watcher* const watcher = new Watcher();
    return *watcher;
  }

  // 0 with `error` when the folder cannot be watched.
  std::uint64_t Add(const std::filesystem::path& directory, std::weak_ptr<PhotoLibrary::Shared> target,
                    std::string& error) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
      fd_ = inotify_init1(IN_CLOEXEC);
      if (fd_ < 0) {
        error = std::strerror(errno);
        return 0;
      }
    }
    // A file is announced when its writer closes it or when it is moved in, so a picture still
    // being written raises no event. IN_ONLYDIR makes the call fail for a path that is no folder.
    const int wd = inotify_add_watch(fd_, directory.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
    if (wd < 0) {
      error = std::strerror(errno);
      return 0;
    }
    // Started only after the descriptor exists and the first watch has succeeded, and once for the
    // process.
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    // inotify returns the same descriptor for the same folder, so two libraries on one folder
    // share it and the count is 2.
    ++watchers_[wd];
    const std::uint64_t id = next_++;
    entries_[id] = Entry{wd, std::move(target)};
    return id;
  }

  // An unknown id is ignored. The kernel's watch goes only with the last entry that uses it, since
  // removing it earlier would silence the other libraries on that folder.
  void Remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    const int wd = found->second.wd;
    entries_.erase(found);
    if (--watchers_[wd] == 0) {
      watchers_.erase(wd);
      inotify_rm_watch(fd_, wd);
    }
  }

 private:
  struct Entry {
    int wd;
    std::weak_ptr<PhotoLibrary::Shared> target;
  };

  void Run() {
    int fd = -1;
    {
      std::lock_guard lock(mutex_);
      fd = fd_;
    }
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      // A set, so many events for one folder in one read lead to a single post for each library
      // watching it.
      std::set<int> changed;
      bool overflow = false;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        inotify_event event;
        std::memcpy(&event, buffer.data() + at, sizeof event);
        // An overflow event names no folder, and the lost events could have been for any of them,
        // so every library is told.
        if (event.mask & IN_Q_OVERFLOW) overflow = true;
        if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) changed.insert(event.wd);
        // The name follows the fixed part and len includes its padding: a 16-byte header with a
        // len of 16 advances by 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      }
      // The targets are copied so that mutex_ is free during the posts; an observer may add or
      // remove a watch, which locks it on this same thread.
      std::vector<std::weak_ptr<PhotoLibrary::Shared>> targets;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) {
          if (overflow || changed.count(entry.wd)) targets.push_back(entry.target);
        }
      }
      for (const auto& weak : targets) Post(weak.lock());
    }
  }

  // The caller's strong reference keeps the shared part alive even when an observer destroys the
  // library during the post.
  static void Post(const std::shared_ptr<PhotoLibrary::Shared>& target) {
    if (!target) return;
    {
      std::lock_guard lock(target->mutex);
      if (target->closed) return;
      // Counted under the lock that checked closed, so a destructor either closes first and no
      // post starts, or sees the count and waits.
      ++target->posting;
      target->postingThread = std::this_thread::get_id();
    }
    // Posted without the lock, because an observer may call library methods that take the same
    // mutex.
    target->center->PostNotification(PhotoLibrary::kChangedNotification, target->sender);
    {
      std::lock_guard lock(target->mutex);
      --target->posting;
    }
    target->idle.notify_all();
  }

  std::mutex mutex_;
  int fd_ = -1;
  bool started_ = false;
  std::map<std::uint64_t, Entry> entries_;
  // The number of entries for each watch descriptor.
  std::map<int, int> watchers_;
  std::uint64_t next_ = 1;
};

// PNG stores its numbers with the highest byte first: 00 00 01 00 is 256. Each byte is widened
// before the shift so that a high bit cannot land in a signed int's sign.
std::uint32_t BigEndian32(const unsigned char* at) {
  return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) |
         std::uint32_t(at[3]);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, which puts the leap day at the end. For 1970-01-01 the year
  // becomes 1969, era 4, yoe 369 and doy 306, so doe is 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years, so yoe stays within 0 to
  // 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Gives microseconds since 1970 in UTC, or nothing unless the whole text matches.
// "1970-01-01T01:00:00.5+01:00" is 3600 seconds less an offset of 60 minutes, plus half a second:
// 500000. A time without a zone counts as UTC.
std::optional<std::int64_t> ParseIso8601(const std::string& text) {
  std::size_t at = 0;
  // Both helpers advance only on a full match, so a failed try for an optional part leaves the
  // position where it was.
  const auto digits = [&](std::size_t count, std::int64_t& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    at += count;
    return true;
  };
  const auto literal = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(4, year) || !literal('-') || !digits(2, month) || !literal('-') || !digits(2, day)) return std::nullopt;
  if (!literal('T') || !digits(2, hour) || !literal(':') || !digits(2, minute) || !literal(':') ||
      !digits(2, second)) {
    return std::nullopt;
  }
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return std::nullopt;
  // The month was checked on the line before, so the index stays within the table.
  if (day > kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::int64_t micros = 0;
  if (literal('.')) {
    std::size_t count = 0;
    std::int64_t scale = 100000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // The first digit is worth 100000 microseconds, so ".25" gives 200000 + 50000. Digits seven
      // to nine are accepted but cut off, not rounded; a tenth makes the text invalid.
      if (count < 6) micros += (text[at] - '0') * scale;
      scale /= 10;
      ++count;
      ++at;
    }
    if (count == 0 || count > 9) return std::nullopt;
  }
  std::int64_t offsetMinutes = 0;
  if (literal('Z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const bool negative = text[at] == '-';
    ++at;
    std::int64_t oh = 0, om = 0;
    if (!digits(2, oh) || !literal(':') || !digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offsetMinutes = (negative ? -1 : 1) * (oh * 60 + om);
  }
  // Anything left after the zone makes the text invalid.
  if (at != text.size()) return std::nullopt;
  const std::int64_t seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  return seconds * 1'000'000 + micros;
}

// The index passed on is the position in the stored order in both directions: three assets in
// reverse come as 2, 1, 0. Setting stop in the block ends the loop before the next asset.
void AssetsGroup::enumerateAssetsWithOptions(std::uint32_t options, const AssetBlock& block) const {
  bool stop = false;
  const bool reverse = (options & PhotoLibrary::kEnumerationReverse) != 0;
  for (std::size_t i = 0; i < assets_.size() && !stop; ++i) {
    const std::size_t index = reverse ? assets_.size() - 1 - i : i;
    block(assets_[index], index, stop);
  }
}

// Returns the bytes read, fewer than asked at the end of the file and without an error then. When
// a read fails midway, error is set and the count still tells how many bytes of the buffer are
// filled.
std::size_t AssetRepresentation::getBytes(std::uint8_t* buffer, std::uint64_t offset, std::size_t length,
                                         std::error_code& error) const {
  error.clear();
  if (length == 0) return 0;
  // O_NOFOLLOW refuses a picture that was replaced by a link after the asset was made.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return 0;
  }
  std::size_t got = 0;
  while (got < length) {
    // A read may deliver less than asked, so each turn continues at offset + got until the length
    // is reached.
    const ssize_t n = ::pread(fd, buffer + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::error_code(errno, std::generic_category());
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got;
}

ImageRef Asset::fullResolutionImage() const {
  if (!library_) return nullptr;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path_, ec);
  if (ec) {
    library_->Unreadable(name_, ec.message());
    return nullptr;
  }
  // Checked before the file is loaded, since the whole of it goes into memory.
  if (size > kMaxPictureBytes) {
    library_->Unreadable(name_, "the file has " + std::to_string(size) + " bytes");
    return nullptr;
  }
  std::ifstream in(path_, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    library_->Unreadable(name_, "the file does not read");
    return nullptr;
  }
  PngCodec::Pixels pixels;
  std::string error;
  // The side limit is applied again here because the file may have changed since ReadAsset looked
  // at its header.
  if (!PngCodec::Decode(bytes.data(), bytes.size(), library_->maxPixelSide_, pixels, error)) {
    library_->Unreadable(name_, error);
    return nullptr;
  }
  return Image::imageWithPixels(pixels.width, pixels.height, std::move(pixels.rgba),
                                pixels.hasAlpha ? BitmapInfo::kAlphaLast : BitmapInfo::kAlphaNone, 1, name_);
}

std::shared_ptr<PhotoLibrary> PhotoLibrary::Create() { return Create(Options()); }

// A library must be owned by a shared_ptr: ReadAsset takes shared_from_this for each asset, so an
// asset keeps its library alive.
std::shared_ptr<PhotoLibrary> PhotoLibrary::Create(Options options) {
  std::shared_ptr<PhotoLibrary> library(new PhotoLibrary(std::move(options)));
  library->shared_->sender = library.get();
  return library;
}

PhotoLibrary::PhotoLibrary(Options options)
    : directory_(options.directory.empty() ? DefaultDirectory() : std::move(options.directory)),
      center_(options.center ? options.center : &NotificationCenter::DefaultCenter()),
      clock_(options.clock ? std::move(options.clock) : GetClock()),
      log_(std::move(options.log)),
      maxPixelSide_(options.maxPixelSide),
      watch_(options.watch),
      shared_(std::make_shared<Shared>()) {
  shared_->center = center_;
  std::error_code ec;
  // A failure is not reported here; it shows when ReadGroup or the folder watch meets the missing
  // folder and logs it.
  std::filesystem::create_directories(directory_, ec);
}

// Closes the shared part, waits for a post in flight, then removes the watch and the observers
// still registered. The ids are taken out under the lock but used after it, as those removals take
// locks of their own.
PhotoLibrary::~PhotoLibrary() {
  std::set<NotificationCenter::ObserverToken> tokens;
  std::uint64_t watch = 0;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->closed = true;
    tokens.swap(shared_->tokens);
    watch = std::exchange(shared_->watch, 0);
    // A post in flight on another thread ends before the centre may go.
    shared_->idle.wait(lock, [this] {
      // When an observer's block destroys the library on the watch thread, the post cannot end
      // before this destructor returns, so waiting for it would never finish.
      return shared_->posting == 0 || shared_->postingThread == std::this_thread::get_id();
    });
  }
  if (watch) Watcher::Instance().Remove(watch);
  for (const auto token : tokens) center_->RemoveObserver(token);
}

std::filesystem::path PhotoLibrary::DefaultDirectory() {
  std::filesystem::path directory = AppHome::Library() / "Photos";
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  return directory;
}

void PhotoLibrary::Log(int level, const std::string& text) const {
  if (log_) {
    log_(level, text);
  } else {
    ReportPlatformWarning(text);
  }
}

void PhotoLibrary::Unreadable(const std::string& name, const std::string& why) const {
  Log(300, "PhotoLibrary: asset " + name + " unreadable: " + why);
}

// A write with an image ends in kErrorNotSupported and stores nothing; one without an image is
// counted and succeeds. The completion runs on the calling thread before the return, with the lock
// already released.
void PhotoLibrary::writeImageToSavedPhotosAlbum(const ImageRef& image, const Json::Value&,
                                                const WriteCompletion& completion) {
  long error = 0;
  if (image) {
    error = kErrorNotSupported;
  } else {
    std::lock_guard lock(shared_->mutex);
    ++shared_->emptyWrites;
  }
  if (completion) completion(std::string(), error);
}

std::uint64_t PhotoLibrary::emptyWritesRequested() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->emptyWrites;
}

// Gives an asset only when the picture's header and, if there is one, its sidecar are valid;
// otherwise the reason is logged and the file is left out.
std::optional<Asset> PhotoLibrary::ReadAsset(const std::filesystem::path& path, const std::string& album) const {
  const std::string name = path.filename().string();
  // The signature (8 bytes), then the first chunk: length (4), type (4), the 13 bytes of IHDR and
  // its checksum (4), 33 in all. Width and height therefore start at 16 and 20.
  std::array<unsigned char, 33> head{};
  {
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) {
      Unreadable(name, "no PNG header");
      return std::nullopt;
    }
  }
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::memcmp(head.data(), kSignature, 8) != 0 || BigEndian32(&head[8]) != 13 ||
      std::memcmp(&head[12], "IHDR", 4) != 0) {
    Unreadable(name, "no PNG header");
    return std::nullopt;
  }
  const std::uint32_t width = BigEndian32(&head[16]);
  const std::uint32_t height = BigEndian32(&head[20]);
  if (width == 0 || height == 0 || width > maxPixelSide_ || height > maxPixelSide_) {
    Unreadable(name, "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels (at most " + std::to_string(maxPixelSide_) + " a side)");
    return std::nullopt;
  }

  Asset asset;
  asset.library_ = shared_from_this();
  asset.path_ = path;
  asset.name_ = name;
  {
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    AssetRepresentation& representation = asset.representation_;
    representation.path_ = path;
    representation.filename_ = name;
    // The part after the prefix is "name.png" or "album/name.png", the form that assetForURL takes
    // apart again.
    representation.url_ = AssetRepresentation::kURLPrefix + (album.empty() ? name : album + "/" + name);
    // A size that cannot be read becomes 0 and does not cost the asset.
    representation.size_ = sizeError ? 0 : size;
  }
  asset.metadata_["PixelWidth"] = Json::UInt(width);
  asset.metadata_["PixelHeight"] = Json::UInt(height);

  // The sidecar of "a.png" is "a.json". It may be absent, but one that is present and faulty
  // rejects the picture, so no asset appears with part of its description missing.
  std::filesystem::path sidecar = path;
  sidecar.replace_extension(".json");
  std::error_code ec;
  if (std::filesystem::exists(sidecar, ec)) {
    const std::uintmax_t size = std::filesystem::file_size(sidecar, ec);
    if (ec || size > kMaxSidecarBytes) {
      Unreadable(name, ec ? "the sidecar does not read: " + ec.message()
                          : "the sidecar has " + std::to_string(size) + " bytes");
      return std::nullopt;
    }
    std::ifstream in(sidecar, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    Json::Value root;
    std::string errors;
    std::istringstream stream(text);
    if (!Json::parseFromStream(builder, stream, &root, &errors) || !root.isObject()) {
      Unreadable(name, "the sidecar is no JSON object");
      return std::nullopt;
    }
    if (root.isMember("date")) {
      const Json::Value& date = root["date"];
      // A date that is not a string is treated like one that does not parse.
      asset.date_ = date.isString() ? ParseIso8601(date.asString()) : std::nullopt;
      if (!asset.date_) {
        Unreadable(name, "the sidecar's date is no ISO 8601 time");
        return std::nullopt;
      }
    }
    if (root.isMember("exif")) {
      if (!root["exif"].isObject()) {
        Unreadable(name, "the sidecar's exif is no object");
        return std::nullopt;
      }
      asset.metadata_[kExifDictionaryKey] = root["exif"];
    }
  }
  // Without a sidecar date the file's modification time serves, cut to microseconds. A returned
  // asset therefore has a date, which the sort in ReadGroup uses.
  if (!asset.date_) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      Unreadable(name, std::strerror(errno));
      return std::nullopt;
    }
    asset.date_ = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000 + status.st_mtim.tv_nsec / 1000;
  }
  return asset;
}

// When access is refused, the failure block, if given, runs on the calling thread before this
// returns false, and the callers then do nothing more.
bool PhotoLibrary::Authorised(const FailureBlock& failure) const {
  switch (GetDeviceProfile().photoLibraryAccess) {
    case PhotoLibraryAccess::Denied:
      if (failure) failure(Error{kErrorAccessDenied});
      return false;
    case PhotoLibraryAccess::Restricted:
      if (failure) failure(Error{kErrorAccessRestricted});
      return false;
    case PhotoLibraryAccess::Authorized:
      break;
  }
  return true;
}

namespace {

bool IsPngFileName(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // Lower-cased, so "A.PNG" counts too. The parameter is unsigned char because tolower is
  // undefined for negative values other than EOF.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".png";
}

// A regular file itself (a link is none: nothing outside the folder is read).
bool IsPlainFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

// The link itself is examined, so a linked folder is no album; a path that cannot be examined is
// none either.
bool IsPlainFolder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory;
}

}  // namespace

std::shared_ptr<AssetsGroup> PhotoLibrary::ReadGroup(const std::filesystem::path& folder, std::string name,
                                                     const std::string& album) const {
  auto group = std::make_shared<AssetsGroup>();
  group->name_ = std::move(name);
  std::error_code ec;
  // Errors go into ec instead of being thrown. One in the middle ends the loop, is logged below,
  // and the assets read so far are kept.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsPngFileName(it->path()) || !IsPlainFile(it->path())) continue;
    if (std::optional<Asset> asset = ReadAsset(it->path(), album)) group->assets_.push_back(std::move(*asset));
  }
  if (ec) Log(300, "PhotoLibrary: the folder " + folder.string() + " does not read: " + ec.message());
  // A folder lists its files in no fixed order; sorting by date and then by name gives files of
  // equal date the same order at every read.
  std::sort(group->assets_.begin(), group->assets_.end(), [](const Asset& a, const Asset& b) {
    return a.date_ != b.date_ ? a.date_ < b.date_ : a.name_ < b.name_;
  });
  return group;
}

// Passes the saved photos first, then the albums by name, and at the end a null group. Each group
// is read just before its block call, so stopping early spares reading the rest.
void PhotoLibrary::enumerateGroupsWithTypes(std::uint32_t types, const GroupBlock& block,
                                            const FailureBlock& failure) const {
  if (!Authorised(failure) || !block) return;
  bool stop = false;
  if (types & kGroupSavedPhotos) block(ReadGroup(directory_, kSavedPhotosName, std::string()), stop);
  if ((types & kGroupAlbum) && !stop) {
    // The names are gathered first, so they can be sorted and the folder is no longer being walked
    // while the block runs.
    std::vector<std::string> albums;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
      if (IsPlainFolder(it->path())) albums.push_back(it->path().filename().string());
    }
    std::sort(albums.begin(), albums.end());
    for (const std::string& album : albums) {
      if (stop) break;
      block(ReadGroup(directory_ / album, album, album), stop);
    }
  }
  // The closing null comes even after the block asked to stop, and what it sets this time has no
  // effect.
  stop = false;
  block(nullptr, stop);
}

// The result block gets null for a URL that names no usable picture; the failure block is only for
// refused access.
void PhotoLibrary::assetForURL(const std::string& url, const AssetResultBlock& result,
                               const FailureBlock& failure) const {
  if (!Authorised(failure) || !result) return;
  const std::string prefix = AssetRepresentation::kURLPrefix;
  std::shared_ptr<Asset> found;
  if (url.compare(0, prefix.size(), prefix) == 0) {
    const std::string relative = url.substr(prefix.size());
    // One name, or an album's name and one name; none of them empty, "." or "..".
    const std::size_t slash = relative.find('/');
    const std::string first = relative.substr(0, slash);
    // "Trip/a.png" splits into "Trip" and "a.png". "a/b/c.png" leaves "b/c.png" as the second
    // name, which isName refuses for its slash.
    const std::string second = slash == std::string::npos ? std::string() : relative.substr(slash + 1);
    const auto isName = [](const std::string& name) {
      return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
             name.find('\0') == std::string::npos;
    };
    const bool shaped = slash == std::string::npos ? isName(first) : isName(first) && isName(second);
    const std::filesystem::path path = directory_ / relative;
    // The shape is tested first, so the file system is asked only about names that stay inside the
    // folder. IsPlainFile looks at the last part of the path alone, hence the separate check that
    // the album is not a link.
    if (shaped && IsPngFileName(path) && IsPlainFile(path) &&
        (slash == std::string::npos || IsPlainFolder(directory_ / first))) {
      if (std::optional<Asset> asset = ReadAsset(path, slash == std::string::npos ? std::string() : first)) found = std::make_shared<Asset>(std::move(*asset));
    }
  }
  result(found);
}

NotificationCenter::ObserverToken PhotoLibrary::ObserveChanges(NotificationCenter::Block block) {
  // Registered before the watch starts, so the first event already finds this observer.
  const NotificationCenter::ObserverToken token = center_->AddObserver(kChangedNotification, this, std::move(block));
  bool first = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->tokens.insert(token);
    // True whenever no watch is held, so after a failed attempt the next observer tries again.
    first = shared_->watch == 0;
  }
  if (!first || !watch_) return token;
  std::string error;
  const std::uint64_t watch = Watcher::Instance().Add(directory_, shared_, error);
  if (watch == 0) {
    Log(300, "PhotoLibrary: the folder " + directory_.string() + " cannot be watched: " + error);
    return token;
  }
  bool extra = false;
  {
    std::lock_guard lock(shared_->mutex);
    // The lock was free during Add: another thread may have set a watch, or the last observer may
    // have gone. In either case the new watch is surplus and is removed below.
    if (shared_->watch == 0 && !shared_->tokens.empty()) {
      shared_->watch = watch;
    } else {
      extra = true;
    }
  }
  if (extra) Watcher::Instance().Remove(watch);
  return token;
}

std::size_t PhotoLibrary::changeObserverCount() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tokens.size();
}

// A token that is unknown or already removed ends here. The last removal takes the watch id under
// the lock, so only one thread gives it back.
void PhotoLibrary::RemoveChangeObserver(NotificationCenter::ObserverToken token) {
  std::uint64_t watch = 0;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->tokens.erase(token) == 0) return;
    if (shared_->tokens.empty()) watch = std::exchange(shared_->watch, 0);
  }
  // Called without the lock, because it can wait for a running block of this observer, and that
  // block may itself need the mutex.
  center_->RemoveObserver(token);
  if (watch) Watcher::Instance().Remove(watch);
}

}  // namespace oxplatform
