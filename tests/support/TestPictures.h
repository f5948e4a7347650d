#pragma once
// Pictures for the photo library's tests, made with the tests' own small PNG
// writer (zlib and the chunk CRCs, not libpng, so that a fault of the
// platform's codec is not mirrored): any colour type, 8 or 16 bits, with or
// without Adam7 interlacing. And the library's files: a picture with its
// sidecar, placed into the folder the way a person copies one in (the
// sidecar first, each written aside and moved in).
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace oxtest {

struct TestPngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA.
  int colorType = 2;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<std::array<std::uint8_t, 3>> palette;
};

// A sample of the picture at (x, y): R G B A in the bit depth's range (the
// grey types take R as grey, the palette type R as the index).
using TestPngSample = std::function<std::array<std::uint16_t, 4>(std::uint32_t x, std::uint32_t y)>;

inline std::vector<std::uint8_t> MakeTestPng(const TestPngSpec& spec, const TestPngSample& sample) {
  const auto put32 = [](std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  const auto chunk = [&](std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  const int channels = spec.colorType == 2 ? 3 : spec.colorType == 4 ? 2 : spec.colorType == 6 ? 4 : 1;
  const auto pixelBytes = [&](std::uint32_t x, std::uint32_t y, std::vector<std::uint8_t>& row) {
    const std::array<std::uint16_t, 4> s = sample(x, y);
    std::array<std::uint16_t, 4> values{};
    if (channels == 1) values = {s[0]};
    if (channels == 2) values = {s[0], s[3]};
    if (channels == 3) values = {s[0], s[1], s[2]};
    if (channels == 4) values = s;
    for (int c = 0; c < channels; ++c) {
      if (spec.bitDepth == 16) row.push_back(static_cast<std::uint8_t>(values[c] >> 8));
      row.push_back(static_cast<std::uint8_t>(values[c]));
    }
  };
  std::vector<std::uint8_t> raw;
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes = spec.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                                      {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                                      {0, 1, 1, 2}}
                                                   : std::vector<Pass>{{0, 0, 1, 1}};
  for (const Pass& pass : passes) {
    if (pass.x0 >= spec.width || pass.y0 >= spec.height) continue;
    for (std::uint32_t y = pass.y0; y < spec.height; y += pass.dy) {
      raw.push_back(0);  // filter: none
      for (std::uint32_t x = pass.x0; x < spec.width; x += pass.dx) pixelBytes(x, y, raw);
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6);
  packed.resize(packedSize);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, spec.width);
  put32(header, spec.height);
  header.push_back(static_cast<std::uint8_t>(spec.bitDepth));
  header.push_back(static_cast<std::uint8_t>(spec.colorType));
  header.push_back(0);
  header.push_back(0);
  header.push_back(spec.interlaced ? 1 : 0);
  chunk(png, "IHDR", header);
  if (spec.colorType == 3) {
    std::vector<std::uint8_t> palette;
    for (const auto& entry : spec.palette) palette.insert(palette.end(), entry.begin(), entry.end());
    chunk(png, "PLTE", palette);
  }
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return png;
}

// An 8-bit RGB picture whose left half is red and right half blue.
inline std::vector<std::uint8_t> TwoColourPng(std::uint32_t width, std::uint32_t height) {
  TestPngSpec spec;
  spec.width = width;
  spec.height = height;
  return MakeTestPng(spec, [width](std::uint32_t x, std::uint32_t) -> std::array<std::uint16_t, 4> {
    return x < width / 2 ? std::array<std::uint16_t, 4>{255, 0, 0, 255} : std::array<std::uint16_t, 4>{0, 0, 255, 255};
  });
}

// "2024-05-01T12:00:03.250000Z" of microseconds since 1970.
inline std::string Iso8601(std::int64_t micros) {
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(micros % 1'000'000));
  return text;
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// NAME.png (and NAME.json when `sidecar` is given, the whole JSON text) put
// into the folder: each written beside it and moved in, the sidecar first.
inline void PlacePicture(const std::filesystem::path& folder, const std::string& name,
                         const std::vector<std::uint8_t>& png, const std::optional<std::string>& sidecar) {
  const std::filesystem::path aside = folder.parent_path();
  if (sidecar) {
    WriteFileBytes(aside / (name + ".json.part"), *sidecar);
    std::filesystem::rename(aside / (name + ".json.part"), folder / (name + ".json"));
  }
  WriteFileBytes(aside / (name + ".png.part"), std::string(png.begin(), png.end()));
  std::filesystem::rename(aside / (name + ".png.part"), folder / (name + ".png"));
}

// The sidecar of a picture taken at `micros`, with an "exif" object when given (JSON text).
inline std::string Sidecar(std::int64_t micros, const std::optional<std::string>& exif = std::nullopt) {
  std::string text = "{\"date\": \"" + Iso8601(micros) + "\"";
  if (exif) text += ", \"exif\": " + *exif;
  return text + "}";
}

}  // namespace oxtest
