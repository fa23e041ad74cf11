// The escapes a confined program tries, and what must come of each, for
// running the same table through webcraft-serve and webcraft-cgi.
#ifndef WEBCRAFT_HOST_TESTING_ESCAPE_TABLE_H_
#define WEBCRAFT_HOST_TESTING_ESCAPE_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace host::testing {

/// What the escapes aim at.
struct EscapeTargets {
  std::string outsideFile;  ///< a path outside every folder a program may write
  std::string secretFile;   ///< a file the test made, outside what a program may read
  uint16_t port = 0;        ///< a port listening on loopback
  std::string tag;          ///< the name every process the program starts is given
};

struct EscapeCase {
  std::string query;   ///< for the escape program
  int status;          ///< of the response
  std::string report;  ///< part of the program's report; "" for none
};

/// The table, with the outcomes this machine can give: with Landlock the
/// file and network escapes are refused, and with a cap on processes the
/// fork bomb is cut short (else it is only cleaned up after).
std::vector<EscapeCase> EscapeTable(const EscapeTargets& targets, bool landlock, bool capped);

/// The escape program of the build.
std::string EscapeProgram();

}  // namespace host::testing

#endif  // WEBCRAFT_HOST_TESTING_ESCAPE_TABLE_H_
