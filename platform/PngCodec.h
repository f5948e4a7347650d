#pragma once
// The platform's PNG decoder and encoder, over libpng. Every PNG libpng reads
// (palette, grey, 16-bit, interlaced, with or without alpha) comes out as
// 8-bit RGBA rows in the device RGB space: palettes and grey are expanded,
// 16-bit samples stripped to 8, a missing alpha channel filled with 255.
// Callable from any thread; nothing is shared between calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxplatform {

class PngCodec {
 public:
  // The largest width and height decoded by default.
  static constexpr std::uint32_t kMaxSide = 8192;

  struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The source had an alpha channel or a transparent colour.
    bool hasAlpha = false;
    // height rows of width x 4 bytes: R G B A.
    std::vector<std::uint8_t> rgba;
  };

  // False with `error` saying why (libpng's words, or the size refused)
  // when the bytes are no complete PNG, or one wider or higher than `maxSide`.
  static bool Decode(const std::uint8_t* data, std::size_t size, std::uint32_t maxSide, Pixels& out,
                     std::string& error);

  // The PNG of RGBA rows (colour type RGB when `withAlpha` is false: the
  // alpha bytes are left out); false with `error` when libpng refuses.
  static bool Encode(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, bool withAlpha,
                     std::vector<std::uint8_t>& out, std::string& error);
};

}  // namespace oxplatform
