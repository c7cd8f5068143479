# Writes the header that names the built reaper program for reaper_image_posix.cpp.
# Its hash is part of the text, so a compiler cache sees a changed program as a
# changed source (the bytes come in through .incbin, which no cache looks into).
# cmake -DIN=<program> -DOUT=<header> -P reaper_image.cmake
file(SHA256 "${IN}" hash)
set(text "// The reaper program, sha256 ${hash}\n#define NALVO_REAPER_PATH \"${IN}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
