#include "checks.h"

#include <gtest/gtest.h>

#include "loader_fixture.h"

namespace {

using ChecksTest = LoaderTest;

TEST_F(ChecksTest, BootDriveTextNamesAHardDisk) {
  struct Case {
    int boot;
    const char* want;
  };
  for (Case c : {Case{1, "C:"}, Case{2, "C:"}, Case{-1, "C:"}, Case{3, "C:"}, Case{4, "D:"},
                 Case{5, "E:"}}) {
    machine.boot_drive = c.boot;
    EXPECT_EQ(BootDriveText().str(), c.want) << "boot drive " << c.boot;
  }
}

TEST_F(ChecksTest, PrefixBootDriveCompletesOnlyRootedPaths) {
  struct Case {
    const char* path;
    const char* want;
  };
  for (Case c : {Case{"\\TEMP", "D:\\TEMP"}, Case{"C:\\TEMP", "C:\\TEMP"}, Case{"TEMP", "TEMP"},
                 Case{"", ""}}) {
    EXPECT_EQ(PrefixBootDrive(c.path, "D:").str(), c.want) << c.path;
  }
}

TEST_F(ChecksTest, ProbeEnvironmentDirectory) {
  machine.AddDirectory("C:\\TEMP");
  machine.AddDirectory("C:\\TMP");
  struct Case {
    std::vector<std::string> environment;
    int want;
    const char* directory;  // as the caller holds it afterwards
  };
  const Case cases[] = {
      {{"TEMP=C:\\TEMP"}, 0, "C:\\TEMP"},
      {{"temp=C:\\TMP"}, 0, "C:\\TMP"},      // the second lookup
      {{"Temp=C:\\TMP"}, 1, "KEPT"},         // neither spelling
      {{"TEMPDIR=C:\\TMP"}, 1, "KEPT"},      // a longer name
      {{"TEMP=C:\\TEMP\\"}, 0, "C:\\TEMP"},  // one backslash less
      {{"TEMP=C:\\NONE"}, 1, "C:\\NONE"},    // value kept on failure
      {{"TEMP="}, 1, ""},
      {{"TEMP=\\TMP", "temp=C:\\TEMP"}, 0, "\\TMP"},  // upper case first
  };
  for (const Case& c : cases) {
    machine.environment = c.environment;
    CString directory = "KEPT";
    EXPECT_EQ(ProbeEnvironmentDirectory("temp", directory), c.want) << c.environment[0];
    EXPECT_EQ(directory.str(), c.directory) << c.environment[0];
  }
}

TEST_F(ChecksTest, ProbeChangesIntoTheDirectoryAndEmptyValueTouchesNothing) {
  machine.AddDirectory("C:\\TEMP");
  machine.environment = {"TEMP=\\TEMP"};
  CString directory;
  ASSERT_EQ(ProbeEnvironmentDirectory("temp", directory), 0);
  EXPECT_EQ(machine.CurrentDirectoryOf('C'), "C:\\TEMP");

  // Drops the chdir of the first probe, so that the log covers the empty value alone.
  machine.disk_log.clear();
  machine.environment = {"TEMP="};
  EXPECT_EQ(ProbeEnvironmentDirectory("temp", directory), 1);
  EXPECT_TRUE(machine.disk_log.empty());
}

TEST_F(ChecksTest, GetFreeKilobytes) {
  machine.AddDrive('E', 600ull * 4 * 512);           // 1,228,800 bytes
  machine.AddDrive('F', 8ull * 1024 * 1024 * 1024);  // 8 GiB
  machine.AddDrive('G', 4ull * 1024 * 1024 * 1024 + 1023);
  struct Case {
    char letter;
    int want;
    const char* text;
  };
  const Case cases[] = {
      {'E', 0, "1200"}, {'F', 0, "8388608"}, {'G', 0, "4194304"},
      {'C', 0, "2048"}, {'@', 0, "2048"},  // the current drive is C:
      {'c', 1, "0"},    {'Q', 1, "0"},       {'1', 1, "0"},
  };
  for (const Case& c : cases) {
    CString text = "unset";
    EXPECT_EQ(GetFreeKilobytes(c.letter, text), c.want) << c.letter;
    EXPECT_EQ(text.str(), c.text) << c.letter;
  }
}

TEST_F(ChecksTest, CompareSizes) {
  struct Case {
    const char* free;
    const char* required;
    int want;
  };
  const Case cases[] = {
      {"1200", "300", SpaceEnough},
      {"301", "300", SpaceEnough},
      {"300", "300", SpaceShort},
      {"0", "300", SpaceShort},
      {"", "300", SpaceShort},
      {"301", " 300", SpaceEnough},
      {"301", "300K", SpaceEnough},
      {"300", "\t+300", SpaceShort},
      {"301", "-5", SpaceEnough},
      {"x301", "300", SpaceShort},
      // Larger than 32 bits: compared as numbers, not modulo 2^32.
      {"4294967296", "300", SpaceEnough},
      {"8388608", "300", SpaceEnough},
      {"99999999999999999999999", "300", SpaceEnough},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareSizes(c.free, c.required), c.want)
        << "free '" << c.free << "' required '" << c.required << "'";
  }
}

TEST_F(ChecksTest, RequiredSizeComesFromTheStringTable) {
  EXPECT_EQ(RequiredSizeText().str(), "300");
}

}  // namespace
