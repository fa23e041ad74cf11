// What the framework needs from the operating system, behind one small
// interface. platform_win32.cc serves Windows; platform_posix.cc every other
// system. CMake compiles exactly one of them.
#ifndef WEBCRAFT_CGI_PLATFORM_H_
#define WEBCRAFT_CGI_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cgi::platform {

/// Remembers the arguments that main received. Windows reads its own command
/// line instead and ignores them.
void SetProgramArguments(int argc, char** argv);

/// The argument text of the process's command line, without the program's
/// own name: on Windows the raw command line less that name, elsewhere the
/// arguments joined with single spaces.
std::string ArgumentText();

/// Reads one key, or without a key the list of key names, of a profile
/// section, with the contract of the Windows routine GetPrivateProfileStringA
/// called with an empty default: writes at most `size` characters including
/// a closing NUL into `buffer` and returns the count placed before that NUL.
/// Value mode: the value of the first key of that name, cut to size - 1.
/// Key-list mode: each name followed by NUL, in file order.
/// Missing file, section or key: count 0. Names hold no NUL, which the
/// Windows routine's C strings cannot carry.
uint32_t GetProfileString(std::string_view section, std::optional<std::string_view> key,
                          char* buffer, uint32_t size, const std::string& file);

/// Key-list mode of GetProfileString for a caller that takes at most
/// `most_names` names: the list may end after them, and they arrive as in
/// the whole list, whole or cut where it cuts them. The Windows routine
/// lists all that fit.
uint32_t GetProfileKeyNames(std::string_view section, size_t most_names, char* buffer,
                            uint32_t size, const std::string& file);

/// Has later reads of the profile at `path` served from `text`, the whole
/// of that file as the process itself has just written it, rather than
/// read back. Windows reads the file as ever.
void UseProfileText(const std::string& path, std::string text);

/// Called when a run ends before its output file was opened. A program
/// started by hand, without a readable profile, says on standard error how
/// it is started; a server's start, with a profile, is never answered so.
/// Windows programs have no console and say nothing.
void ReportStartWithoutProfile(const std::string& profile_path);

}  // namespace cgi::platform

#endif  // WEBCRAFT_CGI_PLATFORM_H_
