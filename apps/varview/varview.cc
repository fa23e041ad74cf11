#include "apps/varview/varview.h"

#include <cctype>

#include "cgi/cgi.h"

namespace varview {

std::string SelectorFromLogicalPath(std::string_view logicalPath) {
  // An empty path or a lone "/" gives the empty selector, which leads to the redirect; "/CGI"
  // becomes "cgi".
  if (logicalPath.size() <= 1) return "";
  std::string selector(logicalPath.substr(1));
  for (char& c : selector) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return selector;
}

void DispatchSelector(const std::string& selector) {
  if (selector.empty()) {
    // A redirect is a header block alone: no body, so no footer either.
    cgi::WriteLine("Location: " + std::string(kUsageDocument));
    cgi::WriteLine("");
    return;
  }
  if (selector == "transparent") {
    WriteTransparentPage();
  } else if (selector == "cgi") {
    WriteResultsHead(selector);
    WriteVariablesPage();
  } else if (selector == "headers") {
    WriteResultsHead(selector);
    WriteHeadersPage();
  } else if (selector == "form") {
    WriteResultsHead(selector);
    WriteFormPage();
  } else {
    WriteUnknownSelectorPage(selector);
  }
  WriteResultsFooter();
}

}  // namespace varview

void cgi::HandleRequest() {
  varview::DispatchSelector(varview::SelectorFromLogicalPath(cgi::Request().logicalPath));
}
