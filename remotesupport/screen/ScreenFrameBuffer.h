#pragma once
// The picture a screen grab draws into: width x height pixels of 4 bytes
// (blue, green, red, unused: 32-bit little-endian with the first byte
// skipped), rows without padding. Handed to a grabber in a
// SharedPointerContainer; one grab at a time writes it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace oxremotesupport {

class ScreenFrameBuffer {
 public:
  ScreenFrameBuffer(std::uint32_t width, std::uint32_t height)
      : m_width(width), m_height(height), m_pixels(static_cast<std::size_t>(width) * height * 4) {}

  std::uint32_t width() const { return m_width; }
  std::uint32_t height() const { return m_height; }
  std::uint8_t* pixels() { return m_pixels.data(); }
  const std::vector<std::uint8_t>& bytes() const { return m_pixels; }
  // The four bytes of the pixel at (x, y).
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return m_pixels.data() + (static_cast<std::size_t>(y) * m_width + x) * 4;
  }

 private:
  std::uint32_t m_width;
  std::uint32_t m_height;
  std::vector<std::uint8_t> m_pixels;
};

}  // namespace oxremotesupport
