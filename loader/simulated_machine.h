// A whole machine in memory for the loader's tests: drives with their free
// space, directories and files, an environment, a boot drive, global memory
// that can be told to refuse, and windows whose dialogs and message boxes
// answer from a script. Everything the loader does is recorded, so a test
// asserts on the outcome and on the journal.
#ifndef LOADER_SIMULATED_MACHINE_H_
#define LOADER_SIMULATED_MACHINE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

class SimulatedMachine : public platform::Platform {
 public:
  struct MessageBoxRecord {
    platform::Window owner;
    std::string text;
    std::string caption;
    unsigned style;
  };
  /// One step of a scripted dialog: `before` runs first (a test may change
  /// the machine while the user thinks), then `typed` (unless absent) is put
  /// into the path field as the upper-casing edit control would hold it, and
  /// the button `press` is pressed.
  struct DialogStep {
    std::optional<std::string> typed;
    int press = 1;
    std::function<void()> before;
  };
  struct WindowRecord {
    int template_id = 0;  ///< 0 for a control
    int control_id = 0;
    platform::Window parent = 0;
    platform::Rect rect;
    std::string text;
    bool alive = true;
    bool moved = false;
  };

  SimulatedMachine();
  ~SimulatedMachine() override;

  // -- Setting the machine up ---------------------------------------------
  /// A drive with `free_bytes` of room (writes use it up) and a root.
  void AddDrive(char letter, std::uint64_t free_bytes);
  void SetFreeBytes(char letter, std::uint64_t free_bytes);
  /// Creates the directory and every one above it.
  void AddDirectory(const std::string& path);
  /// Puts a file (its directory is created too).
  void AddFile(const std::string& path, std::string contents);
  void RemoveFile(const std::string& path);
  void SetEnvironment(const std::string& name, const std::string& value);

  std::vector<std::string> environment;
  int boot_drive = 3;
  std::string module_file_name = "A:\\INSTALL.EXE";
  std::string windows_directory = "C:\\WINDOWS";
  std::set<unsigned char> lead_bytes;
  /// Allocations larger than this are refused.
  std::size_t largest_allocation = SIZE_MAX;
  bool refuse_lock = false;
  int screen_width = 640;
  int screen_height = 480;
  /// What the default window procedure answers to WM_CREATE.
  long default_create_answer = 0;
  std::deque<DialogStep> dialog_script;
  /// Buttons pressed in message boxes, in order; IDOK once they run out.
  std::deque<int> message_box_answers;

  // -- What happened --------------------------------------------------------
  std::optional<std::string> FileContents(const std::string& path) const;
  bool DirectoryExists(const std::string& path) const;
  /// Sizes of the writes made to the file, in order.
  std::vector<std::size_t> WritesTo(const std::string& path) const;
  /// "C:\\TEMP" style, upper-case.
  std::string CurrentDirectoryOf(char letter) const;
  std::uint64_t FreeBytesOf(char letter) const;

  std::vector<MessageBoxRecord> message_boxes;
  std::vector<std::string> started_programs;
  std::vector<std::size_t> allocation_sizes;
  std::size_t live_blocks = 0;
  /// Every disk access: "chdir X", "mkdir X", "open X", "create X",
  /// "free N", "drive N".
  std::vector<std::string> disk_log;
  /// Template ids of the dialogs created, in order.
  std::vector<int> dialogs_created;
  std::map<platform::Window, WindowRecord> windows;
  platform::Window focused = 0;
  std::uint32_t dialog_background = 0xFFFFFF;
  std::uint32_t dialog_text = 0;
  bool dialog_colors_set = false;
  /// Set when a modal dialog ran out of script before it ended.
  bool script_ran_out = false;

  // -- platform::Platform ---------------------------------------------------
  std::vector<std::string> Environment() override;
  std::string ModuleFileName() override;
  std::string WindowsDirectory() override;
  unsigned StartProgram(const std::string& command_line, int show) override;
  std::string AnsiUpper(const std::string& text) override;
  bool IsLeadByte(unsigned char byte) override;
  std::string LoadString(unsigned id) override;
  int BootDrive() override;
  bool FreeBytes(int drive, std::uint64_t* bytes) override;
  bool ChangeDirectory(const std::string& path) override;
  int MakeDirectory(const std::string& path) override;
  int CurrentDrive() override;
  void SelectDrive(int drive) override;
  std::unique_ptr<platform::File> OpenFile(const std::string& path,
                                           platform::OpenMode mode) override;
  platform::Memory GlobalAllocate(std::size_t bytes, unsigned flags) override;
  void* GlobalLockBlock(platform::Memory block) override;
  void GlobalUnlockBlock(platform::Memory block) override;
  void GlobalFreeBlock(platform::Memory block) override;
  void SetDialogColors(std::uint32_t background, std::uint32_t text) override;
  int MessageBox(platform::Window owner, const std::string& text, const std::string& caption,
                 unsigned style) override;
  platform::Window CreateModelessDialog(int template_id, platform::Window parent,
                                        platform::DialogEvents* events) override;
  int RunModalDialog(int template_id, platform::Window parent,
                     platform::DialogEvents* events) override;
  void EndModalDialog(platform::Window dialog, int result) override;
  void DestroyWindow(platform::Window window) override;
  long DefaultWindowProcedure(platform::Window window) override;
  platform::Window DialogItem(platform::Window dialog, int id) override;
  std::string WindowText(platform::Window window) override;
  void SetWindowText(platform::Window window, const std::string& text) override;
  void SetFocus(platform::Window window) override;
  platform::Rect WindowRect(platform::Window window) override;
  int ScreenWidth() override;
  int ScreenHeight() override;
  void MoveWindow(platform::Window window, int x, int y, int width, int height,
                  bool repaint) override;

 private:
  struct FileData {
    std::string contents;
    std::vector<std::size_t> writes;
  };
  class OpenSimFile;

  /// The absolute, upper-case form "C:\\A\\B" ("C:" for a root), or empty
  /// when the path names no drive of this machine.
  std::string Resolve(const std::string& path) const;
  bool IsDirectory(const std::string& absolute) const;
  static std::string ParentOf(const std::string& absolute);
  platform::Window NewWindow(WindowRecord record);
  platform::Window CreateDialogWindow(int template_id, platform::Window parent,
                                      platform::DialogEvents* events);

  std::map<char, std::uint64_t> drives_;
  std::set<std::string> directories_;
  std::map<std::string, std::shared_ptr<FileData>> files_;
  std::map<char, std::string> current_directory_;
  int current_drive_ = 3;
  std::map<platform::Memory, std::vector<unsigned char>> blocks_;
  platform::Memory next_block_ = 1;
  platform::Window next_window_ = 100;
  std::map<platform::Window, int> modal_results_;
};

#endif  // LOADER_SIMULATED_MACHINE_H_
