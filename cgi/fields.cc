// The request's lists: accept types, extra headers and form fields, each a
// profile section whose key names change from request to request.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "cgi/internal.h"
#include "cgi/profile_reader.h"

namespace cgi {
namespace {

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// Calls `load(name, index)` for each key of `section`, with the index
// counting on from `first`, until the list holds kListCapacity entries.
// Returns the index after the last entry. A last name that the reader's
// buffer cut arrives without its NUL and is dropped: it is not the key's
// name. The reader is asked for no more names than the list has room for.
template <typename Load>
int WalkKeys(std::string_view section, int first, Load load) {
  std::string names =
      ReadProfileKeyNames(section, static_cast<size_t>(std::max(kListCapacity - first, 0)));
  int index = first;
  size_t position = 0;
  while (index < kListCapacity) {
    size_t end = names.find('\0', position);
    if (end == std::string::npos) break;
    load(names.substr(position, end - position), index++);
    position = end + 1;
  }
  return index;
}

std::string FieldLabel(std::string_view section, std::string_view name) {
  return std::string(section) + " field \"" + std::string(name) + "\"";
}

// Splits "<first> <second>" at the first space; refuses a value without one.
std::pair<std::string_view, std::string_view> SplitAtSpace(std::string_view value,
                                                           const std::string& label) {
  size_t space = value.find(' ');
  if (space == std::string_view::npos) {
    throw CgiError(kMalformedValue, label + ": value \"" + std::string(value) + "\" has no space");
  }
  return {value.substr(0, space), value.substr(space + 1)};
}

// Reads exactly `length` bytes from the start of `path`, in chunks, so that a
// stated length far beyond the file costs no memory before it is refused.
std::string ReadValueFile(const std::string& path, int32_t length, const std::string& label) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw CgiError(kFileError, label + ": cannot open the value file \"" + path +
                                   "\": " + std::strerror(errno));
  }
  std::string value;
  char chunk[65536];
  while (value.size() < static_cast<size_t>(length)) {
    size_t want = std::min(sizeof chunk, length - value.size());
    size_t got = std::fread(chunk, 1, want, file);
    value.append(chunk, got);
    if (got < want) break;
  }
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    throw CgiError(kFileError, label + ": cannot read the value file \"" + path + "\"");
  }
  if (value.size() < static_cast<size_t>(length)) {
    throw CgiError(kFileError, label + ": the value file \"" + path + "\" holds " +
                                   std::to_string(value.size()) + " bytes, not the " +
                                   std::to_string(length) + " stated");
  }
  return value;
}

std::string LoadExternalValue(std::string_view name) {
  std::string label = FieldLabel("Form External", name);
  std::string value = ReadProfileValue("Form External", name);
  auto [path, length_text] = SplitAtSpace(value, label);
  int32_t length = ParseWholeNumber(length_text, kInt32Min, kInt32Max, label + " length");
  if (length < 0) {
    throw CgiError(kMalformedValue, label + ": length " + std::to_string(length) + " is negative");
  }
  return ReadValueFile(std::string(path), length, label);
}

// The request is laid out in the program's data, whose pages are copied
// only once written, with every count at 0: a list that stays empty leaves
// its count as it is.
void StoreCount(int16_t& count, int value) {
  if (count != value) count = static_cast<int16_t>(value);
}

void LoadPairs(std::string_view section, std::array<CgiPair, kListCapacity>& list, int16_t& count) {
  int loaded = WalkKeys(section, 0, [&](std::string_view name, int index) {
    list[index] = CgiPair{std::string(name), ReadProfileValue(section, name)};
  });
  StoreCount(count, loaded);
}

const CgiPair* FindField(std::string_view name) {
  const CgiRequest& request = Request();
  for (int i = 0; i < request.formFieldCount; ++i) {
    if (request.formFields[i].name == name) return &request.formFields[i];
  }
  return nullptr;
}

}  // namespace

void LoadAcceptTypes() {
  CgiRequest& request = MutableRequest();
  LoadPairs("Accept", request.acceptTypes, request.acceptTypeCount);
}

void LoadExtraHeaders() {
  CgiRequest& request = MutableRequest();
  LoadPairs("Extra Headers", request.extraHeaders, request.extraHeaderCount);
}

void LoadFormFields() {
  CgiRequest& request = MutableRequest();
  int16_t literal_count = 0;
  LoadPairs("Form Literal", request.formFields, literal_count);
  int fields = WalkKeys("Form External", literal_count, [&](std::string_view name, int index) {
    request.formFields[index] = CgiPair{std::string(name), LoadExternalValue(name)};
  });
  StoreCount(request.formFieldCount, fields);
  int huge_fields = WalkKeys("Form Huge", 0, [&](std::string_view name, int index) {
    std::string label = FieldLabel("Form Huge", name);
    std::string value = ReadProfileValue("Form Huge", name);
    auto [offset, length] = SplitAtSpace(value, label);
    request.hugeFields[index] = HugeFieldRef{
        std::string(name), ParseWholeNumber(offset, kInt32Min, kInt32Max, label + " offset"),
        ParseWholeNumber(length, kInt32Min, kInt32Max, label + " length")};
  });
  StoreCount(request.hugeFieldCount, huge_fields);
}

std::optional<std::string> GetFieldIfPresent(std::string_view name) {
  const CgiPair* field = FindField(name);
  if (field == nullptr) return std::nullopt;
  return std::string(TrimSpaces(field->value));
}

std::string GetField(std::string_view name) {
  std::optional<std::string> value = GetFieldIfPresent(name);
  if (!value) {
    throw CgiError(kNoSuchField, "no form field named \"" + std::string(name) + "\"");
  }
  return *std::move(value);
}

std::string GetFieldOrMarker(std::string_view name) {
  const CgiPair* field = FindField(name);
  if (field == nullptr) return "??no such field \"" + std::string(name) + "\"??";
  return field->value;
}

}  // namespace cgi
