// Where a server finds the gateway programs and the document root when it is
// not told: from the folder of its own program file, so that an installed
// tree and a build tree both serve as they stand.
#ifndef WEBCRAFT_HOST_PROGRAM_LAYOUT_H_
#define WEBCRAFT_HOST_PROGRAM_LAYOUT_H_

#include <string>

namespace host {

struct ProgramLayout {
  std::string programDir;    ///< the gateway programs
  std::string documentRoot;  ///< index.htm, varview.htm
};

/// For a server whose program file is in `binDir`: when the installed
/// folders (lib/webcraft and share/webcraft beside `binDir`'s parent) exist,
/// those; otherwise the build tree's, the programs beside the server and
/// the pages in docroot/ beside `binDir`.
ProgramLayout FindProgramLayout(const std::string& binDir);

}  // namespace host

#endif  // WEBCRAFT_HOST_PROGRAM_LAYOUT_H_
