#include <cstdlib>

#include "cgi/cgi.h"
#include "cgi/internal.h"
#include "cgi/platform.h"

int main(int argc, char** argv) {
  cgi::platform::SetProgramArguments(argc, argv);
  // Asked here, so that a start with a profile touches no page of the
  // code that serves the other kind.
  if (std::getenv("GATEWAY_INTERFACE") != nullptr && cgi::StartedAsCgiProgram(argc, argv)) {
    return cgi::RunCgiRequest();
  }
  return cgi::RunRequest();
}
