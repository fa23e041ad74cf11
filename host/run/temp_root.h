// The temp root, where each server keeps a folder of its own for its
// request directories, and the walk through a directory that both the
// folder's sweep and a directory's reuse take.
#ifndef WEBCRAFT_HOST_TEMP_ROOT_H_
#define WEBCRAFT_HOST_TEMP_ROOT_H_

#include <functional>
#include <string>
#include <string_view>

namespace host {

/// Where a server keeps its request directories unless told: $TMPDIR when it
/// is set, since the user chose it; else the first memory-backed folder
/// (tmpfs) that the user may write in, of the user's runtime folder
/// ($XDG_RUNTIME_DIR, private to the user) and /dev/shm; else /tmp. A
/// request's files live for milliseconds, and a disk file system spends far
/// more on making, journalling and removing them than on the few bytes they
/// hold. A folder whose path holds a space is passed over.
std::string DefaultTempRoot();

/// The directory under `root` that the server named `owner` keeps for
/// itself: "webcraft-serve-UID". The root may be shared (the system's temp
/// directory), so the server never changes, nor sweeps, anything in it but
/// that, and servers of different names never meet in it.
std::string ServerTempDir(const std::string& root, std::string_view owner = "webcraft-serve");

/// What PrepareTempRoot found left by a server that did not stop cleanly.
struct TempRootSweep {
  unsigned processes = 0;    ///< still holding a request directory, killed
  unsigned directories = 0;  ///< request directories removed
};

/// Makes sure ServerTempDir(root, owner) exists as a directory of this user, mode
/// 0700 (or 0711, which lets programs run as another user reach their own
/// request directory but list nothing), and removes every request directory left in it by a server
/// that did not shut down cleanly. `root` is made when missing. A server directory of another mode,
/// another user, or that is a symbolic link is refused as it is, never changed: it may not be ours.
/// Answers an error text, or the empty text on success. A root whose path holds a space is refused:
/// the program's command line is split at spaces, so the profile path may not contain one.
///
/// With `lock_fd`, the directory is first locked for this server (flock,
/// held by the descriptor stored there until it is closed), and one that
/// another running server holds is refused: its sweep would remove that
/// server's live request directories.
///
/// A process that still holds a left request directory (its working
/// directory, or a descriptor open in it) is a program of that server, or
/// one it split off, and is killed before the directory goes; `swept`,
/// when given, learns how many of each there were.
std::string PrepareTempRoot(const std::string& root, int* lock_fd = nullptr,
                            std::string_view owner = "webcraft-serve",
                            TempRootSweep* swept = nullptr);

/// Answers true when `root` holds nothing of any request: nothing but
/// request directories that a running server keeps for the next requests,
/// with at most an empty profile and content file in each.
bool TempRootIsEmpty(const std::string& root);

/// Calls `visit` with the name of every entry of the directory open at
/// `dir_fd` but "." and "..", from its start, until `visit` answers false.
/// Listed with the kernel's own call on the descriptor at hand: a directory
/// stream would duplicate it, look at it again and allocate. False when the
/// listing failed or `visit` stopped it.
bool ForEachEntry(int dir_fd, const std::function<bool(const char* name)>& visit);

/// Checks `folder`, where processes that each serve one request (the
/// adapter's) make their request directories at the same moment: made
/// when missing, never swept, and never opened to others, since one that
/// is not ours alone may be someone else's. Programs run as another user
/// (`traversable`) need to pass through it to their own directory (mode
/// 0711) but may list nothing. Answers what is wrong and what to do about
/// it, for the server's log, or the empty text.
std::string CheckPrivateFolder(const std::string& folder, bool traversable);

}  // namespace host

#endif  // WEBCRAFT_HOST_TEMP_ROOT_H_
