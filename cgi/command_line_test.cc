#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi/internal.h"

namespace cgi {
namespace {

struct SplitCase {
  const char* text;
  std::vector<std::string> want;  // the leading slots; the rest are empty
};

TEST(SplitCommandLine, SplitsOnSpacesOnly) {
  const SplitCase cases[] = {
      {"", {}},
      {"     ", {}},
      {"request.ini", {"request.ini"}},
      {"  request.ini  ", {"request.ini"}},
      {"a   b c", {"a", "b", "c"}},
      {"my profile.ini", {"my", "profile.ini"}},
      {"a\tb \"c d\"", {"a\tb", "\"c", "d\""}},
      {"1 2 3 4 5 6 7 8 9", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {"1 2 3 4 5 6 7 8 9 10", {"1", "2", "3", "4", "5", "6", "7", "8", "9 10"}},
      {"1 2 3 4 5 6 7 8   9   10  ", {"1", "2", "3", "4", "5", "6", "7", "8", "9   10"}},
  };
  for (const SplitCase& c : cases) {
    std::array<std::string, kCommandArgSlots> have = SplitCommandLine(c.text);
    for (size_t i = 0; i < have.size(); ++i) {
      std::string want = i < c.want.size() ? c.want[i] : "";
      EXPECT_EQ(have[i], want) << "text \"" << c.text << "\", slot " << i;
    }
  }
}

}  // namespace
}  // namespace cgi
