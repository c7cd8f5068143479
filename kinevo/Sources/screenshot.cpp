#include "screenshot.h"

#include <algorithm>
#include <memory>

#include "common/base64.h"

namespace kinevo {

int reduction_factor(std::int64_t width, std::int64_t height) {
  std::int64_t longer = std::max(width, height);
  if (longer <= 2200) return 1;
  if (longer < 7680) return 2;
  return 4;
}

ActionResponse handleScreenshot(Platform& platform) {
  // The main display only: positions are mapped to it, so a picture of every
  // display would not line up with the clicks that follow it.
  std::unique_ptr<Image> capture = platform.capture_main_display();
  if (!capture)
    return ActionResponse::failure(
        "Screen capture failed. Grant Screen Recording permission in System Settings > Privacy & Security > Screen "
        "Recording.");

  std::int64_t width = capture->pixels_wide();
  std::int64_t height = capture->pixels_high();
  int factor = reduction_factor(width, height);
  std::unique_ptr<Image> scaled;
  const Image* bitmap = capture.get();
  if (factor > 1) {
    std::int64_t w = width / factor;
    std::int64_t h = height / factor;
    // A picture of another size than asked, or an empty one, would be a
    // silently wrong answer: it is the scaled bitmap's failure.
    if (w > 0 && h > 0) scaled = platform.scale_image(*capture, w, h);
    if (!scaled || scaled->pixels_wide() != w || scaled->pixels_high() != h)
      return ActionResponse::failure("Failed to create scaled bitmap representation.");
    bitmap = scaled.get();
  }

  auto png = platform.encode_png(*bitmap);
  if (!png || png->bytes.empty()) return ActionResponse::failure("Failed to encode screenshot as PNG.");
  return ActionResponse::success({{"height", png->pixels_high},
                                  {"image", "data:image/png;base64," + nalvo::base64_encode(png->bytes)},
                                  {"width", png->pixels_wide}});
}

}  // namespace kinevo
