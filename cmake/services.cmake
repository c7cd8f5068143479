# The maker's service addresses, read from manifest/services.json: the one
# place a deployment sets them. The page imports the same file when it is
# built; here they become generated/service_addresses.h for the host. An
# edit of the file reconfigures the build. Each must be an https address.
set(NALVO_SERVICES_FILE ${NALVO_ROOT}/manifest/services.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NALVO_SERVICES_FILE})
file(READ ${NALVO_SERVICES_FILE} nalvo_services_json)
foreach(name cloudWebUrl authApiBase modelApiBase apiKeyConsoleUrl envConfigUrl updateMetadataUrl)
  string(JSON nalvo_service_${name} ERROR_VARIABLE nalvo_services_error GET "${nalvo_services_json}" ${name})
  if(nalvo_services_error OR NOT nalvo_service_${name} MATCHES "^https://[^/?#]+" OR nalvo_service_${name} MATCHES "[\"\\ ]")
    message(FATAL_ERROR "${NALVO_SERVICES_FILE}: \"${name}\" must be an https address without quotes, "
                        "backslashes or blanks (found \"${nalvo_service_${name}}\")")
  endif()
endforeach()
# A host under the reserved ".example" name never answers: the address is
# still the placeholder, so the start-up update check does not run against it.
if(nalvo_service_updateMetadataUrl MATCHES "^https://[^/?#]*\\.example([:/?#]|$)")
  set(NALVO_UPDATE_PLACEHOLDER true)
else()
  set(NALVO_UPDATE_PLACEHOLDER false)
endif()
string(REGEX REPLACE "^https://" "" NALVO_CONSOLE_ADDRESS "${nalvo_service_apiKeyConsoleUrl}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/service_addresses.h CONTENT [[
// Generated from manifest/services.json at configure time; edit that file.
#pragma once

namespace nalvo::services {

// Where the browser sign-in starts when the page names no cloud site.
inline constexpr const char* kDefaultCloudWebBase = "@nalvo_service_cloudWebUrl@";
// The API-key console, as host and path without the scheme.
inline constexpr const char* kAccountConsoleAddress = "@NALVO_CONSOLE_ADDRESS@";
// The update metadata document; the update check rewrites it for its platform.
inline constexpr const char* kUpdateMetadataUrl = "@nalvo_service_updateMetadataUrl@";
// The metadata address is still the unreachable placeholder.
inline constexpr bool kUpdateMetadataIsPlaceholder = @NALVO_UPDATE_PLACEHOLDER@;

}  // namespace nalvo::services
]] @ONLY)
