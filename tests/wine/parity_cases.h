// The requests on which a program's native and Windows builds must answer
// byte for byte alike.
#ifndef WEBCRAFT_TESTS_WINE_PARITY_CASES_H_
#define WEBCRAFT_TESTS_WINE_PARITY_CASES_H_

#include <map>
#include <string>
#include <vector>

namespace parity {

/// One request. Both builds run in a directory of their own holding the
/// profile "p.ini" and `files`, with every path relative to it.
struct ParityCase {
  std::string name;     ///< letters, digits and underscores
  std::string program;  ///< the program's name without ".exe"
  std::string profile;  ///< written with CR LF line ends unless `keep_line_ends`
  bool keep_line_ends = false;
  std::map<std::string, std::string> files = {};  ///< value files, as given
  std::vector<std::string> arguments = {};        ///< after the profile's path
  /// Start the Windows program from a folder whose name holds a space, so
  /// that its name on the command line is quoted.
  bool quoted_program_name = false;
  /// Text the native response must hold, so that a case cannot pass on two
  /// equally broken runs; empty when the request must leave no response.
  std::string expect = {};
};

/// Every case, of every program.
std::vector<ParityCase> ParityCases();

}  // namespace parity

#endif  // WEBCRAFT_TESTS_WINE_PARITY_CASES_H_
