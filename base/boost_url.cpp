// Boost.URL is used header-only: its sources are compiled here, once, so that no
// prebuilt Boost library is needed (the Windows cross build has none).
#include <boost/url/src.hpp>
