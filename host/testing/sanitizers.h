// Whether the code under test is built with AddressSanitizer, whose own
// memory a test of memory use would measure.
#ifndef WEBCRAFT_HOST_TESTING_SANITIZERS_H_
#define WEBCRAFT_HOST_TESTING_SANITIZERS_H_

namespace host::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace host::testing

#endif  // WEBCRAFT_HOST_TESTING_SANITIZERS_H_
