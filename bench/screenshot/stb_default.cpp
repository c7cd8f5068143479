// The same PNG work with stb_image_write's own compressor and filter choice,
// for comparison.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>

#include <string>

std::string stb_default_png(const unsigned char* rgba, int w, int h) {
  int len = 0;
  unsigned char* png = stbi_write_png_to_mem(rgba, w * 4, w, h, 4, &len);
  std::string out(reinterpret_cast<char*>(png), static_cast<size_t>(len));
  STBIW_FREE(png);
  return out;
}
