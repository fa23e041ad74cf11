#include "host/translate/profile_writer_form.h"

#include <cerrno>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "host/translate/form_header_params.h"
#include "host/translate/form_multipart.h"
#include "host/translate/form_urlencoded.h"
#include "host/translate/profile_writer_text.h"

namespace host {

namespace {

// Literal and external values share one list and huge ones have their own:
// a form with more fields than both hold together is refused whatever its
// fields are, so decoding stops there rather than build every field of a
// body made of millions of tiny ones.
constexpr std::size_t kMaxFormFields = 2 * kMaxProfileListEntries;

HttpError TooManyFields() { return HttpError{400, "the form has more than 100 fields"}; }

HttpError UnreadableContent() {
  return HttpError{500, "the request's content file could not be read"};
}

std::variant<std::vector<FormField>, HttpError> DecodeMultipart(const ContentFile& content,
                                                                std::string_view contentType) {
  std::optional<std::string> boundary = MultipartBoundary(contentType);
  if (!boundary) {
    return HttpError{400, "the multipart form gives no usable boundary"};
  }
  MultipartParser parser(*boundary, kMaxFormFields);
  bool wellFormed = true;
  // Read no further than the parser goes: a body of too many parts is
  // refused without reading the rest of it.
  if (!content.ReadInPieces([&](std::string_view piece) {
        wellFormed = parser.Feed(piece);
        return wellFormed && parser.Parts().size() <= kMaxFormFields;
      })) {
    return UnreadableContent();
  }
  if (!wellFormed || !parser.Finish()) {
    return HttpError{400, parser.Failure()};
  }
  const std::vector<MultipartPart>& parts = parser.Parts();
  if (parts.size() > kMaxFormFields) return TooManyFields();
  std::vector<FormField> fields;
  for (const MultipartPart& part : parts) {
    FormField field;
    field.name = part.name;
    field.rawOffset = part.offset;
    field.rawLength = part.length;
    field.valueLength = part.length;
    // An upload may be most of the body: only a value that could stand in
    // the profile is read now.
    field.leftInBody = part.length > kMaxLiteralValue;
    if (!field.leftInBody && !content.ReadAt(part.offset, part.length, field.value)) {
      return UnreadableContent();
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

std::variant<std::vector<FormField>, HttpError> DecodeUrlEncoded(const ContentFile& content) {
  // A name that fills a key list is refused, so no more of one is kept.
  UrlEncodedDecoder decoder({kMaxFormFields, kMaxLiteralValue, kMaxProfileKeyList});
  if (!content.ReadInPieces([&](std::string_view piece) { return decoder.Feed(piece); })) {
    return UnreadableContent();
  }
  decoder.Finish();
  if (decoder.Fields().size() > kMaxFormFields) return TooManyFields();
  return std::move(decoder.Fields());
}

// Reads back a value that decoding left in the body.
bool LoadValue(FormField& field, const ContentFile& content) {
  if (!content.ReadAt(field.rawOffset, field.rawLength, field.value)) {
    return false;
  }
  if (field.urlEncoded) field.value = DecodeUrlComponent(field.value);
  return true;
}

// The next "name_N" whose folded form no field has taken yet.
std::string UnusedSuffixedName(const std::string& name, const std::string& folded,
                               std::unordered_map<std::string, int>& next,
                               const std::unordered_set<std::string>& used) {
  int& n = next.try_emplace(folded, 1).first->second;
  std::string candidate;
  do {
    candidate = name + "_" + std::to_string(n++);
  } while (used.count(FoldKeyCase(candidate)) != 0);
  return candidate;
}

std::string ValueFileEntry(const std::string& path, std::size_t length) {
  return path + " " + std::to_string(length);
}

}  // namespace

std::variant<std::vector<FormField>, HttpError> DecodeRequestForm(const HttpRequest& request,
                                                                  const ContentFile& content) {
  std::optional<std::string_view> contentType = FindHeader(request, "Content-Type");
  if (!contentType) return std::vector<FormField>{};
  std::string mediaType(TrimWhiteSpace(contentType->substr(0, contentType->find(';'))));
  if (EqualsIgnoringCase(mediaType, "application/x-www-form-urlencoded")) {
    return DecodeUrlEncoded(content);
  }
  if (EqualsIgnoringCase(mediaType, "multipart/form-data")) {
    return DecodeMultipart(content, *contentType);
  }
  return std::vector<FormField>{};
}

std::optional<HttpError> NameFormFields(std::vector<FormField>& fields) {
  std::unordered_set<std::string> used;
  std::unordered_map<std::string, int> nextSuffix;
  for (FormField& field : fields) {
    // A name that alone fills a key list is refused before it is folded
    // and suffixed, which would copy it again and again.
    if (field.name.size() >= kMaxProfileKeyList) {
      return HttpError{400, "the form field name \"" + PrintableForMessage(field.name) +
                                "\" is too long to be listed"};
    }
    if (auto problem = ProfileKeyProblem(field.name)) {
      return HttpError{400, "the form field name \"" + PrintableForMessage(field.name) +
                                "\" cannot be passed on: " + *problem};
    }
    std::string folded = FoldKeyCase(field.name);
    if (used.count(folded) != 0) {
      field.name = UnusedSuffixedName(field.name, folded, nextSuffix, used);
      folded = FoldKeyCase(field.name);
    }
    used.insert(std::move(folded));
  }
  return std::nullopt;
}

ValueFileWriter ValueFilesIn(const std::string& directory) {
  return [directory](std::string_view value, std::size_t number) -> std::optional<std::string> {
    std::string path = directory + "/value-" + std::to_string(number);
    if (!WriteNewFile(path, value)) return std::nullopt;
    return path;
  };
}

std::variant<PlacedForm, HttpError> PlaceFormFields(std::vector<FormField> fields,
                                                    const ValueFileWriter& write_value_file,
                                                    const ContentFile& content) {
  PlacedForm placed;
  for (FormField& field : fields) {
    if (field.valueLength > kMaxExternalValue) {
      // The framework holds a place as two 32-bit signed numbers.
      if (field.rawOffset + field.rawLength > INT32_MAX) {
        return HttpError{413, "a form value lies too far into the body"};
      }
      placed.huge.entries.push_back(
          {field.name, std::to_string(field.rawOffset) + " " + std::to_string(field.rawLength)});
      continue;
    }
    if (placed.literal.entries.size() + placed.external.entries.size() == kMaxProfileListEntries) {
      return TooManyFields();
    }
    if (field.leftInBody && !LoadValue(field, content)) {
      return UnreadableContent();
    }
    if (IsLiteralFormValue(field.value)) {
      placed.literal.entries.push_back({field.name, field.value});
      continue;
    }
    std::optional<std::string> path = write_value_file(field.value, placed.valueFiles.size() + 1);
    if (!path) {
      return StorageError(errno, "the request's value file could not be written");
    }
    placed.external.entries.push_back({field.name, ValueFileEntry(*path, field.value.size())});
    placed.valueFiles.push_back(std::move(*path));
    // Written: the value need not stay in memory beside the next one.
    // (Assigning an empty string would keep its buffer.)
    std::string().swap(field.value);
  }
  for (const ProfileSection* section : {&placed.literal, &placed.external, &placed.huge}) {
    if (auto e = CheckListSection(*section, 400, "the form")) return *e;
  }
  return placed;
}

}  // namespace host
