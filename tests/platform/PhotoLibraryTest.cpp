/*
 * Checks a photo library that presents a folder of PNG files, with optional JSON sidecars, as
 * groups of assets. Most tests place files in the folder, enumerate, and compare names, dates,
 * pixels or URLs with what was placed. Trouble shows in two ways: an unreadable asset leaves a
 * line in the log that the fixture collects, while refused access reaches the caller's failure
 * block. The watch test builds its own library and waits for a notification from another thread.
 * The device profile is global state, so the fixture resets it after each test.
 */
#include "platform/PhotoLibrary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/AppHome.h"
#include "platform/DeviceProfile.h"
#include "platform/GraphicsContext.h"
#include "tests/support/TestPictures.h"

namespace oxtest::photo_library_test {
namespace {

using namespace oxplatform;

// Counted in microseconds, as are the offsets the tests add: kT0 + 1'000'000 is one second later.
constexpr std::int64_t kT0 = 1'700'000'000'000'000;  // 2023-11-14T22:13:20Z

// center_ is declared before library_ because the library is given a plain pointer to it. Members
// go in reverse order, so the centre outlives the library.
class PhotoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = AppHome::Library() / "Photos";
    PhotoLibrary::Options options;
    options.center = &center_;
    // The fixture's library does not watch its folder; files placed later are found because an
    // enumeration reads the folder when it is asked.
    options.watch = false;
    // Level and text are joined into one string, so a test can match a whole line such as "300
    // PhotoLibrary: asset ...".
    options.log = [this](int level, const std::string& text) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::to_string(level) + " " + text);
    };
    library_ = PhotoLibrary::Create(options);
  }
  void TearDown() override { ResetDeviceProfile(); }

  // Returns a copy made under the lock, so a test can walk the lines while the log may still grow.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The assets newest first.
  std::vector<Asset> Assets() {
    std::vector<Asset> assets;
    // The blocks have run by the time this call returns, so the local vector can be captured by
    // reference and is complete below. A group lists its oldest asset first, which is why the
    // reverse option gives the newest first. The call without a group marks the end and is
    // skipped.
    library_->enumerateGroupsWithTypes(
        PhotoLibrary::kGroupSavedPhotos,
        [&](const std::shared_ptr<AssetsGroup>& group, bool&) {
          if (!group) return;
          group->enumerateAssetsWithOptions(PhotoLibrary::kEnumerationReverse,
                                            [&](const Asset& asset, std::size_t, bool&) { assets.push_back(asset); });
        },
        [](const PhotoLibrary::Error& error) { ADD_FAILURE() << "enumeration failed: " << error.code; });
    return assets;
  }

  NotificationCenter center_;
  std::filesystem::path folder_;
  std::shared_ptr<PhotoLibrary> library_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(PhotoLibraryTest, TheFolderIsOneGroupOfSavedPhotosNewestFirst) {
  // The dates are picked so that newest first (shot, camera, plain) matches neither the names in
  // order nor the names reversed.
  PlacePicture(folder_, "camera", TwoColourPng(4, 2), Sidecar(kT0 + 1'000'000, R"({"FNumber": 2.2})"));
  PlacePicture(folder_, "plain", TwoColourPng(6, 3), std::nullopt);
  PlacePicture(folder_, "shot", TwoColourPng(8, 5), Sidecar(kT0 + 2'500'000));
  WriteFileBytes(folder_ / "notes.txt", "not a picture");
  // Without a sidecar the file's modification time is the date.
  const timespec times[2] = {{kT0 / 1'000'000, 0}, {kT0 / 1'000'000, 0}};
  // The time is given in whole seconds, 1'700'000'000, with no nanoseconds, so the date read back
  // is exactly kT0. The second entry is the modification time, the first the access time.
  ASSERT_EQ(utimensat(AT_FDCWD, (folder_ / "plain.png").c_str(), times, 0), 0);

  const std::vector<Asset> assets = Assets();
  ASSERT_EQ(assets.size(), 3u);
  EXPECT_EQ(assets[0].name(), "shot.png");
  EXPECT_EQ(assets[1].name(), "camera.png");
  EXPECT_EQ(assets[2].name(), "plain.png");
  EXPECT_EQ(assets[0].date(), kT0 + 2'500'000);
  EXPECT_EQ(assets[1].date(), kT0 + 1'000'000);
  EXPECT_EQ(assets[2].date(), kT0);
  EXPECT_EQ(assets[0].metadata()["PixelWidth"].asInt(), 8);
  EXPECT_EQ(assets[0].metadata()["PixelHeight"].asInt(), 5);
  // The sidecar of "shot" names no exif, so the key is absent rather than present and empty.
  EXPECT_FALSE(assets[0].metadata().isMember(PhotoLibrary::kExifDictionaryKey));
  EXPECT_EQ(assets[1].metadata()[PhotoLibrary::kExifDictionaryKey]["FNumber"].asDouble(), 2.2);
  // notes.txt is passed over silently: only files that claim to be pictures are worth a line.
  EXPECT_TRUE(Lines().empty());
}

