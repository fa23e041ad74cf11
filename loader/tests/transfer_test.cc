#include "transfer.h"

#include <gtest/gtest.h>

#include "loader_fixture.h"

namespace {

class TransferTest : public LoaderTest {
 protected:
  // Copying creates files but no directories, so the target has to exist beforehand.
  TransferTest() { machine.AddDirectory("C:\\TARGET"); }

  int Copy(const std::string& contents) {
    machine.AddFile("A:\\SOURCE.BIN", contents);
    return CopyOneFile("A:\\SOURCE.BIN", "C:\\TARGET\\COPY.BIN");
  }
  std::string Copied() const {
    return machine.FileContents("C:\\TARGET\\COPY.BIN").value_or("<none>");
  }
  std::vector<std::size_t> Writes() const { return machine.WritesTo("C:\\TARGET\\COPY.BIN"); }

  // Has no window until Create is called; only the test that compares the message's owner needs
  // one.
  CDialog owner{IDD_LOADING};
};

using Sizes = std::vector<std::size_t>;

TEST_F(TransferTest, CopiesInPassesOfTheBuffer) {
  struct Case {
    std::size_t size;
    std::size_t largest_allocation;
    Sizes writes;
    Sizes allocations;
  };
  // With 100,000 bytes the request for 65,528 is refused and 32,764 granted: three full passes
  // make 98,292 bytes and the fourth writes the other 1,708. With 65,529 bytes a second pass
  // carries a single byte.
  const Case cases[] = {
      {1024, SIZE_MAX, {1024}, {1024}},
      {65528, SIZE_MAX, {65528}, {65528}},
      {65529, SIZE_MAX, {65528, 1}, {65528}},
      {100000, 32764, {32764, 32764, 32764, 1708}, {65528, 32764}},
      {5000, 3000, {2500, 2500}, {5000, 2500}},
  };
  for (const Case& c : cases) {
    machine.largest_allocation = c.largest_allocation;
    machine.allocation_sizes.clear();
    std::string source = Pattern(c.size);
    EXPECT_EQ(Copy(source), 0) << c.size;
    // Comparing inside EXPECT_TRUE keeps thousands of binary bytes out of a failure report.
    EXPECT_TRUE(Copied() == source) << c.size;
    EXPECT_EQ(Writes(), c.writes) << c.size;
    EXPECT_EQ(machine.allocation_sizes, c.allocations) << c.size;
    EXPECT_EQ(machine.live_blocks, 0u) << c.size;
  }
}

TEST_F(TransferTest, TooSmallSourceLeavesAnEmptyDestination) {
  EXPECT_EQ(Copy(Pattern(1023)), 1);
  // The destination is opened before the length is checked, so a refused source still leaves an
  // empty file.
  EXPECT_EQ(Copied(), "");
  EXPECT_EQ(Copy(""), 1);
  EXPECT_EQ(Copied(), "");
  // The length check comes before the buffer is requested.
  EXPECT_TRUE(machine.allocation_sizes.empty());
}

TEST_F(TransferTest, NoMemoryHalvesDownToOneByteThenFails) {
  machine.largest_allocation = 0;
  EXPECT_EQ(Copy(Pattern(70000)), 1);
  EXPECT_EQ(machine.allocation_sizes, (Sizes{65528, 32764, 16382, 8191, 4095, 2047, 1023, 511, 255,
                                             127, 63, 31, 15, 7, 3, 1}));
  EXPECT_EQ(Copied(), "");
}

TEST_F(TransferTest, UnlockableBufferIsFreedAndFails) {
  machine.refuse_lock = true;
  EXPECT_EQ(Copy(Pattern(2000)), 1);
  EXPECT_EQ(machine.live_blocks, 0u);
  EXPECT_EQ(Copied(), "");
}

TEST_F(TransferTest, ExistingDestinationIsReplacedExactly) {
  // The old file has 9,004 bytes; if it were not truncated, its tail would follow the 2,000 new
  // ones.
  machine.AddFile("C:\\TARGET\\COPY.BIN", Pattern(9000) + "tail");
  std::string source = Pattern(2000);
  ASSERT_EQ(Copy(source), 0);
  EXPECT_TRUE(Copied() == source);
}

TEST_F(TransferTest, FullDiskFailsAndKeepsWhatWasWritten) {
  machine.SetFreeBytes('C', 40000);
  machine.largest_allocation = 32764;
  EXPECT_EQ(Copy(Pattern(100000)), 1);
  // The second write gets only the 7,236 bytes that were left. The partial file stays on the disk,
  // while the buffer is still freed.
  EXPECT_EQ(Writes(), (Sizes{32764, 40000 - 32764}));
  EXPECT_TRUE(Copied() == Pattern(40000));
  EXPECT_EQ(machine.live_blocks, 0u);
}

TEST_F(TransferTest, UnopenableFilesFailWithoutCreatingAnything) {
  // The source is opened first, so its absence leaves no empty destination behind.
  EXPECT_EQ(CopyOneFile("A:\\MISSING.BIN", "C:\\TARGET\\COPY.BIN"), 1);
  EXPECT_FALSE(machine.FileContents("C:\\TARGET\\COPY.BIN"));
  EXPECT_EQ(CopyOneFile("A:\\OVINST.OIX", "C:\\NODIR\\COPY.BIN"), 1);
  EXPECT_FALSE(machine.FileContents("C:\\NODIR\\COPY.BIN"));
}

TEST_F(TransferTest, TransferCopiesBothFilesSilently) {
  CString setup_path;
  ASSERT_EQ(TransferInstaller(&owner, "A:", "C:\\TARGET", setup_path), 0);
  EXPECT_EQ(setup_path.str(), "C:\\TARGET\\OVINST.EXE");
  EXPECT_EQ(machine.FileContents("C:\\TARGET\\OVINST.EXE"), setup_bytes);
  EXPECT_EQ(machine.FileContents("C:\\TARGET\\OVDEL.EXE"), companion_bytes);
  EXPECT_TRUE(machine.message_boxes.empty());
}

TEST_F(TransferTest, MissingCompanionIsNotReported) {
  machine.RemoveFile("A:\\OVDEL.OIX");
  CString setup_path;
  // The companion's result is dropped: its absence changes neither the return value nor the
  // screen.
  EXPECT_EQ(TransferInstaller(&owner, "A:", "C:\\TARGET", setup_path), 0);
  EXPECT_EQ(machine.FileContents("C:\\TARGET\\OVINST.EXE"), setup_bytes);
  EXPECT_TRUE(machine.message_boxes.empty());
}

TEST_F(TransferTest, FailedSetupCopyShowsOneMessageNamingItsSource) {
  machine.RemoveFile("A:\\OVINST.OIX");
  machine.RemoveFile("A:\\OVDEL.OIX");
  ASSERT_TRUE(owner.Create(IDD_LOADING));
  CString setup_path;
  EXPECT_EQ(TransferInstaller(&owner, "A:", "C:\\TARGET", setup_path), -1);
  // The path is filled in even when the copy fails.
  EXPECT_EQ(setup_path.str(), "C:\\TARGET\\OVINST.EXE");
  // Both sources are gone, yet only the setup program's failure is reported.
  ASSERT_EQ(machine.message_boxes.size(), 1u);
  const auto& box = machine.message_boxes[0];
  EXPECT_EQ(box.text, "Install Loader error copying file A:\\OVINST.OIX.");
  EXPECT_EQ(box.caption, "Orvane Install Loader");
  EXPECT_EQ(box.style, MB_OK);
  EXPECT_EQ(box.owner, owner.m_hWnd);
}

TEST_F(TransferTest, CompanionIsCopiedEvenWhenTheSetupProgramFails) {
  machine.RemoveFile("A:\\OVINST.OIX");
  CString setup_path;
  EXPECT_EQ(TransferInstaller(&owner, "A:", "C:\\TARGET", setup_path), -1);
  // The failure is acted on only after both copies have been tried.
  EXPECT_EQ(machine.FileContents("C:\\TARGET\\OVDEL.EXE"), companion_bytes);
}

TEST_F(TransferTest, CommandLineQuotesOnlyPathsWithSpaces) {
  struct Case {
    const char* setup;
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {"C:\\TEMP\\OVINST.EXE", "A:", "C:\\TEMP\\OVINST.EXE /P A:"},
      {"C:\\USERS\\JO ANN\\TEMP\\OVINST.EXE",
       "A:", "\"C:\\USERS\\JO ANN\\TEMP\\OVINST.EXE\" /P A:"},
      {"C:\\TEMP\\OVINST.EXE", "D:\\DISK 1", "C:\\TEMP\\OVINST.EXE /P \"D:\\DISK 1\""},
      {"C:\\TEMP\\OVINST.EXE", "", "C:\\TEMP\\OVINST.EXE /P "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetupCommandLine(c.setup, c.source).str(), c.want);
  }
}

}  // namespace
