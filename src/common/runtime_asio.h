// The runtime's io_context, for the few files that use Asio directly.
#pragma once

#include <boost/asio/io_context.hpp>

#include "common/runtime.h"
