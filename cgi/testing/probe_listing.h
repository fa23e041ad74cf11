// Reading the probe program's listing in tests.
#ifndef WEBCRAFT_CGI_TESTING_PROBE_LISTING_H_
#define WEBCRAFT_CGI_TESTING_PROBE_LISTING_H_

#include <string>
#include <string_view>
#include <vector>

namespace cgi::testing {

/// What the listing shows after "name=" on its line ("" if no such line).
std::string ListingValue(std::string_view response, std::string_view name);

/// The 500 error page the framework writes for `program`, `error` and
/// `admin`, each already escaped for HTML.
std::string ErrorPage(std::string_view program, std::string_view error, std::string_view admin);

}  // namespace cgi::testing

#endif  // WEBCRAFT_CGI_TESTING_PROBE_LISTING_H_
