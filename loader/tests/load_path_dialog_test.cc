#include "load_path_dialog.h"

#include <gtest/gtest.h>

#include "loader_fixture.h"

namespace {

class LoadPathDialogTest : public LoaderTest {
 protected:
  /// Runs the dialog with one Retry per typed path, then Exit.
  int Run(std::vector<std::string> typed, bool exit_at_end = true) {
    for (const std::string& path : typed) {
      // One turn of the modal dialog: text for the field, the button pressed and an optional
      // action. A std::nullopt text leaves the field as it is.
      machine.dialog_script.push_back({path, IDOK, nullptr});
    }
    if (exit_at_end) machine.dialog_script.push_back({std::nullopt, IDCANCEL, nullptr});
    LoadPathDialog dialog;
    return dialog.DoModal();
  }
  /// The path field of the dialog run last.
  platform::Window PathField() const {
    platform::Window field = 0;
    // The loop has no early exit because records of closed dialogs stay in the list; the last
    // match wins, and 0 means that no dialog had the field.
    for (const auto& [handle, record] : machine.windows) {
      if (record.control_id == IDC_LOAD_PATH) field = handle;
    }
    return field;
  }
};

TEST_F(LoadPathDialogTest, RefusedPathsShowTheirMessageAndWait) {
  machine.AddDrive('E', 300 * kKilobyte);
  machine.AddFile("C:\\AUTOEXEC.BAT", "rem");
  struct Case {
    const char* typed;
    unsigned id;
    const char* shown;
  };
  const Case cases[] = {
      {"", IDS_INVALID_PATH, ""},
      {"C", IDS_INVALID_PATH, "C"},
      {"CD", IDS_INVALID_PATH, "CD"},
      {"1:\\X", IDS_INVALID_PATH, "1:\\X"},
      {"\\", IDS_INVALID_PATH, "\\"},  // too short to complete
      {"Q:\\INSTALL", IDS_NO_SPACE, "Q:\\INSTALL"},
      {"E:\\INSTALL\\", IDS_NO_SPACE, "E:\\INSTALL\\"},  // exactly 300 KB
      {"C:\\AUTOEXEC.BAT\\SUB\\", IDS_CANNOT_COPY_TO_PATH, "C:\\AUTOEXEC.BAT\\SUB"},
  };
  for (const Case& c : cases) {
    machine.message_boxes.clear();
    EXPECT_EQ(Run({c.typed}), IDCANCEL) << c.typed;
    ASSERT_EQ(machine.message_boxes.size(), 1u) << c.typed;
    EXPECT_EQ(machine.message_boxes[0].text, Message(c.id, c.shown));
    EXPECT_EQ(machine.message_boxes[0].style, MB_OK);
    EXPECT_EQ(machine.focused, PathField()) << c.typed;
  }
  EXPECT_TRUE(machine.started_programs.empty());
}

TEST_F(LoadPathDialogTest, EveryRetryStartsAgainFromTheField) {
  machine.AddFile("C:\\AUTOEXEC.BAT", "rem");
  EXPECT_EQ(Run({"", "Q:\\X", "C:\\AUTOEXEC.BAT\\SUB", "C:\\NEW\\SUB"},
                /*exit_at_end=*/false),
            1);
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{Message(IDS_INVALID_PATH, ""), Message(IDS_NO_SPACE, "Q:\\X"),
                                      Message(IDS_CANNOT_COPY_TO_PATH, "C:\\AUTOEXEC.BAT\\SUB")}));
  EXPECT_EQ(machine.started_programs, std::vector<std::string>{"C:\\NEW\\SUB\\OVINST.EXE /P A:"});
}

