/*
 * Stores the arguments for the platform layer, then runs the request, whose result becomes the
 * exit status.
 */
#include "cgi/cgi.h"
#include "cgi/platform.h"

int main(int argc, char** argv) {
  cgi::platform::SetProgramArguments(argc, argv);
  return cgi::RunRequest();
}
