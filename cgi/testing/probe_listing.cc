#include "cgi/testing/probe_listing.h"

#include "cgi/testing/gateway_fixture.h"

namespace cgi::testing {

std::string ListingValue(std::string_view response, std::string_view name) {
  std::string prefix = std::string(name) + "=";
  for (const std::string& line : ResponseLines(response)) {
    // The "=" in the prefix keeps "formFields" from matching "formFields[0]=". The first match
    // wins and keeps its brackets, so an empty text reads "[]" while an absent line gives "".
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return "";
}

std::string ErrorPage(std::string_view program, std::string_view error, std::string_view admin) {
  std::string p(program), e(error), a(admin);
  const std::string lines[] = {
      "HTTP/1.0 500 Internal Error",
      "MIME-Version: 1.0",
      "Content-type: text/html",
      "",
      "<HTML>",
      "<HEAD>",
      "<TITLE>Error in " + p + "</TITLE>",
      "<H1>Error in " + p + "</H1>",
      "</HEAD>",
      "<BODY>",
      "An internal Webcraft error has occurred in " + p + ".<P>",
      "<PRE>" + e + "</PRE>",
      "<I>Please</I> note what you were doing when this problem occurred,",
      "so we can identify and correct it. Write down the Web page you were "
      "using,",
      "any data you may have entered into a form or search box, and",
      "anything else that may help us duplicate the problem. Then contact the",
      "administrator of this service: ",
      "<A HREF=\"mailto:" + a + "\">",
      "<ADDRESS>&lt;" + a + "&gt;</ADDRESS>",
      "</A></BODY></HTML>",
  };
  std::string page;
  for (const std::string& line : lines) page += line + "\r\n";
  return page;
}

}  // namespace cgi::testing
