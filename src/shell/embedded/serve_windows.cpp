#include "shell/embedded/serve.h"

namespace nalvo::embedded {

// The Windows web view treats a backslash in a path like "/".
bool backslash_separates_by_default() { return true; }

}  // namespace nalvo::embedded
