// Form fields of a request body: decoded, given names the framework's
// reader tells apart, and placed in [Form Literal], [Form External] or
// [Form Huge].
#ifndef WEBCRAFT_HOST_PROFILE_WRITER_FORM_H_
#define WEBCRAFT_HOST_PROFILE_WRITER_FORM_H_

#include <string>
#include <variant>
#include <vector>

#include "host/translate/content_file.h"
#include "host/translate/form_fields.h"
#include "host/translate/http_exchange.h"
#include "host/translate/profile_writer_sections.h"

namespace host {

/// The fields of the request's body, read from its content file in pieces,
/// when its Content-Type is urlencoded or multipart form data, none for any
/// other body; 400 for a malformed multipart body, 500 when the file cannot
/// be read. Only values short enough to stand in the profile are kept; the
/// others are left in the body.
std::variant<std::vector<FormField>, HttpError> DecodeRequestForm(const HttpRequest& request,
                                                                  const ContentFile& content);

/// Gives every field a name no earlier field has, comparing without regard
/// to ASCII case: the second "topping" becomes "topping_1", the next
/// "topping_2", skipping any name already taken. 400 for a name that
/// cannot be a profile key or is too long for any key list.
std::optional<HttpError> NameFormFields(std::vector<FormField>& fields);

struct PlacedForm {
  ProfileSection literal{"Form Literal", {}};
  ProfileSection external{"Form External", {}};
  ProfileSection huge{"Form Huge", {}};
  std::vector<std::string> valueFiles;  ///< paths, all written
};

/// The ValueFileWriter that creates "value-N" in `directory`
/// (CreateRequestFile).
ValueFileWriter ValueFilesIn(const std::string& directory);

/// Places each named field: a value the reader returns unchanged stands in
/// [Form Literal]; one over kMaxExternalValue bytes is named in [Form Huge]
/// by its place in `content`; any other goes to a value file made by
/// `write_value_file` (a value left in the body is read from `content` for
/// it, one at a time), named in [Form External] by path and length. 400
/// when the fields pass the framework's list capacity or the names do not
/// fit its key lists, 500 when a file cannot be read or written.
std::variant<PlacedForm, HttpError> PlaceFormFields(std::vector<FormField> fields,
                                                    const ValueFileWriter& write_value_file,
                                                    const ContentFile& content);

}  // namespace host

#endif  // WEBCRAFT_HOST_PROFILE_WRITER_FORM_H_
