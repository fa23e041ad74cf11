// The life of a gateway process, and the framework's single error trap.
#include <exception>
#include <string>

#include "cgi/internal.h"
#include "cgi/output.h"
#include "cgi/platform.h"

namespace cgi {

int RunRequest() { return RunLoadedBy(LoadRequest); }

int RunLoadedBy(void (*load)()) {
  try {
    load();
    HandleRequest();
    output::Close();
    return 0;
  } catch (const CgiError& error) {
    MutableRequest().errorText = error.description;
  } catch (const std::exception& error) {
    // Any other failure (out of memory, a library's own exception) still
    // answers the request instead of leaving a half-written page.
    MutableRequest().errorText = error.what();
  } catch (...) {
    MutableRequest().errorText = "an unexpected error";
  }
  if (!output::IsOpen()) platform::ReportStartWithoutProfile(Request().profilePath);
  WriteErrorPage();
}

}  // namespace cgi
