// The output channel: the one response file of a run. Bytes go out exactly
// as given; no line-end translation on any platform.
#ifndef WEBCRAFT_CGI_OUTPUT_H_
#define WEBCRAFT_CGI_OUTPUT_H_

#include <string>
#include <string_view>

namespace cgi::output {

/// Opens `path` for writing, created when missing and emptied when present.
/// Raises CgiError(kFileError) naming the path when it cannot.
void Open(const std::string& path);

/// Has Open(path), and Discard, write through a copy of `fd`, a
/// descriptor the process already holds on the file that `path` names, in
/// place of looking the name up: for a name that costs more to look up
/// than the file does to write (one under /proc/self). The caller keeps
/// `fd` open as long as the channel may be opened.
void WriteThrough(const std::string& path, int fd);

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
