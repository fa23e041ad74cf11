#include <gtest/gtest.h>

#include "loader_fixture.h"

namespace {

class StartUpTest : public LoaderTest {
 protected:
  StartUpTest() {
    app.m_pszAppName = CString();  // start-up must find the title itself
    machine.AddDirectory("C:\\TEMP");
    machine.AddDirectory("C:\\TMP");
  }
  /// Runs the loader; a load path dialog, if shown, is left with Exit.
  int Start() {
    machine.dialog_script.push_back({std::nullopt, IDCANCEL, nullptr});
    return AfxWinMain(machine);
  }
  bool LoadPathDialogShown() const {
    return machine.dialogs_created == std::vector<int>{IDD_LOADING, IDD_LOAD_PATH};
  }
  bool Probed(const std::string& directory) const {
    for (const std::string& entry : machine.disk_log) {
      if (entry == "chdir " + directory) return true;
    }
    return false;
  }
};

TEST_F(StartUpTest, FirstUsableCandidateGetsTheSetupProgram) {
  machine.AddDrive('D', 4096 * kKilobyte);
  machine.AddDirectory("D:\\TEMP");
  machine.AddDrive('E', 300 * kKilobyte);
  machine.AddDirectory("E:\\TEMP");
  machine.AddDrive('F', 301 * kKilobyte);
  machine.AddDirectory("F:\\TEMP");
  machine.AddDrive('G', 8ull * 1024 * 1024 * kKilobyte);
  machine.AddDirectory("G:\\TEMP");
  machine.AddDirectory("C:\\JO ANN\\TEMP");
  struct Case {
    std::vector<std::string> environment;
    int boot;
    const char* target;
  };
  const Case cases[] = {
      {{"TEMP=C:\\TEMP", "TMP=C:\\TMP"}, 3, "C:\\TEMP"},
      {{"TEMP=C:\\TEMP\\"}, 3, "C:\\TEMP"},
      {{"TEMP=\\TEMP"}, 4, "D:\\TEMP"},
      {{"TMP=C:\\TMP"}, 3, "C:\\TMP"},
      {{"TEMP=C:\\NONE", "TMP=C:\\TMP"}, 3, "C:\\TMP"},
      {{"TEMP=", "tmp=C:\\TMP"}, 3, "C:\\TMP"},
      {{"TEMP=E:\\TEMP", "TMP=C:\\TMP"}, 3, "C:\\TMP"},   // exactly 300 KB
      {{"TEMP=F:\\TEMP", "TMP=C:\\TMP"}, 3, "F:\\TEMP"},  // 301 KB
      {{"TEMP=c:\\temp", "TMP=C:\\TMP"}, 3, "C:\\TMP"},   // drive c refused
      {{"TEMP=G:\\TEMP"}, 3, "G:\\TEMP"},                 // 8 GiB free
      {{"TEMP=C:\\NONE", "TMP=Q:\\TMP"}, 3, "C:\\WINDOWS"},
      {{}, 3, "C:\\WINDOWS"},
  };
  for (const Case& c : cases) {
    machine.environment = c.environment;
    machine.boot_drive = c.boot;
    machine.started_programs.clear();
    machine.dialogs_created.clear();
    std::string target = c.target;
    machine.RemoveFile(target + "\\OVINST.EXE");  // left by an earlier case
    machine.RemoveFile(target + "\\OVDEL.EXE");
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(machine.started_programs, std::vector<std::string>{target + "\\OVINST.EXE /P A:"})
        << c.target;
    EXPECT_EQ(machine.FileContents(target + "\\OVINST.EXE"), setup_bytes);
    EXPECT_EQ(machine.FileContents(target + "\\OVDEL.EXE"), companion_bytes);
    EXPECT_EQ(machine.dialogs_created, std::vector<int>{IDD_LOADING});
    machine.dialog_script.clear();
  }
  EXPECT_TRUE(machine.message_boxes.empty());
  EXPECT_FALSE(Probed("C:\\WINDOWS")) << "the Windows directory is not probed";
}

TEST_F(StartUpTest, UsableTempLeavesTmpAlone) {
  machine.environment = {"TEMP=C:\\TEMP", "TMP=C:\\TMP"};
  Start();
  EXPECT_TRUE(Probed("C:\\TEMP"));
  // The search stops at the first usable candidate, so TMP must leave no trace, not even a probe.
  EXPECT_FALSE(Probed("C:\\TMP"));
}

TEST_F(StartUpTest, RootedTempIsProbedOnTheCurrentDriveAndMeasuredOnBoot) {
  // Both C:\TEMP and D:\TEMP have to exist: the raw value \TEMP is probed on the current drive C:,
  // and only afterwards completed with the letter of boot drive 4, D:.
  machine.AddDrive('D', 4096 * kKilobyte);
  machine.AddDirectory("D:\\TEMP");
  machine.environment = {"TEMP=\\TEMP"};
  machine.boot_drive = 4;
  Start();
  EXPECT_EQ(machine.CurrentDirectoryOf('C'), "C:\\TEMP");
  // D: still stands at its root, so the probe never went there.
  EXPECT_EQ(machine.CurrentDirectoryOf('D'), "D:");
  EXPECT_TRUE(machine.FileContents("D:\\TEMP\\OVINST.EXE"));
  EXPECT_FALSE(machine.FileContents("C:\\TEMP\\OVINST.EXE"));
}

TEST_F(StartUpTest, TempWithASpaceIsQuoted) {
  machine.AddDirectory("C:\\JO ANN\\TEMP");
  machine.environment = {"TEMP=C:\\JO ANN\\TEMP"};
  Start();
  EXPECT_EQ(machine.started_programs,
            std::vector<std::string>{"\"C:\\JO ANN\\TEMP\\OVINST.EXE\" /P A:"});
}

TEST_F(StartUpTest, NoRoomAnywhereShowsTheLoadPathDialog) {
  // All three candidates lie on C:, so this one figure rules them all out.
  machine.SetFreeBytes('C', 300 * kKilobyte);
  machine.environment = {"TEMP=C:\\TEMP", "TMP=C:\\TMP"};
  EXPECT_EQ(Start(), 0);
  EXPECT_TRUE(LoadPathDialogShown());
  // Shows that the dialog was closed by the queued Exit and not for want of a scripted answer.
  EXPECT_FALSE(machine.script_ran_out);
  EXPECT_TRUE(machine.started_programs.empty());
  EXPECT_TRUE(machine.message_boxes.empty());
}

TEST_F(StartUpTest, OverlongWindowsDirectoryIsRefusedNotOverread) {
  // "C:\" and 124 letters make 127 characters, the longest path accepted; the "W" added below
  // makes 128, and the directory is refused although it exists.
  machine.windows_directory = "C:\\" + std::string(124, 'W');  // 127 fits
  machine.AddDirectory(machine.windows_directory);
  Start();
  EXPECT_EQ(machine.started_programs.size(), 1u);

  // The second run must be judged by its own entries.
  machine.started_programs.clear();
  machine.dialogs_created.clear();
  machine.windows_directory += "W";
  machine.AddDirectory(machine.windows_directory);
  Start();
  EXPECT_TRUE(machine.started_programs.empty());
  EXPECT_TRUE(LoadPathDialogShown());
}

TEST_F(StartUpTest, FailedCopyStopsTheSearchAndFallsBackToTheDialog) {
  machine.RemoveFile("A:\\OVINST.OIX");
  machine.environment = {"TEMP=C:\\TEMP", "TMP=C:\\TMP"};
  Start();
  ASSERT_EQ(machine.message_boxes.size(), 1u);
  EXPECT_EQ(machine.message_boxes[0].text, Message(IDS_COPY_ERROR, "A:\\OVINST.OIX"));
  EXPECT_EQ(machine.message_boxes[0].caption, "Orvane Install Loader");
  EXPECT_NE(machine.message_boxes[0].owner, 0u) << "owned by the loading box";
  EXPECT_FALSE(Probed("C:\\TMP"));
  EXPECT_FALSE(machine.FileContents("C:\\TMP\\OVDEL.EXE"));
  EXPECT_FALSE(machine.FileContents("C:\\WINDOWS\\OVDEL.EXE"));
  EXPECT_TRUE(LoadPathDialogShown());
}

TEST_F(StartUpTest, DialogsAreGreyCentredAndGoneAtTheEnd) {
  machine.environment = {"TEMP=C:\\TEMP"};
  machine.SetFreeBytes('C', 100 * kKilobyte);  // so both dialogs appear
  Start();
  EXPECT_TRUE(machine.dialog_colors_set);
  EXPECT_EQ(machine.dialog_background, 0xC0C0C0u);
  EXPECT_EQ(machine.dialog_text, 0u);
  std::vector<platform::Rect> dialogs;
  // Records outlive their windows, which lets the test look at both dialogs after the program has
  // ended. Those with template 0 are not dialogs and are skipped.
  for (const auto& [handle, record] : machine.windows) {
    if (record.template_id == 0) continue;
    EXPECT_FALSE(record.alive) << record.template_id;
    EXPECT_TRUE(record.moved) << record.template_id;
    dialogs.push_back(record.rect);
  }
  ASSERT_EQ(dialogs.size(), 2u);
  // Half of what the dialog leaves free: (640 - 176) / 2 = 232 and (480 - 70) / 2 = 205. The
  // second gives (640 - 208) / 2 = 216 and (480 - 128) / 2 = 176.
  EXPECT_EQ(dialogs[0].left, 232);  // 176 x 70 on 640 x 480
  EXPECT_EQ(dialogs[0].top, 205);
  EXPECT_EQ(dialogs[0].right - dialogs[0].left, 176);
  EXPECT_EQ(dialogs[1].left, 216);  // 208 x 128
  EXPECT_EQ(dialogs[1].top, 176);
}

TEST_F(StartUpTest, CentringTruncatesTowardZero) {
  struct Case {
    int width, height, x, y;
  };
  const Case cases[] = {
      {640, 480, 232, 205},
      {1024, 768, 424, 349},
      {175, 67, 0, -1},  // a screen smaller than the 176 x 70 dialog
  };
  for (const Case& c : cases) {
    machine.screen_width = c.width;
    machine.screen_height = c.height;
    struct Centred : CDialog {
      Centred() : CDialog(IDD_LOADING) {}
      int OnCreate() override { return CenterOnScreen(this); }
    } centred;
    ASSERT_TRUE(centred.Create(IDD_LOADING));
    RECT rect;
    centred.GetWindowRect(&rect);
    EXPECT_EQ(rect.left, c.x) << c.width;
    EXPECT_EQ(rect.top, c.y) << c.height;
    EXPECT_EQ(rect.right - rect.left, 176);
    EXPECT_EQ(rect.bottom - rect.top, 70);
  }
}

TEST_F(StartUpTest, FailedWindowCreationStillPlaces) {
  // Makes window creation fail, so the copy error has to be reported without a loading box.
  machine.default_create_answer = -1;
  machine.environment = {"TEMP=C:\\TEMP"};
  machine.RemoveFile("A:\\OVINST.OIX");
  EXPECT_EQ(Start(), 0);
  ASSERT_EQ(machine.message_boxes.size(), 1u);
  EXPECT_EQ(machine.message_boxes[0].owner, 0u) << "no window to own it";
}

TEST_F(StartUpTest, SourceDirectoryIsTheProgramsDirectoryInUpperCase) {
  machine.lead_bytes = {0x81};
  struct Case {
    std::string module;
    std::string source;
    bool message;
  };
  const Case cases[] = {
      {"A:\\INSTALL.EXE", "A:", false},
      {"c:\\disk1\\install.exe", "C:\\DISK1", false},
      {"C:\\DISK\\\x81\\INSTALL.EXE", "C:\\DISK", false},  // trail byte '\'
      {"C:INSTALL.EXE", "C:", false},
      {"INSTALL.EXE", "", true},
      {"C:\\" + std::string(300, 'D') + "\\INSTALL.EXE", "C:\\" + std::string(300, 'D'), false},
  };
  for (const Case& c : cases) {
    machine.module_file_name = c.module;
    machine.message_boxes.clear();
    app.SourceDirectory = "stale";
    Start();
    machine.dialog_script.clear();
    EXPECT_EQ(app.SourceDirectory.str(), c.source);
    if (!c.message) continue;
    ASSERT_GE(machine.message_boxes.size(), 1u);
    const auto& box = machine.message_boxes[0];
    EXPECT_EQ(box.text, "No \\ , no : found in install.exe path");
    EXPECT_EQ(box.style, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(box.caption, "Orvane Install Loader");
    EXPECT_EQ(box.owner, 0u);
  }
}

}  // namespace
