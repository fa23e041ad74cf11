// The output channel: the one response of a run, in the file the request
// names or, for a run that sends the response on itself, in memory. Bytes
// go out exactly as given; no line-end translation on any platform.
#ifndef WEBCRAFT_CGI_OUTPUT_H_
#define WEBCRAFT_CGI_OUTPUT_H_

#include <string>
#include <string_view>

namespace cgi::output {

/// Opens `path` for writing, created when missing and emptied when present.
/// Raises CgiError(kFileError) naming the path when it cannot.
void Open(const std::string& path);

/// Has Open(path) keep the response in the process's memory rather than
/// in a file, for a run that sends its response on itself once the program
/// is done: `path` is then only the name the request gives the output.
void KeepInMemory(const std::string& path);

/// What the channel kept in memory since it was last opened or emptied;
/// empty when it keeps nothing there.
std::string_view KeptResponse();

/// Whether the channel is open.
bool IsOpen();

/// Writes `bytes` unchanged. Raises CgiError(kBadFileMode) while the channel
/// is not open, CgiError(kFileError) when the write fails.
void Write(std::string_view bytes);

/// Throws away everything written so far: the file is emptied and the next
/// write lands at its start. After a failed Close it opens the file anew for
/// that. Raises CgiError when the channel was never opened or the file
/// cannot be emptied.
void Discard();

/// Closes the channel. Raises CgiError(kFileError) when buffered bytes could
/// not be written out; the channel is closed either way. Raises
/// CgiError(kBadFileMode) when it was not open.
void Close();

}  // namespace cgi::output

#endif  // WEBCRAFT_CGI_OUTPUT_H_