TEST_F(LoadPathDialogTest, AcceptedPathsGetBothFilesAndTheSetupProgramRuns) {
  machine.AddDrive('D', 301 * kKilobyte);
  machine.AddDirectory("C:\\TEMP");
  struct Case {
    int boot;
    const char* typed;
    const char* target;
  };
  const Case cases[] = {
      {3, "C:\\", "C:"},
      {3, "c:", "C:"},  // the field upper-cases what is typed
      {3, "C:\\NEW\\SUB", "C:\\NEW\\SUB"},
      {3, "C:\\TEMP", "C:\\TEMP"},
      {4, "\\INSTALL", "D:\\INSTALL"},
      {1, "\\INSTALL\\", "C:\\INSTALL"},
      {3, "D:\\ROOM", "D:\\ROOM"},  // 301 KB is enough
  };
  for (const Case& c : cases) {
    machine.boot_drive = c.boot;
    machine.started_programs.clear();
    std::string target = c.target;
    machine.RemoveFile(target + "\\OVINST.EXE");  // left by an earlier case
    machine.RemoveFile(target + "\\OVDEL.EXE");
    EXPECT_EQ(Run({c.typed}, false), 1) << c.typed;
    EXPECT_EQ(machine.FileContents(target + "\\OVINST.EXE"), setup_bytes) << c.typed;
    EXPECT_EQ(machine.FileContents(target + "\\OVDEL.EXE"), companion_bytes) << c.typed;
    EXPECT_EQ(machine.started_programs, std::vector<std::string>{target + "\\OVINST.EXE /P A:"});
    EXPECT_EQ(machine.CurrentDrive(), 3) << "the drive test puts C: back";
    machine.SetFreeBytes('D', 301 * kKilobyte);
  }
  EXPECT_TRUE(machine.message_boxes.empty());
}

TEST_F(LoadPathDialogTest, ExitTouchesNothing) {
  EXPECT_EQ(Run({}), IDCANCEL);
  // Opening and leaving the dialog must not even probe a directory.
  EXPECT_TRUE(machine.disk_log.empty());
  EXPECT_TRUE(machine.message_boxes.empty());
  EXPECT_TRUE(machine.started_programs.empty());
}

TEST_F(LoadPathDialogTest, FailedCopyCanBeRetriedOnceTheFileIsThere) {
  machine.RemoveFile("A:\\OVINST.OIX");
  machine.dialog_script = {
      {"C:\\INSTALL", IDOK, nullptr},
      {std::nullopt, IDOK, [this] { machine.AddFile("A:\\OVINST.OIX", setup_bytes); }},
  };
  LoadPathDialog dialog;
  EXPECT_EQ(dialog.DoModal(), 1);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{Message(IDS_COPY_ERROR, "A:\\OVINST.OIX")});
  EXPECT_EQ(machine.started_programs, std::vector<std::string>{"C:\\INSTALL\\OVINST.EXE /P A:"});
}

TEST_F(LoadPathDialogTest, PathWithASpaceIsQuotedOnTheCommandLine) {
  EXPECT_EQ(Run({"C:\\MY FILES"}, false), 1);
  EXPECT_EQ(machine.started_programs,
            std::vector<std::string>{"\"C:\\MY FILES\\OVINST.EXE\" /P A:"});
}

TEST_F(LoadPathDialogTest, DirectoriesAreMadeFromTheTopDown) {
  machine.disk_log.clear();
  EXPECT_EQ(CreatePathDirectories("C:\\A\\B\\C\\"), 0);
  std::vector<std::string> made;
  for (const std::string& entry : machine.disk_log) {
    if (entry.rfind("mkdir ", 0) == 0) made.push_back(entry.substr(6));
  }
  EXPECT_EQ(made, (std::vector<std::string>{"C:", "C:\\A", "C:\\A\\B", "C:\\A\\B\\C"}));
  EXPECT_TRUE(machine.DirectoryExists("C:\\A\\B\\C"));
  EXPECT_EQ(CreatePathDirectories("C:\\A"), EACCES);
  EXPECT_EQ(CreatePathDirectories("Q:\\A"), ENOENT);
}

}  // namespace
