#include "host/translate/profile_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/translate/profile_writer_form.h"
#include "host/translate/profile_writer_sections.h"

namespace host {

namespace {

long LocalGmtOffset(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

// Creates `path` anew and writes all of `bytes`; false on any failure.
// O_EXCL and O_NOFOLLOW make a planted file or link a failure, not a target.
bool WriteNewFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return close(fd) == 0;
}

HttpError FileError(const std::string& what) {
  return HttpError{500, "the request's " + what + " could not be written"};
}

bool IsUsableDirectory(const std::string& directory) {
  if (directory.empty()) return false;
  for (unsigned char c : directory) {
    // The program finds the profile as the first space-separated token of
    // its command line, and value files by "path length".
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

ProfileSection BuildSystemSection(const GatewaySettings& settings,
                                  const GatewayFiles& files) {
  std::time_t now = std::time(nullptr);
  long offset =
      settings.gmtOffset ? settings.gmtOffset(now) : LocalGmtOffset(now);
  return ProfileSection{"System",
                        {{"GMT Offset", std::to_string(offset)},
                         {"Debug Mode", settings.debugMode ? "Yes" : "No"},
                         {"Output File", files.outputPath},
                         {"Content File", files.contentPath}}};
}

using SectionsOrError = std::variant<std::vector<ProfileSection>, HttpError>;

SectionsOrError BuildRequestSections(const HttpRequest& request,
                                     const GatewayTarget& target,
                                     const GatewaySettings& settings) {
  std::vector<ProfileSection> sections;
  for (SectionOrError built :
       {BuildCgiSection(request, target, settings), BuildAcceptSection(request),
        BuildExtraHeadersSection(request)}) {
    if (auto* error = std::get_if<HttpError>(&built)) return *error;
    sections.push_back(std::move(std::get<ProfileSection>(built)));
  }
  return sections;
}

std::variant<PlacedForm, HttpError> BuildForm(const HttpRequest& request,
                                              const std::string& directory) {
  auto decoded = DecodeRequestForm(request);
  if (auto* error = std::get_if<HttpError>(&decoded)) return *error;
  auto& fields = std::get<std::vector<FormField>>(decoded);
  if (auto error = NameFormFields(fields)) return *error;
  return PlaceFormFields(std::move(fields), directory);
}

GatewayFiles FilesIn(const std::string& directory) {
  GatewayFiles files;
  files.directory = directory;
  files.profilePath = directory + "/request.ini";
  files.contentPath = directory + "/content";
  files.outputPath = directory + "/response";
  return files;
}

std::optional<HttpError> WriteDataFiles(const HttpRequest& request,
                                        const PlacedForm& placed,
                                        GatewayFiles& files) {
  // A request without a body gets no content file: an empty one would tell
  // a program nothing that its Content Length does not.
  if (!request.body.empty() && !WriteNewFile(files.contentPath, request.body)) {
    return FileError("content file");
  }
  for (const ValueFile& value : placed.valueFiles) {
    files.valueFiles.push_back(value.path);
    if (!WriteNewFile(value.path, value.bytes)) return FileError("value file");
  }
  return std::nullopt;
}

}  // namespace

std::variant<GatewayFiles, HttpError> WriteGatewayRequest(
    const HttpRequest& request, const GatewayTarget& target,
    const GatewaySettings& settings, const std::string& directory) {
  if (!IsUsableDirectory(directory)) {
    return HttpError{500, "the request directory's path is not usable"};
  }
  if (request.body.size() > INT32_MAX) {
    return HttpError{413, "the request body is too large to pass on"};
  }
  auto sections = BuildRequestSections(request, target, settings);
  if (auto* error = std::get_if<HttpError>(&sections)) return *error;
  auto form = BuildForm(request, directory);
  if (auto* error = std::get_if<HttpError>(&form)) return *error;
  PlacedForm& placed = std::get<PlacedForm>(form);

  GatewayFiles files = FilesIn(directory);
  if (auto error = WriteDataFiles(request, placed, files)) return *error;
  auto& all = std::get<std::vector<ProfileSection>>(sections);
  all.insert(all.begin() + 1, BuildSystemSection(settings, files));
  for (ProfileSection* section :
       {&placed.literal, &placed.external, &placed.huge}) {
    all.push_back(std::move(*section));
  }
  // Written last, so a profile on disk always describes files that exist.
  if (!WriteNewFile(files.profilePath, RenderProfile(all))) {
    return FileError("profile");
  }
  return files;
}

}  // namespace host
