// The framework's last word on a failed request: a 500 page in place of
// whatever was written. It must not fail itself, so every step that raises is
// skipped and the next one still runs.
#include <cstdlib>
#include <functional>
#include <string>

#include "cgi/internal.h"
#include "cgi/output.h"

namespace cgi {
namespace {

std::string Around(std::string_view before, const std::string& field, std::string_view after) {
  std::string line(before);
  line.append(field).append(after);
  return line;
}

void IgnoringErrors(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void WriteErrorPage() {
  const CgiRequest& request = Request();
  // Request data is escaped: a failing program's path, an error text that
  // quotes a form value, or the administrator's address must not become
  // markup in the page.
  const std::string program = HtmlEscape(request.executablePath);
  const std::string error = HtmlEscape(request.errorText);
  const std::string admin = HtmlEscape(request.serverAdmin);
  const std::string lines[] = {
      "HTTP/1.0 500 Internal Error",
      "MIME-Version: 1.0",
      "Content-type: text/html",
      "",
      "<HTML>",
      "<HEAD>",
      Around("<TITLE>Error in ", program, "</TITLE>"),
      Around("<H1>Error in ", program, "</H1>"),
      "</HEAD>",
      "<BODY>",
      Around("An internal Webcraft error has occurred in ", program, ".<P>"),
      Around("<PRE>", error, "</PRE>"),
      "<I>Please</I> note what you were doing when this problem occurred,",
      "so we can identify and correct it. Write down the Web page you were "
      "using,",
      "any data you may have entered into a form or search box, and",
      "anything else that may help us duplicate the problem. Then contact the",
      "administrator of this service: ",
      Around("<A HREF=\"mailto:", admin, "\">"),
      Around("<ADDRESS>&lt;", admin, "&gt;</ADDRESS>"),
      "</A></BODY></HTML>",
  };
  IgnoringErrors(output::Discard);
  for (const std::string& line : lines) {
    IgnoringErrors([&] { WriteLine(line); });
  }
  IgnoringErrors(output::Close);
  std::exit(1);
}

}  // namespace cgi
