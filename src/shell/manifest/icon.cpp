/*
 * Decodes the first image of an icon file into RGBA pixels. Bounds and header fields are checked
 * first, so the pixel loop can index without checks of its own. The loop then flips the rows,
 * swaps blue and red, and takes transparency from the alpha bytes or, when those are all zero,
 * from the mask.
 */
#include "shell/manifest/icon.h"

#include <cstdint>

namespace nalvo::manifest {

namespace {

// Little-endian: the bytes 28 00 00 00 (hex) give 40. Nothing is bounds-checked here, so callers
// test the length first.
std::uint32_t le(std::string_view s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

Result<IconImage> first_icon_image(std::string_view ico) {
  // The directory: reserved 0, type 1, the count, then 16 bytes per image.
  if (ico.size() < 22 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return make_error("not an icon file");
  if (le(ico, 4, 2) == 0) return make_error("the icon file holds no image");
  const std::uint32_t size = le(ico, 14, 4), offset = le(ico, 18, 4);
  // Compared by subtraction because offset + size can wrap in 32 bits: 40 + 0xfffffff0 would come
  // out as 24.
  if (offset > ico.size() || size > ico.size() - offset) return make_error("the first image lies outside the file");
  std::string_view dib = ico.substr(offset, size);
  if (dib.starts_with("\x89PNG")) return make_error("the first image is a PNG, not a bitmap");
  // BITMAPINFOHEADER: its height counts the colour rows and the mask's.
  if (dib.size() < 40 || le(dib, 0, 4) < 40) return make_error("the first image has no bitmap header");
  const std::uint32_t header = le(dib, 0, 4);
  const auto width = static_cast<std::int32_t>(le(dib, 4, 4));
  const auto rows = static_cast<std::int32_t>(le(dib, 8, 4));
  if (le(dib, 14, 2) != 32) return make_error("the first image is not a 32-bit bitmap");
  if (le(dib, 16, 4) != 0) return make_error("the first image is compressed");
  // An odd or negative row count is refused, so a bitmap stored top row first does not pass.
  if (width <= 0 || width > 256 || rows <= 0 || rows % 2 != 0 || rows / 2 > 256)
    return make_error("the first image has an unusable size");
  const int height = rows / 2;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // One bit per pixel, padded to 4 bytes: width 48 gives 8 bytes a row, width 2 gives 4.
  const std::size_t mask_stride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
  const std::size_t colours = stride * static_cast<std::size_t>(height);
  if (dib.size() < header + colours) return make_error("the first image is cut short");
  std::string_view pixels = dib.substr(header, colours);
  std::string_view mask = dib.substr(header + colours);
  // A mask that is missing or too short is ignored; without alpha the image is then fully opaque.
  const bool has_mask = mask.size() >= mask_stride * static_cast<std::size_t>(height);

  IconImage image{width, height, std::string(colours, '\0')};
  bool any_alpha = false;
  for (std::size_t i = 3; i < colours && !any_alpha; i += 4) any_alpha = pixels[i] != 0;
  for (int y = 0; y < height; ++y) {
    const std::size_t from = static_cast<std::size_t>(height - 1 - y);  // stored bottom row first
    for (int x = 0; x < width; ++x) {
      const char* bgra = pixels.data() + from * stride + static_cast<std::size_t>(x) * 4;
      char* rgba = image.rgba.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
      rgba[0] = bgra[2];
      rgba[1] = bgra[1];
      rgba[2] = bgra[0];
      rgba[3] = bgra[3];
      // An image that leaves every alpha byte at 0 draws its shape with the
      // mask instead: a set bit is transparent.
      if (!any_alpha) {
        // The leftmost pixel is the high bit: x = 10 reads byte 1, shifted right by 5.
        bool clear = has_mask && (static_cast<unsigned char>(mask[from * mask_stride + x / 8]) >> (7 - x % 8)) & 1;
        rgba[3] = clear ? '\0' : '\xff';
      }
    }
  }
  return image;
}

}  // namespace nalvo::manifest
