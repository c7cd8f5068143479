// Boost.URL is used header-only: its implementation is compiled here, once,
// for every library that reads addresses (they all stand on this one).
#include <boost/url/src.hpp>
