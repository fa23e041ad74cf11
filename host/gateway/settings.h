// webcraft-serve's command line.
#ifndef WEBCRAFT_HOST_SERVE_OPTIONS_H_
#define WEBCRAFT_HOST_SERVE_OPTIONS_H_

#include <string>
#include <vector>

#include "host/serve/server.h"

namespace host {

/// Fills `config` from the arguments (after the program name), starting from
/// the defaults already in it. Answers an error text naming the bad
/// argument, or the empty text. `--help` answers the usage text prefixed
/// with "usage:". Without `--admin` the programs are told
/// "webmaster@" and the server name.
std::string ParseServeOptions(const std::vector<std::string>& args, ServerConfig& config);

/// Checks what the server needs at start: the document root and the program
/// folder exist, and every program on the allow-list is an executable file
/// there. Answers an error text naming the flag and the path, or the empty
/// text.
std::string CheckServeConfig(const ServerConfig& config);

/// The defaults: the programs and the document root beside this program's
/// own folder, the system's temp directory as the temp root.
ServerConfig DefaultServerConfig();

/// The programs are told paths under the configured folders, which must not
/// depend on where the server was started: each made absolute and normal.
void MakeFoldersAbsolute(ServerConfig& config);

/// The usage text listing every flag and its default.
std::string ServeUsage();

/// The help lines of the flags that bound the program runs, which
/// webcraft-fcgi takes too.
inline constexpr char kProgramRunUsage[] =
    "  --deadline S            seconds a program may run, else 504 (30)\n"
    "  --max-output BYTES      largest program output, else 502 (67108864)\n"
    "  --max-programs N        programs at once (three per core)\n"
    "  --queue N               requests waiting for a program, else 503\n"
    "                          (4 times --max-programs, at least 64)\n"
    "  --queue-wait S          seconds a request may wait for a program, else 503 (10)\n";

}  // namespace host

#endif  // WEBCRAFT_HOST_SERVE_OPTIONS_H_
