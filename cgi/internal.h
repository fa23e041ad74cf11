// Framework-only functions: the steps of the run sequence, shared between the
// framework's own files and its tests, never seen by an application.
#ifndef WEBCRAFT_CGI_INTERNAL_H_
#define WEBCRAFT_CGI_INTERNAL_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cgi/cgi.h"

namespace cgi {

/// The process-wide request, writable: only the loading steps and the trap
/// use it.
CgiRequest& MutableRequest();

/// Splits the argument text of a command line into the nine command slots:
/// only the space separates, runs of spaces count as one, leading and
/// trailing spaces are dropped, and the ninth slot takes the rest of the line
/// with its inner spaces. Empty or all-space text leaves every slot empty.
std::array<std::string, kCommandArgSlots> SplitCommandLine(std::string_view text);

/// Fills commandArgs from the process's own command line.
void SplitCommandLine();

/// Loads the whole request into MutableRequest(), opening the output file as
/// soon as its path is read. Raises CgiError on the first failure.
void LoadRequest();

/// LoadRequest's work after the command line: the request of the profile
/// at `profile_path`.
void LoadRequestFrom(const std::string& profile_path);

/// The run sequence with `load` as its loading step: loads, handles and
/// closes under the trap, which answers any failure with the error page.
/// Returns the process's exit status on the normal path.
int RunLoadedBy(void (*load)());

/// The run of a program started as a CGI/1.1 program: the request from the
/// environment and standard input, the response as CGI output on standard
/// output. The exit status.
int RunCgiRequest();

/// True when the process was started as a CGI/1.1 program rather than with
/// a profile: GATEWAY_INTERFACE set and no argument, or only the search
/// words a server passes for a query without "=".
bool StartedAsCgiProgram(int argc, char** argv);

/// The list loaders, in the order LoadRequest calls them.
void LoadAcceptTypes();
void LoadExtraHeaders();
void LoadFormFields();

/// Replaces everything written so far by the 500 error page, closes the
/// output file and ends the process with status 1. Skips each step that
/// fails, so it works even when no output file was ever opened.
[[noreturn]] void WriteErrorPage();

/// `text` without its leading and trailing space characters (tabs stay).
std::string_view TrimSpaces(std::string_view text);

/// A whole number in [min, max]: optional surrounding spaces, an optional
/// sign and decimal digits. `what` names the value in the error text.
int32_t ParseWholeNumber(std::string_view text, int32_t min, int32_t max, std::string_view what);

/// A plain decimal real: optional surrounding spaces, an optional sign and
/// digits with an optional fraction; no exponent, hex, infinity or NaN.
double ParseRealNumber(std::string_view text, std::string_view what);

}  // namespace cgi

#endif  // WEBCRAFT_CGI_INTERNAL_H_
