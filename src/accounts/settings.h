// Addresses of the maker's services used by the accounts code; they are set
// at build time in manifest/services.json.
#pragma once

#include "service_addresses.h"

namespace nalvo::accounts {

using services::kAccountConsoleAddress;
using services::kDefaultCloudWebBase;

}  // namespace nalvo::accounts
