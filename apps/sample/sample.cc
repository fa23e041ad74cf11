// The smallest gateway program: one fixed greeting page for every request.
#include "cgi/cgi.h"

void cgi::HandleRequest() {
  WriteLine("Content-type: text/html");
  WriteLine("");
  WriteLine("<HTML><HEAD><TITLE>Test results</TITLE>");
  WriteLine("<H1>Test Results</H1></HEAD><BODY>");
  WriteLine("Hello from Webcraft!<P>");
  WriteLine("</BODY></HTML>");
}
