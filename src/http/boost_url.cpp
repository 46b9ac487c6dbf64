// Boost.URL compiled into this program (header-only mode).
#include <boost/url/src.hpp>