TEST_F(PhotoLibraryTest, UnreadableAssetsAreLeftOutWithALine) {
  struct Case {
    const char* name;
    std::string png;
    std::optional<std::string> sidecar;
    const char* why;
  };
  const std::vector<std::uint8_t> good = TwoColourPng(2, 2);
  std::vector<std::uint8_t> wide = good;
  // The width is the big-endian number at bytes 16 to 19, behind the 8-byte signature and the
  // length and type of the first chunk: 0x2329 is 9001. The height behind it stays 2.
  wide[16] = 0, wide[17] = 0, wide[18] = 0x23, wide[19] = 0x29;  // 9001 pixels wide
  // The first three cases fail on the picture, the other three on the sidecar of a good picture.
  // "short" ends after 20 bytes, just behind the width, so the height is missing.
  const std::vector<Case> cases = {
      {"text", "hello, no picture here at all, nothing like a PNG", std::nullopt, "no PNG header"},
      {"short", std::string(good.begin(), good.begin() + 20), std::nullopt, "no PNG header"},
      {"wide", std::string(wide.begin(), wide.end()), std::nullopt, "the picture is 9001 x 2 pixels"},
      {"badjson", std::string(good.begin(), good.end()), std::string("{\"date\": "), "the sidecar is no JSON object"},
      {"baddate", std::string(good.begin(), good.end()), std::string(R"({"date": "yesterday"})"),
       "the sidecar's date is no ISO 8601 time"},
      {"badexif", std::string(good.begin(), good.end()), std::string(R"({"exif": 3})"),
       "the sidecar's exif is no object"},
  };
  for (const Case& c : cases) {
    PlacePicture(folder_, c.name, std::vector<std::uint8_t>(c.png.begin(), c.png.end()), c.sidecar);
  }
  PlacePicture(folder_, "good", good, Sidecar(kT0));

  const std::vector<Asset> assets = Assets();
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].name(), "good.png");
  const std::vector<std::string> lines = Lines();
  for (const Case& c : cases) {
    const std::string prefix = std::string("300 PhotoLibrary: asset ") + c.name + ".png unreadable: " + c.why;
    bool found = false;
    // Only the start of a line is compared, since details may follow the reason.
    for (const std::string& line : lines) found = found || line.rfind(prefix, 0) == 0;
    EXPECT_TRUE(found) << prefix;
  }
  // One line for each bad asset and none for the good one.
  EXPECT_EQ(lines.size(), cases.size());
}

