// A gateway program for the server's tests whose behaviour is picked by the
// request's query string, so that one binary can misbehave in every way the
// server has to survive. It reads only the two profile keys it needs, with a
// reader of its own, so that it does not depend on the framework under test.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "host/testing/profile_keys.h"

namespace {

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void HangForever() {
  for (;;) pause();
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto keys = host::testing::ReadProfileKeys(argv[1]);
  const std::string out = keys["Output File"];
  const std::string query = keys["Query String"];
  const std::string ok = "Content-type: text/plain\r\n\r\nok " + query + "\r\n";

  if (query == "hang") HangForever();
  if (query == "hang-hard") {
    signal(SIGTERM, SIG_IGN);
    HangForever();
  }
  // "hang-child=TAG" and "leave-child=TAG" start a child named TAG that
  // hangs: a child in the program's process group must not outlive the
  // request, whether the program hangs too or ends at once.
  const std::size_t eq = query.find('=');
  const std::string verb = query.substr(0, eq);
  if (verb == "hang-child" || verb == "leave-child") {
    if (fork() == 0) {
      prctl(PR_SET_NAME, query.substr(eq + 1).c_str());
      HangForever();
    }
    if (verb == "hang-child") HangForever();
    Write(out, ok);
    return 0;
  }
  // "hang-session=TAG": a child named TAG in a session of its own, beyond
  // the reach of the program's process group, while the program hangs.
  if (verb == "hang-session") {
    if (fork() == 0) {
      setsid();
      prctl(PR_SET_NAME, query.substr(eq + 1).c_str());
      HangForever();
    }
    HangForever();
  }
  if (query == "crash") {
    // A sanitizer's own handler would turn the crash into a plain exit.
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  if (query == "exit3") {
    Write(out, ok);
    return 3;
  }
  if (query == "nothing")
    Write(out, "");
  else if (query == "nofile") {
  } else if (query == "badheaders")
    Write(out, "this is no header line\r\n\r\nbody\r\n");
  else if (query == "badstatus")
    Write(out, "Status: abc\r\nContent-type: text/plain\r\n\r\nx");
  else if (query == "hugeheaders")
    Write(out, "Content-type: text/plain\r\n" +
                   Repeat("X-Filler: " + std::string(90, 'f') + "\r\n", 700) + "\r\nbody");
  else if (query == "framing")
    Write(out,
          "Content-type: text/plain\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n"
          "Connection: close\r\n\r\nhello framing");
  else if (query == "nph")
    Write(out, "HTTP/1.0 201 Created\r\nContent-type: text/plain\r\nX-From: nph\r\n\r\nmade");
  else if (query == "lf")
    Write(out, "Content-type: text/plain\nStatus: 404 Not Here\n\nlf body");
  else if (query == "big")
    Write(out, "Content-type: text/plain\r\n\r\n" + std::string(3u << 20, 'b'));
  else if (query == "toobig") {
    signal(SIGXFSZ, SIG_IGN);
    Write(out, "Content-type: text/plain\r\n\r\n" + std::string(8u << 20, 'b'));
  } else if (query.rfind("sleep", 0) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(query.c_str() + 5)));
    Write(out, ok);
  } else
    Write(out, ok);
  return 0;
}
