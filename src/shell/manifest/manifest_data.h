// The texts of manifest/, compiled in by CMake (manifest_data.cpp.in).
#pragma once

#include <string_view>

namespace nalvo::manifest {

extern const std::string_view kAppConfigJson;
extern const std::string_view kGrantJson;
// From CMake: NALVO_VERSION and PROJECT_VERSION.
extern const std::string_view kVersion;
extern const std::string_view kNumericVersion;
// icons/icon.ico; its first image is the window icon (icon.h).
extern const std::string_view kIconIco;

}  // namespace nalvo::manifest
