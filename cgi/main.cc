#include "cgi/cgi.h"
#include "cgi/internal.h"
#include "cgi/platform.h"

int main(int argc, char** argv) {
  cgi::platform::SetProgramArguments(argc, argv);
  if (cgi::StartedAsCgiProgram(argc, argv)) return cgi::RunCgiRequest();
  return cgi::RunRequest();
}
