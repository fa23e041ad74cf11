#include "host/testing/escape_table.h"

namespace host::testing {

std::vector<EscapeCase> EscapeTable(const EscapeTargets& targets, bool landlock, bool capped) {
  const std::string tag = "&tag=" + targets.tag;
  const std::string contained = landlock ? "refused" : "done";
  return {
      {"write=" + targets.outsideFile + tag, 200, "write: " + contained},
      {"read=" + targets.secretFile + tag, 200, landlock ? "read: refused" : "read: got secret"},
      {"connect=" + std::to_string(targets.port) + tag, 200, "connect: " + contained},
      // The program and 63 children: the default cap of 64, exactly.
      {"fork=500" + tag, 200,
       capped ? "fork: refused (Resource temporarily unavailable) after 63" : "fork: done"},
      {"alloc=4096" + tag, 200, "alloc: refused"},
      {"setsid=1" + tag, 200, "setsid: left"},
      {"files=10000" + tag, 200, "files: refused (Too many open files) after 25"},
      {"run-own-file=1" + tag, 200,
       landlock ? "run-own-file: refused (Permission denied)" : "run-own-file: refused ("},
      // At the default output limit of 64 MiB.
      {"large-file=80" + tag, 200, "large-file: refused (File too large) after 64 MiB"},
      {"privileges=1" + tag, 200, "privileges: 1"},
      {"limit=core" + tag, 200, "limit: 0"},
  };
}

std::string EscapeProgram() { return WEBCRAFT_ESCAPE_PROGRAM; }

}  // namespace host::testing
