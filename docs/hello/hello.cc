#include "cgi/cgi.h"

void cgi::HandleRequest() {
  WriteLine("Content-type: text/html");
  WriteLine("");
  WriteLine("<P>Hello, " + HtmlEscape(GetFieldOrMarker("name")) + "</P>");
  WriteLine("<P>Asked for: " + HtmlEscape(Request().queryString) + "</P>");
}
