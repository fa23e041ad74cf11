#include "host/serve/mhd_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>

namespace host {
namespace {

struct RawLine {
  const char* key;
  std::size_t keySize;
  const char* value;
  std::size_t valueSize;
};

MHD_Result CollectLine(void* cls, MHD_ValueKind, const char* key, size_t key_size,
                       const char* value, size_t value_size) {
  if (key && value)
    static_cast<std::vector<RawLine>*>(cls)->push_back({key, key_size, value, value_size});
  return MHD_YES;
}

// The library parses the header block in place, ending each name where its
// colon was and each line where its CR LF (or LF) was with NULs, and what it
// reports hides two ways a line can be read otherwise: it appends a folded
// line to the previous name in a copy of its own ("X-A: a" + " bcd: e" gives
// "X-Abcd: e"), and a NUL inside a value ends the value it reports. Walking
// the lines through its buffer finds both: the name is then not where the
// line began, or bytes are left between one line as reported and the next.
bool LaidOutAsSent(const std::vector<RawLine>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RawLine& line = lines[i];
    const char* p = line.key + line.keySize + 1;
    // Compared before anything is read, so that a name copied elsewhere is
    // never read past.
    if (p > line.value || line.value - p > 4096) return false;
    while (p < line.value && (*p == ' ' || *p == '\t')) ++p;
    if (p != line.value) return false;
    p += line.valueSize + 1;  // past the NUL that ended the line
    if (i + 1 < lines.size()) {
      if (*p == '\0') ++p;  // the LF of a CR LF
      if (p != lines[i + 1].key) return false;
    } else if (*p != '\0') {  // the LF of a CR LF, or the empty line
      return false;
    }
  }
  return true;
}

// A body this small goes out in the same write as the header block: one TCP
// segment fewer than sending it from the file after the head, for the price
// of a read in place of the sendfile.
constexpr uint64_t kCopiedBodyBytes = 16384;

bool ReadWhole(int fd, uint64_t offset, std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Moves a small file body into the reply's own; one that cannot be read
// whole is left to be sent from the file.
void CopySmallBody(Reply& reply) {
  if (!reply.has_file() || reply.file_length() > kCopiedBodyBytes) return;
  const uint64_t offset = reply.file_offset();
  const uint64_t length = reply.file_length();
  std::string bytes(length, '\0');
  const int fd = reply.ReleaseFile();
  if (ReadWhole(fd, offset, bytes)) {
    close(fd);
    reply.body = std::move(bytes);
  } else {
    reply.AttachFile(fd, offset, length);
  }
}

MHD_Response* ResponseFor(Reply& reply) {
  CopySmallBody(reply);
  if (reply.has_file()) {
    const uint64_t offset = reply.file_offset();
    const uint64_t length = reply.file_length();
    const int fd = reply.ReleaseFile();
    MHD_Response* response = MHD_create_response_from_fd_at_offset64(length, fd, offset);
    if (!response) close(fd);
    return response;
  }
  return MHD_create_response_from_buffer(reply.body.size(), reply.body.data(),
                                         MHD_RESPMEM_MUST_COPY);
}

}  // namespace

std::vector<HttpHeader> HeadersOf(MHD_Connection* connection, bool* as_sent) {
  std::vector<RawLine> lines;
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, CollectLine, &lines);
  if (as_sent) *as_sent = LaidOutAsSent(lines);
  std::vector<HttpHeader> headers;
  for (const RawLine& line : lines)
    headers.push_back(
        {std::string(line.key, line.keySize), std::string(line.value, line.valueSize)});
  return headers;
}

std::string PeerAddressOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "";
  char text[INET6_ADDRSTRLEN] = "";
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  return text;
}

int SocketOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info ? info->connect_fd : -1;
}

long long QueueReply(MHD_Connection* connection, Reply& reply) {
  const long long size = reply.has_file() ? static_cast<long long>(reply.file_length())
                                          : static_cast<long long>(reply.body.size());
  MHD_Response* response = ResponseFor(reply);
  if (!response) return -1;
  for (const HttpHeader& header : reply.headers)
    MHD_add_response_header(response, header.name.c_str(), header.value.c_str());
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued == MHD_YES ? size : -1;
}
}  // namespace host
