#include "shell/embedded/serve.h"

namespace nalvo::embedded {

// Only "/" separates path segments here; a backslash is part of a name.
bool backslash_separates_by_default() { return false; }

}  // namespace nalvo::embedded
