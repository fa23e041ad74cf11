// The framework's only access to the request's profile file.
#ifndef WEBCRAFT_CGI_PROFILE_READER_H_
#define WEBCRAFT_CGI_PROFILE_READER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace cgi {

/// Size of the buffer of every profile read: a value arrives cut to one
/// character less.
inline constexpr unsigned kProfileBufferSize = 4096;

/// Reads the profile named by Request().profilePath. With a non-empty `key`,
/// that key's value of `section` (at most 4095 characters); with an empty
/// `key`, the section's key names, each followed by NUL, of which a last name
/// cut by the buffer arrives without its NUL. Anything missing reads as the
/// empty text; raises nothing. Neither name may hold a NUL: names taken from
/// a key list never do.
std::string ReadProfileValue(std::string_view section, std::string_view key);

/// ReadProfileValue(section, "") for a caller that takes at most
/// `most_names` names: the list may end after them, so that a large section
/// is read no further than its caller looks.
std::string ReadProfileKeyNames(std::string_view section, size_t most_names);

}  // namespace cgi

#endif  // WEBCRAFT_CGI_PROFILE_READER_H_
