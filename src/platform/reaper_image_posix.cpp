// The reaper program's bytes, linked into the library that starts it.
#include <cstddef>
#include <span>

#include "reaper_image_path.h"  // generated: NALVO_REAPER_PATH

asm(".pushsection .rodata\n"
    ".balign 64\n"
    ".globl nalvo_reaper_image_begin\n"
    ".hidden nalvo_reaper_image_begin\n"
    "nalvo_reaper_image_begin:\n"
    ".incbin \"" NALVO_REAPER_PATH "\"\n"
    ".globl nalvo_reaper_image_end\n"
    ".hidden nalvo_reaper_image_end\n"
    "nalvo_reaper_image_end:\n"
    ".popsection\n");

extern "C" const unsigned char nalvo_reaper_image_begin[];
extern "C" const unsigned char nalvo_reaper_image_end[];

namespace nalvo::platform {

std::span<const unsigned char> reaper_image() {
  return {nalvo_reaper_image_begin, static_cast<std::size_t>(nalvo_reaper_image_end - nalvo_reaper_image_begin)};
}

}  // namespace nalvo::platform
