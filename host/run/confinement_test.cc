#include "host/run/confinement.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

namespace host {
namespace {

TEST(PrepareConfinement, FindsTheProgramsUserAsTheSystemDoes) {
  if (geteuid() != 0) GTEST_SKIP() << "looks a user up only when started as root";
  for (const char* name : {"nobody", "www-data", "daemon"}) {
    SCOPED_TRACE(name);
    const passwd* expected = getpwnam(name);
    ASSERT_NE(expected, nullptr);
    Confinement confinement;
    confinement.runAs = name;
    ASSERT_EQ(PrepareConfinement(confinement, nullptr), "");
    EXPECT_EQ(confinement.uid, expected->pw_uid);
    EXPECT_EQ(confinement.gid, expected->pw_gid);
  }
  for (const auto& [name, error] : {std::pair{"root", "the programs may not run as root: root"},
                                    {"nobod", "no such user to run the programs as: nobod"},
                                    {"nobody:", "no such user to run the programs as: nobody:"}}) {
    Confinement confinement;
    confinement.runAs = name;
    EXPECT_EQ(PrepareConfinement(confinement, nullptr), error);
  }
}

}  // namespace
}  // namespace host
