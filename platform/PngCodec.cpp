/*
 * Turns PNG bytes into 8-bit RGBA rows and RGBA rows into PNG bytes through libpng. Decode and
 * Encode own the vectors and fill a job struct; RunDecoder and RunEncoder do the libpng work on
 * that job and return false when libpng jumps back to their setjmp. The callbacks read from the
 * source span or append to the output vector, and OnError leaves its text in the job. The caller's
 * pixels or bytes are assigned only after the whole run has succeeded.
 */
#include "platform/PngCodec.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace oxplatform {
namespace {

// libpng reports an error by calling the error function, which must not
// return: it jumps back to the setjmp of the call that started the work.
// The frames in between are libpng's and the plain functions below, which
// hold no object with a destructor.
struct Errors {
  char text[200] = {0};
};

// Keeps the message in the job's Errors, cut to 199 characters and a terminator, because the jump
// discards libpng's frames. The value 1 makes setjmp return non-zero.
void OnError(png_structp png, png_const_charp message) {
  auto* errors = static_cast<Errors*>(png_get_error_ptr(png));
  if (errors) std::snprintf(errors->text, sizeof errors->text, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct Source {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // at never exceeds size, so the subtraction cannot wrap, while at + count could. With size 100
  // and at 96, a request for 8 bytes finds 4 left and ends in png_error, which does not return.
  if (count > source->size - source->at) png_error(png, "the data end before the picture does");
  std::memcpy(out, source->data + source->at, count);
  source->at += count;
}

// pixels and rows point at vectors in Decode's frame, above the setjmp, so a jump back leaves them
// intact and Decode frees them in the normal way.
struct ReadJob {
  Source source;
  Errors errors;
  std::uint32_t maxSide = 0;
  // Filled by the header pass, then by the decoder.
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool hasAlpha = false;
  std::vector<std::uint8_t>* pixels = nullptr;
  std::vector<png_bytep>* rows = nullptr;
};

// Only plain locals here: a jump back skips no destructor.
bool RunDecoder(ReadJob& job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job.errors, OnError, OnWarning);
  if (!png) {
    std::snprintf(job.errors.text, sizeof job.errors.text, "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(job.errors.text, sizeof job.errors.text, "libpng could not start");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &job.source, ReadBytes);
  // Must come before png_read_info, which checks the header against these limits; a refused
  // picture never reaches the allocation below.
  png_set_user_limits(png, job.maxSide, job.maxSide);
  png_read_info(png, info);
  job.width = png_get_image_width(png, info);
  job.height = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  job.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || transparentColour;
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Widens grey samples of fewer than 8 bits and turns a tRNS entry into a real alpha channel,
  // which is why no filler is added for such pictures.
  png_set_expand(png);
  png_set_strip_16(png);
  if (!job.hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // From here on libpng describes rows as they look after the transforms. A picture 100 wide must
  // now report 400 bytes per row; any other figure would not match the row pointers set up below.
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(job.width) * 4) {
    png_error(png, "the picture does not expand to RGBA");
  }
  job.pixels->resize(static_cast<std::size_t>(job.width) * job.height * 4);
  job.rows->resize(job.height);
  for (png_uint_32 y = 0; y < job.height; ++y) {
    (*job.rows)[y] = job.pixels->data() + static_cast<std::size_t>(y) * job.width * 4;
  }
  png_read_image(png, job.rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct WriteJob {
  Errors errors;
  const std::uint8_t* rgba = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool withAlpha = false;
  std::vector<std::uint8_t>* out = nullptr;
  std::vector<png_bytep>* rows = nullptr;
};

void WriteBytes(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

// An explicit flush function is needed: given null, libpng installs its default one, which treats
// the io pointer as a FILE*, and here it is a vector.
void FlushNothing(png_structp) {}

bool RunEncoder(WriteJob& job) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job.errors, OnError, OnWarning);
  if (!png) {
    std::snprintf(job.errors.text, sizeof job.errors.text, "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(job.errors.text, sizeof job.errors.text, "libpng could not start");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, job.out, WriteBytes, FlushNothing);
  png_set_IHDR(png, info, job.width, job.height, 8, job.withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // RGBA rows written as RGB: the fourth byte of each pixel is left out.
  if (!job.withAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  // libpng wants non-const row pointers, but it copies each row to its own buffer before
  // transforming it, so the caller's pixels stay unchanged.
  for (std::uint32_t y = 0; y < job.height; ++y) {
    (*job.rows)[y] = const_cast<png_bytep>(job.rgba + static_cast<std::size_t>(y) * job.width * 4);
  }
  png_write_image(png, job.rows->data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool PngCodec::Decode(const std::uint8_t* data, std::size_t size, std::uint32_t maxSide, Pixels& out,
                      std::string& error) {
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
  ReadJob job;
  job.source = Source{data, data ? size : 0, 0};
  job.maxSide = maxSide;
  job.pixels = &pixels;
  job.rows = &rows;
  if (!RunDecoder(job)) {
    error = job.errors.text;
    return false;
  }
  out.width = job.width;
  out.height = job.height;
  out.hasAlpha = job.hasAlpha;
  out.rgba = std::move(pixels);
  return true;
}

bool PngCodec::Encode(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, bool withAlpha,
                      std::vector<std::uint8_t>& out, std::string& error) {
  if (!rgba || width == 0 || height == 0) {
    error = "no pixels to encode";
    return false;
  }
  std::vector<std::uint8_t> bytes;
  std::vector<png_bytep> rows(height);
  WriteJob job;
  job.rgba = rgba;
  job.width = width;
  job.height = height;
  job.withAlpha = withAlpha;
  job.out = &bytes;
  job.rows = &rows;
  if (!RunEncoder(job)) {
    error = job.errors.text;
    return false;
  }
  out = std::move(bytes);
  return true;
}

}  // namespace oxplatform
