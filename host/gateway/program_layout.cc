#include "host/gateway/program_layout.h"

#include <filesystem>
#include <system_error>

namespace host {

ProgramLayout FindProgramLayout(const std::string& binDir) {
  const std::filesystem::path prefix = std::filesystem::path(binDir).parent_path();
  const std::filesystem::path installedPrograms = prefix / WEBCRAFT_INSTALL_PROGRAM_DIR;
  std::error_code error;
  if (std::filesystem::is_directory(installedPrograms, error))
    return {installedPrograms.string(), (prefix / WEBCRAFT_INSTALL_DOCROOT_DIR).string()};
  return {binDir, (prefix / "docroot").string()};
}

}  // namespace host
