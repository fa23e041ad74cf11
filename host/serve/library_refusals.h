// Requests that libmicrohttpd refuses on its own, before the server sees
// them: a Content-Length that is not a number, an HTTP/1.1 request without
// Host, a head too large for the connection's memory. libmicrohttpd 0.9.75
// builds the head of each such response twice, so the client would get two
// heads under one length and the rest of the page as leftover bytes. Its
// logger is told of each refusal just before the response is queued; the
// server answers there in the library's place, on the thread that serves the
// connection, and ends its side of the connection so that nothing the
// library then sends can reach the client.
#ifndef WEBCRAFT_HOST_LIBRARY_REFUSALS_H_
#define WEBCRAFT_HOST_LIBRARY_REFUSALS_H_

#include <cstdarg>

namespace host {

/// The socket of the connection this thread serves from now on. Sound only
/// with a thread per connection: the logger learns nothing else of which
/// connection a message is about.
void ServeOnThisThread(int socket);

/// The status this thread's connection was refused with since
/// ServeOnThisThread, or 0.
int RefusedOnThisThread();

/// The daemon's logger (MHD_OPTION_EXTERNAL_LOGGER): writes each message to
/// standard error in one write, and answers each refusal of the library's
/// own as described above; what the library says of that connection after
/// the refusal is left out.
void LogLibraryMessage(void* cls, const char* format, va_list args);

}  // namespace host

#endif  // WEBCRAFT_HOST_LIBRARY_REFUSALS_H_
