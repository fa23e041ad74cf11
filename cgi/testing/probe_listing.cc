#include "cgi/testing/probe_listing.h"

namespace cgi::testing {

std::vector<std::string> SplitResponseLines(std::string_view response) {
  std::vector<std::string> lines;
  while (!response.empty()) {
    size_t end = response.find("\r\n");
    if (end == std::string_view::npos) {
      lines.emplace_back(response);
      break;
    }
    lines.emplace_back(response.substr(0, end));
    response.remove_prefix(end + 2);
  }
  return lines;
}

std::string ListingValue(std::string_view response, std::string_view name) {
  std::string prefix = std::string(name) + "=";
  for (const std::string& line : SplitResponseLines(response)) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return "";
}

std::string ErrorPage(std::string_view program, std::string_view error,
                      std::string_view admin) {
  std::string p(program), e(error), a(admin);
  return "HTTP/1.0 500 Internal Error\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-type: text/html\r\n"
         "\r\n"
         "<HTML>\r\n"
         "<HEAD>\r\n"
         "<TITLE>Error in " + p + "</TITLE>\r\n"
         "<H1>Error in " + p + "</H1>\r\n"
         "</HEAD>\r\n"
         "<BODY>\r\n"
         "An internal Webcraft error has occurred in " + p + ".<P>\r\n"
         "<PRE>" + e + "</PRE>\r\n"
         "<I>Please</I> note what you were doing when this problem occurred,\r\n"
         "so we can identify and correct it. Write down the Web page you were "
         "using,\r\n"
         "any data you may have entered into a form or search box, and\r\n"
         "anything else that may help us duplicate the problem. Then contact "
         "the\r\n"
         "administrator of this service: \r\n"
         "<A HREF=\"mailto:" + a + "\">\r\n"
         "<ADDRESS>&lt;" + a + "&gt;</ADDRESS>\r\n"
         "</A></BODY></HTML>\r\n";
}

}  // namespace cgi::testing
