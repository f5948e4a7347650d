// Any bytes as a picture of the photo library and its JSON sidecar, read by
// the library and searched by the screenshot loader (armed, on a screen of
// scale 2, at the start of 1970, so that every dated picture is new). Traps
// on an exception, when the loader delivers a PNG that libpng does not
// decode, or one whose size is not the header's pixels divided by the scale
// (truncated), or a size without a PNG for a picture that decodes.
//
// The same picture lies in the album "Trip" as well (without a sidecar): the
// loader still delivers at most once (the top folder's picture only). Traps
// when an enumeration of every group does not end with a call without a
// group, when the album's picture has another URL or size than its file, or
// its bytes read back differ; and when the sidecar's bytes taken as the path
// of an asset URL find an asset other than the two pictures (a path that
// leaves the folder).
//
// Input: one byte, the sidecar's length (0: no sidecar), the sidecar, then
// the picture's bytes. Pictures past 2048 pixels a side are unreadable here
// (the fuzzer's memory limit).
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/AppHome.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/NotificationCenter.h"
#include "platform/PhotoLibrary.h"
#include "platform/PngCodec.h"
#include "remotesupport/screen/CScreenshotAssetLibraryLoader.h"

namespace oxfuzz::photo_library_asset_fuzz {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMaxSide = 2048;

struct Fixture {
  Fixture() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    oxplatform::AppHome::SetRoot(base / ("ox-fuzz-photos-" + std::to_string(::getpid())));
    oxplatform::SetClock(std::make_shared<oxplatform::ManualClock>(1'000'000'000ULL, 0));
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.screen.scale = 2;
    oxplatform::SetDeviceProfile(profile);
    oxplatform::PhotoLibrary::Options options;
    options.center = &center;
    options.watch = false;
    options.maxPixelSide = kMaxSide;
    options.log = [](int, const std::string&) {};
    library = oxplatform::PhotoLibrary::Create(options);
    oxremotesupport::CScreenshotAssetLibraryLoader::Collaborators collaborators;
    collaborators.library = library;
    collaborators.systemLog = [](const std::wstring&) {};
    loader = oxremotesupport::CScreenshotAssetLibraryLoader::Create(collaborators);
  }

  oxplatform::NotificationCenter center;
  std::shared_ptr<oxplatform::PhotoLibrary> library;
  std::shared_ptr<oxremotesupport::CScreenshotAssetLibraryLoader> loader;
};

Fixture& TheFixture() {
  static Fixture* const fixture = new Fixture();
  return *fixture;
}

void WriteBytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::uint32_t BigEndian(const std::uint8_t* at) {
  return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

void CheckAlbum(Fixture& fixture, const std::uint8_t* picture, std::size_t pictureSize) {
  bool ended = false;
  std::size_t albumAssets = 0;
  fixture.library->enumerateGroupsWithTypes(
      oxplatform::PhotoLibrary::kGroupAll,
      [&](const std::shared_ptr<oxplatform::AssetsGroup>& group, bool&) {
        Check(!ended);
        if (!group) {
          ended = true;
          return;
        }
        if (group->name() != "Trip") return;
        group->enumerateAssetsWithOptions(0, [&](const oxplatform::Asset& asset, std::size_t, bool&) {
          ++albumAssets;
          const oxplatform::AssetRepresentation& representation = asset.defaultRepresentation();
          Check(representation.url() == "assets-library://asset/Trip/picture.png");
          Check(representation.filename() == "picture.png");
          Check(representation.size() == pictureSize);
          std::vector<std::uint8_t> bytes(pictureSize + 1);
          std::error_code error;
          const std::size_t got = representation.getBytes(bytes.data(), 0, bytes.size(), error);
          Check(!error && got == pictureSize && std::equal(bytes.begin(), bytes.begin() + got, picture));
        });
      },
      [](const oxplatform::PhotoLibrary::Error&) { Check(false); });
  Check(ended && albumAssets <= 1);
}

void CheckAssetURL(Fixture& fixture, const std::string& path) {
  const std::string url = "assets-library://asset/" + path;
  int answers = 0;
  fixture.library->assetForURL(
      url,
      [&](const std::shared_ptr<oxplatform::Asset>& asset) {
        ++answers;
        if (!asset) return;
        const std::string& found = asset->defaultRepresentation().url();
        Check(found == url);
        Check(found == "assets-library://asset/picture.png" || found == "assets-library://asset/Trip/picture.png");
      },
      [](const oxplatform::PhotoLibrary::Error&) { Check(false); });
  Check(answers == 1);
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::size_t sidecarLength = data[0];
  if (size < 1 + sidecarLength) return;
  const std::uint8_t* sidecar = data + 1;
  const std::uint8_t* picture = sidecar + sidecarLength;
  const std::size_t pictureSize = size - 1 - sidecarLength;

  Fixture& fixture = TheFixture();
  const fs::path folder = fixture.library->directory();
  std::error_code ignored;
  fs::remove(folder / "picture.json", ignored);
  if (sidecarLength) WriteBytes(folder / "picture.json", sidecar, sidecarLength);
  WriteBytes(folder / "picture.png", picture, pictureSize);
  fs::create_directories(folder / "Trip", ignored);
  WriteBytes(folder / "Trip" / "picture.png", picture, pictureSize);

  struct Delivery {
    std::vector<std::uint8_t> png;
    std::int32_t width = 0, height = 0;
    long error = 0;
  };
  std::optional<Delivery> delivered;
  fixture.loader->updateWithCallback([&](const oxhelper::ByteArrayTuple& image, std::int32_t width,
                                         std::int32_t height, long error) {
    Check(!delivered);
    Delivery delivery;
    if (image.first && image.second) delivery.png.assign(image.second.get(), image.second.get() + image.first);
    delivery.width = width;
    delivery.height = height;
    delivery.error = error;
    delivered = std::move(delivery);
  });
  fixture.loader->receivedAssetChanges(oxplatform::Notification{});
  fixture.loader->removeCallback();
  CheckAlbum(fixture, picture, pictureSize);
  CheckAssetURL(fixture, std::string(reinterpret_cast<const char*>(sidecar), sidecarLength));
  if (!delivered) return;

  Check(delivered->error == 0);
  // Delivered, the picture had a header: its size in points.
  Check(pictureSize >= 24);
  const std::int32_t width = static_cast<std::int32_t>(BigEndian(picture + 16) / 2);
  const std::int32_t height = static_cast<std::int32_t>(BigEndian(picture + 20) / 2);
  Check(delivered->width == width && delivered->height == height);
  if (delivered->png.empty()) {
    // Only a picture too small to scale comes without a PNG.
    Check(width == 0 || height == 0);
    return;
  }
  oxplatform::PngCodec::Pixels pixels;
  std::string error;
  Check(oxplatform::PngCodec::Decode(delivered->png.data(), delivered->png.size(), kMaxSide, pixels, error));
  Check(pixels.width == static_cast<std::uint32_t>(width) && pixels.height == static_cast<std::uint32_t>(height));
}

}  // namespace
}  // namespace oxfuzz::photo_library_asset_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] { oxfuzz::photo_library_asset_fuzz::Run(data, size); });
}
