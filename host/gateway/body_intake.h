// Where a program request's body goes as it arrives: its private directory
// and the content file in it, a piece at a time, so that no body is held in
// memory however large it may be. Every front end takes, refuses and
// discards bodies here, with the same answers.
#ifndef WEBCRAFT_HOST_BODY_INTAKE_H_
#define WEBCRAFT_HOST_BODY_INTAKE_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "host/gateway/body_budget.h"
#include "host/run/request_dir.h"
#include "host/translate/content_file.h"
#include "host/translate/http_exchange.h"

namespace host {

struct RequestIntake {
  RequestDir dir;
  ContentFile content;
  uint64_t taken = 0;  ///< body bytes in the content file

  /// Takes a directory from `dirs` and makes the content file in it; a 500
  /// error when either cannot be had.
  static std::variant<RequestIntake, HttpError> Open(RequestDirPool& dirs);
  /// The same in a directory of the caller's, made for this request alone.
  static std::variant<RequestIntake, HttpError> OpenIn(std::optional<RequestDir> dir);

  /// Appends `piece` to the content file, once the body with it stays
  /// within `limit` and, with a `share`, it fits the budget of all bodies
  /// on disk. Answers why it was refused (413, 503), or nothing.
  std::optional<HttpError> Take(std::string_view piece, uint64_t limit, BodyShare* share = nullptr);
};

/// The answer to a request that has no place among the running programs,
/// or whose body has none on disk.
HttpError ServerBusy();

}  // namespace host

#endif  // WEBCRAFT_HOST_BODY_INTAKE_H_
