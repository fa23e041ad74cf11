#include "host/gateway/body_intake.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace host {

HttpError ServerBusy() { return {503, "The server is busy; please try again shortly."}; }

namespace {

// What failed, and why, as errno says: a full disk passes, so it is a 503.
HttpError FailedStorage(const std::string& what) {
  const int error = errno;
  return StorageError(error, what + strerror(error));
}

}  // namespace

std::variant<RequestIntake, HttpError> RequestIntake::Open(RequestDirPool& dirs) {
  return OpenIn(dirs.Take());
}

std::variant<RequestIntake, HttpError> RequestIntake::OpenIn(std::optional<RequestDir> dir) {
  if (!dir) return FailedStorage("Cannot make the request directory: ");
  auto content = OpenContentFile(*dir);
  if (!content) return FailedStorage("Cannot make the content file: ");
  return RequestIntake{std::move(*dir), std::move(*content), 0};
}

std::optional<HttpError> RequestIntake::Take(std::string_view piece, uint64_t limit,
                                             BodyShare* share) {
  if (taken + piece.size() > limit) return BodyTooLarge();
  if (share && !share->Take(piece.size())) return ServerBusy();
  if (!content.Append(piece))
    return HttpError{503,
                     "The server cannot store the request body now; please try again shortly."};
  taken += piece.size();
  return std::nullopt;
}

}  // namespace host