// Every PNG comes out as 8-bit RGBA rows: palette and grey expanded, 16-bit
// samples cut to their high byte, interlaced pictures put together.
TEST_F(PhotoLibraryTest, EveryPictureDecodesToEightBitRgba) {
  struct Case {
    const char* name;
    TestPngSpec spec;
    std::uint32_t alphaInfo;
    // The pixel at (x, y), as the decoder must give it.
    std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)> expected;
  };
  // The low bytes matter: at x = 0 red is 0x00FF, which gives 0 by its high byte but would give 1
  // if it were rounded. Green wraps in the last row (8 * 0x2222 is 0x11110, kept as 0x1110); the
  // expected pixels come from the same function and wrap alike.
  const auto rgb16 = [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint16_t, 4> {
    return {static_cast<std::uint16_t>(x * 0x1111 + 0x00FF), static_cast<std::uint16_t>(y * 0x2222),
            static_cast<std::uint16_t>(0xFFFF - x * 0x0101), 0xFFFF};
  };
  // Alpha varies from pixel to pixel and is 0 at (0, 0), where blue must still come out as 77:
  // colours are not multiplied by alpha.
  const auto rgba8 = [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint16_t, 4> {
    return {static_cast<std::uint16_t>(x * 20), static_cast<std::uint16_t>(y * 30), 77,
            static_cast<std::uint16_t>(x * 10 + y)};
  };
  // A spec starts with width, height, PNG colour type and bit depth. Pictures without an alpha
  // channel report kAlphaNone and still carry 255 as their fourth byte. The interlaced picture, 11
  // by 9, is no multiple of the 8 by 8 interlacing pattern, so passes with incomplete blocks are
  // covered too.
  const std::vector<Case> cases = {
      {"16-bit RGB, interlaced", {11, 9, 2, 16, true, {}}, BitmapInfo::kAlphaNone,
       [&](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
         const auto s = rgb16(x, y);
         return {static_cast<std::uint8_t>(s[0] >> 8), static_cast<std::uint8_t>(s[1] >> 8),
                 static_cast<std::uint8_t>(s[2] >> 8), 255};
       }},
      {"8-bit RGBA", {5, 4, 6, 8, false, {}}, BitmapInfo::kAlphaLast,
       [&](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
         const auto s = rgba8(x, y);
         return {static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]), 77,
                 static_cast<std::uint8_t>(s[3])};
       }},
      {"8-bit grey", {3, 3, 0, 8, false, {}}, BitmapInfo::kAlphaNone,
       [&](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
         const auto g = static_cast<std::uint8_t>(x * 20);
         return {g, g, g, 255};
       }},
      {"palette", {4, 2, 3, 8, false, {{10, 20, 30}, {40, 50, 60}}}, BitmapInfo::kAlphaNone,
       [&](std::uint32_t x, std::uint32_t) -> std::array<std::uint8_t, 4> {
         return x % 2 ? std::array<std::uint8_t, 4>{40, 50, 60, 255} : std::array<std::uint8_t, 4>{10, 20, 30, 255};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the values mean depends on the colour type: for a palette picture (3) the first is the
    // index of the colour, for grey (0) it is the level, otherwise they are the channels in order.
    const TestPngSample sample = [&](std::uint32_t x, std::uint32_t y) -> std::array<std::uint16_t, 4> {
      if (c.spec.colorType == 3) return {static_cast<std::uint16_t>(x % 2), 0, 0, 0};
      if (c.spec.colorType == 0) return {static_cast<std::uint16_t>(x * 20), 0, 0, 0};
      return c.spec.bitDepth == 16 ? rgb16(x, y) : rgba8(x, y);
    };
    // Clears away the picture of the previous case, since exactly one asset is expected. The
    // folder itself goes with it and has to be made again.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    PlacePicture(folder_, "picture", MakeTestPng(c.spec, sample), Sidecar(kT0));
    const std::vector<Asset> assets = Assets();
    ASSERT_EQ(assets.size(), 1u);
    const ImageRef image = assets[0].fullResolutionImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelWidth(), c.spec.width);
    EXPECT_EQ(image->pixelHeight(), c.spec.height);
    EXPECT_EQ(image->bitsPerComponent(), 8u);
    EXPECT_EQ(image->alphaInfo(), c.alphaInfo);
    for (std::uint32_t y = 0; y < c.spec.height; ++y) {
      for (std::uint32_t x = 0; x < c.spec.width; ++x) {
        // Rows follow each other without padding, four bytes to a pixel: in the picture 5 wide,
        // pixel (2, 1) starts at (1 * 5 + 2) * 4 = 28.
        const std::uint8_t* at = image->pixels().data() + (y * c.spec.width + x) * 4;
        ASSERT_EQ((std::array<std::uint8_t, 4>{at[0], at[1], at[2], at[3]}), c.expected(x, y)) << x << ", " << y;
      }
    }
  }
}

// A picture whose data end early (a copy still being written) reads its
// header but does not decode: unreadable, logged, no image.
TEST_F(PhotoLibraryTest, APictureCutShortDoesNotDecode) {
  const std::vector<std::uint8_t> whole = TwoColourPng(64, 64);
  // The last 12 bytes of a PNG are its end chunk, so dropping 30 also cuts into the chunk before
  // it, while the header with the size stays whole.
  PlacePicture(folder_, "cut", std::vector<std::uint8_t>(whole.begin(), whole.end() - 30), Sidecar(kT0));
  const std::vector<Asset> assets = Assets();
  // Enumerating does not decode, so the asset is still listed; the failure shows when the full
  // image is asked for.
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].fullResolutionImage(), nullptr);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].rfind("300 PhotoLibrary: asset cut.png unreadable: ", 0), 0u) << Lines()[0];
}

