// Where each gateway program on the allow-list lives and which kind of
// program it is, settled once when the server starts: a request never
// decides by itself how its program is run.
#ifndef WEBCRAFT_HOST_PROGRAM_FILES_H_
#define WEBCRAFT_HOST_PROGRAM_FILES_H_

#include <map>
#include <set>
#include <string>

#include "host/translate/profile_writer.h"

namespace host {

struct ProgramFile {
  std::string path;
  ProgramForm form = ProgramForm::kNative;
};

/// Each of `names` as found in `dir`: the file NAME, or else NAME.exe (as
/// Windows programs are named); a Windows executable gets the Windows form.
/// A name found neither way keeps the path NAME, whose start then fails.
std::map<std::string, ProgramFile> FindProgramFiles(const std::string& dir,
                                                    const std::set<std::string>& names);

/// True when any of `programs` is a Windows program.
bool AnyWindowsProgram(const std::map<std::string, ProgramFile>& programs);

}  // namespace host

#endif  // WEBCRAFT_HOST_PROGRAM_FILES_H_
