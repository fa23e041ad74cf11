// What the temp root's sweep and a request directory's reuse share: the
// request directories' names, their removal and the listing of a folder.
#ifndef WEBCRAFT_HOST_DIRECTORY_TREE_H_
#define WEBCRAFT_HOST_DIRECTORY_TREE_H_

#include <dirent.h>

#include <string>
#include <vector>

namespace host {

/// Every request directory's name starts so.
inline constexpr char kRequestDirPrefix[] = "req-";

/// Removes `name` under the directory open at `parent_fd` with everything
/// in it, depth first, never following a symbolic link.
void RemoveTreeAt(int parent_fd, const char* name);

/// The names in `dir` but "." and "..", which it closes; none for no `dir`.
std::vector<std::string> EntriesOf(DIR* dir);

/// Whether an entry of a request directory that a server keeps may be
/// there between requests: an empty file that it keeps for the next one.
bool IsKeptBetweenRequests(int dir_fd, const char* name);

}  // namespace host

#endif  // WEBCRAFT_HOST_DIRECTORY_TREE_H_