TEST_F(PhotoLibraryTest, AccessFollowsTheDeviceProfile) {
  // A code of 0 stands for access granted, where no failure is expected.
  const std::vector<std::pair<PhotoLibraryAccess, long>> cases = {
      {PhotoLibraryAccess::Denied, PhotoLibrary::kErrorAccessDenied},
      {PhotoLibraryAccess::Restricted, PhotoLibrary::kErrorAccessRestricted},
      {PhotoLibraryAccess::Authorized, 0},
  };
  for (const auto& [access, code] : cases) {
    DeviceProfile profile = GetDeviceProfile();
    profile.photoLibraryAccess = access;
    SetDeviceProfile(profile);
    std::vector<long> failures;
    // A group adds 1 and the end call 100, so one number shows both. Refused access must leave 0:
    // not even the end call is made.
    int groups = 0;
    library_->enumerateGroupsWithTypes(
        PhotoLibrary::kGroupSavedPhotos,
        [&](const std::shared_ptr<AssetsGroup>& group, bool&) { groups += group ? 1 : 100; },
        [&](const PhotoLibrary::Error& error) { failures.push_back(error.code); });
    // One group, then the end (a call without a group).
    EXPECT_EQ(groups, code == 0 ? 101 : 0);
    EXPECT_EQ(failures, code == 0 ? std::vector<long>{} : std::vector<long>{code});
  }
}

// Saving no picture is how an application has the user asked for access: it
// is counted; the stand-in keeps no pictures of the application.
TEST_F(PhotoLibraryTest, SavingNoPictureIsCountedAndAPictureIsRefused) {
  std::vector<long> errors;
  const auto completion = [&](const std::string& name, long error) {
    EXPECT_TRUE(name.empty());
    errors.push_back(error);
  };
  library_->writeImageToSavedPhotosAlbum(nullptr, Json::Value(), completion);
  // A real picture is refused with an error and does not raise the count of empty writes, which
  // stays at 1.
  library_->writeImageToSavedPhotosAlbum(Image::imageWithPixels(1, 1, {1, 2, 3, 255}, 0), Json::Value(), completion);
  EXPECT_EQ(errors, (std::vector<long>{0, PhotoLibrary::kErrorNotSupported}));
  EXPECT_EQ(library_->emptyWritesRequested(), 1u);
  EXPECT_TRUE(Assets().empty());
}

// A picture written into the folder, or moved in, wakes the watch thread,
// which tells the library's observers; the folder of a library that nobody
// observes any more is not watched.
TEST(PhotoLibraryWatchTest, APictureArrivingTellsTheObservers) {
  NotificationCenter center;
  PhotoLibrary::Options options;
  options.center = &center;
  const std::shared_ptr<PhotoLibrary> library = PhotoLibrary::Create(options);
  std::mutex mutex;
  std::condition_variable changed;
  int seen = 0;
  // The block may run on the watch thread, so it raises seen under the mutex and wakes the waiting
  // test.
  const auto token = library->ObserveChanges([&](const Notification& notification) {
    EXPECT_EQ(notification.object, library.get());
    std::lock_guard lock(mutex);
    ++seen;
    changed.notify_all();
  });
  EXPECT_EQ(library->changeObserverCount(), 1u);
  // Waits for at least count notifications, because one file may cause several. The 60 seconds are
  // only the limit for a failing run; the wait ends as soon as the count is reached.
  const auto waitFor = [&](int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen >= count; });
  };
  // These bytes are no PNG: the notification tells that the folder changed, not that a readable
  // picture arrived.
  WriteFileBytes(library->directory() / "written.png", "bytes");
  ASSERT_TRUE(waitFor(1));
  const int afterWrite = seen;
  PlacePicture(library->directory(), "moved", TwoColourPng(2, 2), std::nullopt);
  ASSERT_TRUE(waitFor(afterWrite + 1));
  // The block refers to the mutex and the condition variable, which are declared after the library
  // and so go before it. The observer is therefore removed while they still exist.
  library->RemoveChangeObserver(token);
  EXPECT_EQ(library->changeObserverCount(), 0u);
}

