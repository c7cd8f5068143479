/*
 * Compares byte strings by OR-ing together the XOR of each pair; only unequal lengths return
 * early.
 */
#include "accounts/text.h"

namespace nalvo::accounts {

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the loop from being optimised into an early exit.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace nalvo::accounts
