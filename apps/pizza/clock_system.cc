#include <ctime>

#include "apps/pizza/clock.h"
#include "cgi/cgi.h"

namespace pizza {

WallClockTime CurrentLocalTime() {
  std::time_t now = std::time(nullptr);
  // One request per process on one thread, so localtime's shared buffer is
  // safe here, and it is the one call both platforms' C libraries offer.
  const std::tm* local = now == static_cast<std::time_t>(-1) ? nullptr : std::localtime(&now);
  if (local == nullptr) {
    throw cgi::CgiError(cgi::kFileError, "The local time cannot be read.");
  }
  return WallClockTime{local->tm_hour, local->tm_min};
}

}  // namespace pizza
