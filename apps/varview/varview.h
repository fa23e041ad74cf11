// The request viewer: shows back what the web server told the program about
// a request. The caller picks the report by the path after the program's URL.
// Every text of the request that a page shows is HTML-escaped; the program's
// own texts are written as they stand.
#ifndef WEBCRAFT_APPS_VARVIEW_VARVIEW_H_
#define WEBCRAFT_APPS_VARVIEW_VARVIEW_H_

#include <string>
#include <string_view>

namespace varview {

/// URL path of the page that lists the selectors; served by the web server.
inline constexpr std::string_view kUsageDocument = "/varview.htm";

/// The selector named by a Logical Path: everything after its first
/// character, whatever that is, in lower case. Empty for a path of no or one
/// character. Nothing else is removed.
std::string SelectorFromLogicalPath(std::string_view logicalPath);

/// The ten lines that open every result page: the header block with the
/// content type and the script name, then the page's title, version, server
/// and `selector` lines and the link to the usage document.
void WriteResultsHead(std::string_view selector);

/// The four lines that close every page but the redirect.
void WriteResultsFooter();

/// Writes the response for `selector`, footer included where there is one.
void DispatchSelector(const std::string& selector);

/// The pages, each written after the results head.
void WriteVariablesPage();
void WriteHeadersPage();
void WriteFormPage();

/// A complete HTTP response of its own, status line included: the results
/// head under a "200 OK" status line, and one sentence.
void WriteTransparentPage();

/// A complete HTTP response with status 404 for a selector that names no
/// report: the results head, one line naming the selector with a link to the
/// usage document.
void WriteUnknownSelectorPage(std::string_view selector);

}  // namespace varview

#endif  // WEBCRAFT_APPS_VARVIEW_VARVIEW_H_