TEST(Iso8601Test, DatesReadAsMicrosecondsSince1970) {
  // A time without a zone is read as UTC, and an offset is taken off: 00:13:20+02:00 on the 15th
  // is 22:13:20 on the 14th. A fraction is scaled to microseconds, so .25 adds 250'000. The day is
  // checked against the calendar, with February 29 valid in 2024 but not in 2023. A dot without
  // digits, a trailing space or a one-digit offset hour makes the whole text invalid.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"2023-11-14T22:13:20Z", kT0},
      {"2023-11-14T22:13:20", kT0},
      {"2023-11-14T22:13:20.25Z", kT0 + 250'000},
      {"2023-11-15T00:13:20+02:00", kT0},
      {"2023-11-14T20:13:20.000001-02:00", kT0 + 1},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000'000},
      {"1970-01-01T00:00:00Z", 0},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2023-11-14 22:13:20Z", std::nullopt},
      {"2023-11-14T24:00:00Z", std::nullopt},
      {"2023-11-14T22:13:20.Z", std::nullopt},
      {"2023-11-14T22:13:20Z ", std::nullopt},
      {"2023-11-14T22:13:20+2:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseIso8601(text), expected) << text;
}

// Groups as an enumeration delivers them: "name: asset, asset", and "end"
// for the call without a group.
std::vector<std::string> Groups(PhotoLibrary& library, std::uint32_t types) {
  std::vector<std::string> groups;
  library.enumerateGroupsWithTypes(
      types,
      [&](const std::shared_ptr<AssetsGroup>& group, bool&) {
        if (!group) {
          groups.push_back("end");
          return;
        }
        std::string line = group->name() + ":";
        // Without options the assets come oldest first, the opposite of what Assets() returns.
        group->enumerateAssetsWithOptions(0, [&](const Asset& asset, std::size_t, bool&) {
          line += " " + asset.defaultRepresentation().url();
        });
        groups.push_back(line);
      },
      [](const PhotoLibrary::Error& error) { ADD_FAILURE() << "enumeration failed: " << error.code; });
  return groups;
}

TEST_F(PhotoLibraryTest, AlbumsAreSubFoldersAfterTheSavedPhotosByNameEachWithItsOwnPictures) {
  PlacePicture(folder_, "top", TwoColourPng(2, 2), Sidecar(kT0));
  std::filesystem::create_directories(folder_ / "Trip");
  std::filesystem::create_directories(folder_ / "Empty");
  std::filesystem::create_directories(folder_ / "Beach day" / "nested");
  // "b" is placed before "a" but dated later, so the expected order a, b does not come from the
  // order of writing.
  PlacePicture(folder_ / "Trip", "b", TwoColourPng(2, 2), Sidecar(kT0 + 2));
  PlacePicture(folder_ / "Trip", "a", TwoColourPng(3, 3), Sidecar(kT0 + 1));
  PlacePicture(folder_ / "Beach day", "sea", TwoColourPng(2, 2), Sidecar(kT0));
  // Deeper folders are no albums; a link to a picture is no picture.
  PlacePicture(folder_ / "Beach day" / "nested", "deep", TwoColourPng(2, 2), Sidecar(kT0));
  std::filesystem::create_symlink(folder_ / "top.png", folder_ / "Trip" / "link.png");
  WriteFileBytes(folder_ / "Trip" / "notes.txt", "text");

  // Albums come sorted by name although Trip was made first, and a folder without pictures is
  // still a group. The space in "Beach day" stands in the URL as it is.
  EXPECT_EQ(Groups(*library_, PhotoLibrary::kGroupAll),
            (std::vector<std::string>{"Saved Photos: assets-library://asset/top.png",
                                      "Beach day: assets-library://asset/Beach day/sea.png", "Empty:",
                                      "Trip: assets-library://asset/Trip/a.png assets-library://asset/Trip/b.png",
                                      "end"}));
  EXPECT_EQ(Groups(*library_, PhotoLibrary::kGroupSavedPhotos),
            (std::vector<std::string>{"Saved Photos: assets-library://asset/top.png", "end"}));
  // The three albums and the end call; the saved photos are left out.
  EXPECT_EQ(Groups(*library_, PhotoLibrary::kGroupAlbum).size(), 4u);

  // A stop ends the groups, not the end call.
  std::vector<std::string> stopped;
  // The first call already sets stop, so none of the three albums is delivered.
  library_->enumerateGroupsWithTypes(
      PhotoLibrary::kGroupAll,
      [&](const std::shared_ptr<AssetsGroup>& group, bool& stop) {
        stopped.push_back(group ? group->name() : "end");
        stop = true;
      },
      nullptr);
  EXPECT_EQ(stopped, (std::vector<std::string>{"Saved Photos", "end"}));
}

TEST_F(PhotoLibraryTest, ARepresentationIsTheFileReadInPiecesAndItsURLFindsTheAssetAgain) {
  std::filesystem::create_directories(folder_ / "Trip");
  std::vector<std::uint8_t> png = TwoColourPng(4, 4);
  PlacePicture(folder_ / "Trip", "IMG_1", png, std::nullopt);
  // The same file name as in Trip but a smaller picture, so a lookup that ignored the folder part
  // of the URL would show.
  PlacePicture(folder_, "IMG_1", TwoColourPng(2, 2), std::nullopt);

  std::shared_ptr<Asset> found;
  int calls = 0;
  library_->assetForURL(
      "assets-library://asset/Trip/IMG_1.png",
      [&](const std::shared_ptr<Asset>& asset) {
        ++calls;
        found = asset;
      },
      nullptr);
  ASSERT_EQ(calls, 1);
  ASSERT_TRUE(found);
  const AssetRepresentation& representation = found->defaultRepresentation();
  EXPECT_EQ(representation.filename(), "IMG_1.png");
  EXPECT_EQ(representation.url(), "assets-library://asset/Trip/IMG_1.png");
  EXPECT_EQ(representation.size(), png.size());
  // Ten bytes more than the file holds, so the second read asks for more than is left and must
  // return just the remainder.
  std::vector<std::uint8_t> bytes(png.size() + 10);
  std::error_code error;
  const std::size_t head = representation.getBytes(bytes.data(), 0, 5, error);
  EXPECT_EQ(head, 5u);
  const std::size_t rest = representation.getBytes(bytes.data() + 5, 5, bytes.size() - 5, error);
  EXPECT_FALSE(error);
  EXPECT_EQ(head + rest, png.size());
  bytes.resize(png.size());
  EXPECT_EQ(bytes, png);
  // Reading from the very end gives 0 bytes and no error, which is how a caller reading in pieces
  // knows that it is done.
  EXPECT_EQ(representation.getBytes(bytes.data(), png.size(), 4, error), 0u);
  EXPECT_FALSE(error);

  // Addresses of nothing the library holds find no asset, and no file
  // outside the folder is read.
  WriteFileBytes(AppHome::Library() / "outside.png", std::string(png.begin(), png.end()));
  std::filesystem::create_directories(folder_ / "Trip" / "deeper");
  PlacePicture(folder_ / "Trip" / "deeper", "deep", png, std::nullopt);
  // outside.png and deep.png do exist, so their null answers come from the form of the address and
  // not from a missing file. "//IMG_1.png" and "./IMG_1.png" are refused as well, though as paths
  // they would lead to a real picture. Finding nothing is an answer, given exactly once, and not a
  // failure.
  for (const std::string url :
       {"assets-library://asset/Trip/missing.png", "assets-library://asset/../outside.png",
        "assets-library://asset/Trip/../../outside.png", "assets-library://asset/Trip/deeper/deep.png",
        "assets-library://asset/", "assets-library://asset/Trip", "file:///etc/passwd", "",
        "assets-library://asset//IMG_1.png", "assets-library://asset/./IMG_1.png"}) {
    SCOPED_TRACE(url);
    int answers = 0;
    library_->assetForURL(
        url,
        [&](const std::shared_ptr<Asset>& asset) {
          ++answers;
          EXPECT_EQ(asset, nullptr);
        },
        [](const PhotoLibrary::Error&) { ADD_FAILURE() << "no failure expected"; });
    EXPECT_EQ(answers, 1);
  }
  library_->assetForURL("assets-library://asset/IMG_1.png",
                        [&](const std::shared_ptr<Asset>& asset) { found = asset; }, nullptr);
  ASSERT_TRUE(found);
  // found still held the Trip asset before this lookup, so it is the URL that proves the new
  // answer.
  EXPECT_EQ(found->defaultRepresentation().url(), "assets-library://asset/IMG_1.png");

  // Denied: the failure, no answer.
  DeviceProfile profile = GetDeviceProfile();
  // Changes one field of the current profile; the address is one that was found a moment ago, so
  // access alone makes the difference.
  profile.photoLibraryAccess = PhotoLibraryAccess::Denied;
  SetDeviceProfile(profile);
  std::vector<long> failures;
  library_->assetForURL(
      "assets-library://asset/IMG_1.png", [&](const std::shared_ptr<Asset>&) { ADD_FAILURE() << "answered"; },
      [&](const PhotoLibrary::Error& failure) { failures.push_back(failure.code); });
  EXPECT_EQ(failures, std::vector<long>{PhotoLibrary::kErrorAccessDenied});
}

}  // namespace
}  // namespace oxtest::photo_library_test
