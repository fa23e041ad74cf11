#include "host/serve/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "host/translate/open_for_reading.h"

namespace host {
namespace {

// Every segment is checked, so no "..", hidden file or encoded separator
// (the path is already decoded) can step outside the root. An empty segment
// other than the last (a directory's trailing "/") is refused: the file
// system would read "//" as "/" and so reach what routing kept apart, such
// as the program folder's files.
bool IsSafeRelativePath(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() && end < path.size()) return false;
    if (!segment.empty() && segment[0] == '.') return false;
    for (char c : segment) {
      if (c == '\0' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    start = end + 1;
  }
  return true;
}

// The directory `relative` (a safe relative path) leads to from the root,
// opened one segment at a time without following a symbolic link: a link
// anywhere on the path, not only at its end, could lead out of the root.
// `relative` is left holding the last segment, empty for a directory.
int OpenParentDirectory(const std::string& root, std::string_view& relative) {
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t slash; dir >= 0 && (slash = relative.find('/')) != std::string_view::npos;) {
    const std::string segment(relative.substr(0, slash));
    relative.remove_prefix(slash + 1);
    const int next = openat(dir, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  return dir;
}

// Opens `relative` under the root, refusing symbolic links, and answers the
// descriptor of a regular file (following a directory to its index page).
// `opened` names the file actually opened, for its media type.
int OpenDocument(const std::string& root, std::string_view relative, struct stat& info,
                 std::string& opened) {
  opened = relative;
  const int dir = OpenParentDirectory(root, relative);
  if (dir < 0) return -1;
  int fd = dir;
  if (!relative.empty()) {
    fd = OpenForReading(dir, std::string(relative).c_str(), info);
    close(dir);
  } else if (fstat(fd, &info) != 0) {
    info.st_mode = 0;
  }
  if (fd < 0) return -1;
  if (S_ISREG(info.st_mode)) return fd;
  int page_fd = -1;
  if (S_ISDIR(info.st_mode)) {
    for (const char* index : {"index.htm", "index.html"}) {
      page_fd = OpenForReading(fd, index, info);
      opened = index;
      if (page_fd >= 0 && S_ISREG(info.st_mode)) break;
      if (page_fd >= 0) close(page_fd);
      page_fd = -1;
    }
  }
  close(fd);
  return page_fd;
}

}  // namespace

std::string_view ContentTypeFor(std::string_view name) {
  struct Type {
    std::string_view extension, media;
  };
  static const std::vector<Type> kTypes = {
      {".htm", "text/html; charset=iso-8859-1"},
      {".html", "text/html; charset=iso-8859-1"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".txt", "text/plain; charset=iso-8859-1"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".jpg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
  };
  for (const Type& type : kTypes) {
    if (name.size() >= type.extension.size() &&
        name.substr(name.size() - type.extension.size()) == type.extension)
      return type.media;
  }
  return "application/octet-stream";
}

Reply ServeDocument(const std::string& root, std::string_view method, std::string_view path) {
  if (method != "GET" && method != "HEAD") {
    Reply reply = Reply::Error({405, "Documents can only be fetched with GET or HEAD."});
    reply.headers.push_back({"Allow", "GET, HEAD"});
    return reply;
  }
  const std::string_view relative = path.empty() ? path : path.substr(1);
  if (path.empty() || path[0] != '/' || !IsSafeRelativePath(relative))
    return Reply::Error({404, "No such document."});
  struct stat info {};
  std::string opened;
  const int fd = OpenDocument(root, relative, info, opened);
  if (fd < 0) return Reply::Error({404, "No such document."});
  Reply reply;
  reply.headers.push_back({"Content-Type", std::string(ContentTypeFor(opened))});
  reply.AttachFile(fd, 0, static_cast<uint64_t>(info.st_size));
  return reply;
}

}  // namespace host
