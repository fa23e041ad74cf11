/*
 * Probes the disk for each name and records path and form in a map, which later questions scan
 * without touching the disk.
 */
#include "host/run/program_files.h"

#include <unistd.h>

#include "host/run/wine_host.h"

namespace host {

std::map<std::string, ProgramFile> FindProgramFiles(const std::string& dir,
                                                    const std::set<std::string>& names) {
  std::map<std::string, ProgramFile> programs;
  for (const std::string& name : names) {
    ProgramFile file{dir + "/" + name, ProgramForm::kNative};
    if (access(file.path.c_str(), F_OK) != 0 && access((file.path + ".exe").c_str(), F_OK) == 0)
      file.path += ".exe";
    // Asked once the suffix is settled, so it judges the path that is stored.
    if (IsWindowsExecutable(file.path)) file.form = ProgramForm::kWindows;
    // The key stays the bare name even where the path gained .exe.
    programs.emplace(name, std::move(file));
  }
  return programs;
}

bool AnyWindowsProgram(const std::map<std::string, ProgramFile>& programs) {
  for (const auto& [name, file] : programs) {
    if (file.form == ProgramForm::kWindows) return true;
  }
  return false;
}

}  // namespace host
