// The few places where the server meets libmicrohttpd's types: reading a
// request's parts off a connection and sending a Reply on it.
#ifndef WEBCRAFT_HOST_MHD_BRIDGE_H_
#define WEBCRAFT_HOST_MHD_BRIDGE_H_

#include <microhttpd.h>

#include <string>
#include <vector>

#include "host/gateway/reply.h"
#include "host/translate/http_exchange.h"

namespace host {

/// The request's header lines in the order received. With `as_sent`, tells
/// whether each line reached the library as one plain "name: value" line: not
/// when a line was folded onto the next or a value holds a NUL, which the
/// library reports as something else than the line a proxy before this server
/// read. The library frames the request by what it reports, so such a request
/// cannot be answered safely.
std::vector<HttpHeader> HeadersOf(MHD_Connection* connection, bool* as_sent = nullptr);

/// The client's numeric address, or "" when unknown.
std::string PeerAddressOf(MHD_Connection* connection);

/// The connection's socket, for the slow-client guard.
int SocketOf(MHD_Connection* connection);

/// Queues `reply` on the connection; answers its body size for the log, or
/// -1 when the library refused it (the connection is then closed).
long long QueueReply(MHD_Connection* connection, Reply& reply);

}  // namespace host

#endif  // WEBCRAFT_HOST_MHD_BRIDGE_H_
