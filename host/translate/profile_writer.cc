#include "host/translate/profile_writer.h"

#include <cerrno>
#include <cstdint>

#include "host/translate/profile_writer_form.h"
#include "host/translate/profile_writer_sections.h"
#include "host/translate/wine_drive_z.h"

namespace host {

namespace {

long LocalGmtOffset(std::time_t now) {
  std::tm local{};
#ifdef _WIN32
  // The local time read back as if it were GMT is ahead by the offset.
  localtime_s(&local, &now);
  return static_cast<long>(_mkgmtime(&local) - now);
#else
  localtime_r(&now, &local);
  return local.tm_gmtoff;
#endif
}

HttpError FileError(const std::string& what) {
  const int error = errno;
  return StorageError(error, "the request's " + what + " could not be written");
}

bool IsUsableDirectory(const std::string& directory) {
  if (directory.empty()) return false;
  // Read as unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not negative and taken
  // for control characters.
  for (unsigned char c : directory) {
    // The program finds the profile as the first space-separated token of
    // its command line, and value files by "path length".
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

ProfileSection BuildSystemSection(const GatewaySettings& settings, const GatewayFiles& files) {
  std::time_t now = std::time(nullptr);
  long offset = settings.gmtOffset ? settings.gmtOffset(now) : LocalGmtOffset(now);
  return ProfileSection{"System",
                        {{"GMT Offset", std::to_string(offset)},
                         {"Debug Mode", settings.debugMode ? "Yes" : "No"},
                         {"Output File", files.outputPath},
                         {"Content File", files.contentPath}}};
}

using SectionsOrError = std::variant<std::vector<ProfileSection>, HttpError>;

SectionsOrError BuildRequestSections(const HttpRequest& request, const GatewayTarget& target,
                                     const GatewaySettings& settings, uint64_t contentLength) {
  std::vector<ProfileSection> sections;
  for (SectionOrError built : {BuildCgiSection(request, target, settings, contentLength),
                               BuildAcceptSection(request), BuildExtraHeadersSection(request)}) {
    if (auto* error = std::get_if<HttpError>(&built)) return *error;
    sections.push_back(std::move(std::get<ProfileSection>(built)));
  }
  return sections;
}

std::variant<PlacedForm, HttpError> BuildForm(const HttpRequest& request,
                                              const ContentFile& content,
                                              const ValueFileWriter& write_value_file) {
  auto decoded = DecodeRequestForm(request, content);
  if (auto* error = std::get_if<HttpError>(&decoded)) return *error;
  auto& fields = std::get<std::vector<FormField>>(decoded);
  if (auto error = NameFormFields(fields)) return *error;
  return PlaceFormFields(std::move(fields), write_value_file, content);
}

}  // namespace

std::variant<GatewayFiles, HttpError> WriteGatewayRequest(
    const HttpRequest& request, const GatewayTarget& target, const GatewaySettings& settings,
    const std::string& directory, const ContentFile& content, int profile_fd) {
  if (!IsUsableDirectory(directory)) {
    return HttpError{500, "the request directory's path is not usable"};
  }
  const RequestFilePlaces places{directory + "/" + kProfileFileName, directory + "/response",
                                 ValueFilesIn(directory)};
  auto written = WriteGatewayRequest(request, target, settings, places, content, profile_fd);
  if (auto* files = std::get_if<GatewayFiles>(&written)) files->directory = directory;
  return written;
}

std::variant<GatewayFiles, HttpError> WriteGatewayRequest(
    const HttpRequest& request, const GatewayTarget& target, const GatewaySettings& settings,
    const RequestFilePlaces& places, const ContentFile& content, int profile_fd) {
  if (content.size() > INT32_MAX) {
    return HttpError{413, "the request body is too large to pass on"};
  }
  auto sections = BuildRequestSections(request, target, settings, content.size());
  if (auto* error = std::get_if<HttpError>(&sections)) return *error;
  auto form = BuildForm(request, content, places.writeValueFile);
  if (auto* error = std::get_if<HttpError>(&form)) return *error;
  PlacedForm& placed = std::get<PlacedForm>(form);

  GatewayFiles files;
  files.profilePath = places.profilePath;
  files.contentPath = content.path();
  files.outputPath = places.outputPath;
  files.valueFiles = std::move(placed.valueFiles);
  auto& all = std::get<std::vector<ProfileSection>>(sections);
  all.insert(all.begin() + 1, BuildSystemSection(settings, files));
  for (ProfileSection* section : {&placed.literal, &placed.external, &placed.huge}) {
    all.push_back(std::move(*section));
  }
  if (target.form == ProgramForm::kWindows) ConvertToWindowsForm(all, target);
  // Written last, so a profile on disk always describes files that exist.
  std::string profile = RenderProfile(all);
  if (profile_fd >= 0 ? !WriteEmptyFile(profile_fd, profile)
                      : !WriteNewFile(files.profilePath, profile)) {
    return FileError("profile");
  }
  if (places.profileText != nullptr) *places.profileText = std::move(profile);
  return files;
}

}  // namespace host
