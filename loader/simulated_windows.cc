// The simulated machine's windows: dialogs made from the loader's two
// templates, message boxes and modal runs that answer from the script.
#include <vector>

#include "resource.h"
#include "simulated_machine.h"

namespace {

struct ControlTemplate {
  int id;
  const char* text;
};

struct DialogTemplate {
  int id;
  int width, height;
  std::vector<ControlTemplate> controls;
};

// The geometry of the resource script, one dialog unit taken as one pixel.
const std::vector<DialogTemplate>& Templates() {
  static const std::vector<DialogTemplate> templates = {
      {IDD_LOADING, 176, 70, {{IDC_ICON, ""}, {IDC_LOADING_TEXT, "Install is loading."}}},
      {IDD_LOAD_PATH,
       208,
       128,
       {{IDC_ICON, ""}, {IDC_EXPLANATION, ""}, {IDC_LOAD_PATH, ""}, {1, "Retry"}, {2, "Exit"}}},
  };
  return templates;
}

}  // namespace

// Handles rise and are never reused, and records stay in the map after the window is destroyed, so
// a test can still inspect them.
platform::Window SimulatedMachine::NewWindow(WindowRecord record) {
  platform::Window window = next_window_++;
  windows[window] = std::move(record);
  return window;
}

platform::Window SimulatedMachine::CreateDialogWindow(int template_id, platform::Window parent,
                                                      platform::DialogEvents* events) {
  const DialogTemplate* found = nullptr;
  for (const DialogTemplate& t : Templates()) {
    if (t.id == template_id) found = &t;
  }
  if (found == nullptr) return 0;
  WindowRecord dialog;
  dialog.template_id = template_id;
  dialog.parent = parent;
  dialog.rect = {24, 21, 24 + found->width, 21 + found->height};
  platform::Window window = NewWindow(dialog);
  platform::Window first_control = 0;
  for (const ControlTemplate& control : found->controls) {
    WindowRecord item;
    item.control_id = control.id;
    item.parent = window;
    item.text = control.text;
    platform::Window made = NewWindow(item);
    if (control.id == IDC_LOAD_PATH) first_control = made;
  }
  dialogs_created.push_back(template_id);
  if (events->OnWindowCreate(window) == -1) {
    DestroyWindow(window);
    return 0;
  }
  if (events->OnWindowInit(window) && first_control) focused = first_control;
  return window;
}

void SimulatedMachine::SetDialogColors(std::uint32_t background, std::uint32_t text) {
  dialog_background = background;
  dialog_text = text;
  dialog_colors_set = true;
}

int SimulatedMachine::MessageBox(platform::Window owner, const std::string& text,
                                 const std::string& caption, unsigned style) {
  message_boxes.push_back({owner, text, caption, style});
  focused = 0;  // the box has the focus while it is shown
  if (message_box_answers.empty()) return 1;
  int answer = message_box_answers.front();
  message_box_answers.pop_front();
  return answer;
}

platform::Window SimulatedMachine::CreateModelessDialog(int template_id, platform::Window parent,
                                                        platform::DialogEvents* events) {
  return CreateDialogWindow(template_id, parent, events);
}

// Plays script steps until a handler calls EndModalDialog for this window. If that happens during
// creation, no step is used. Both a failed creation and an exhausted script return -1;
// script_ran_out marks the second.
int SimulatedMachine::RunModalDialog(int template_id, platform::Window parent,
                                     platform::DialogEvents* events) {
  platform::Window window = CreateDialogWindow(template_id, parent, events);
  if (window == 0) return -1;
  while (!modal_results_.count(window)) {
    if (dialog_script.empty()) {
      script_ran_out = true;
      DestroyWindow(window);
      return -1;
    }
    // The step leaves the queue before its callbacks run, so a dialog opened from inside a handler
    // continues with the next step instead of repeating this one.
    DialogStep step = std::move(dialog_script.front());
    dialog_script.pop_front();
    if (step.before) step.before();
    // An absent text leaves the field as it was, while an empty one clears it.
    if (step.typed) {
      SetWindowText(DialogItem(window, IDC_LOAD_PATH), AnsiUpper(*step.typed));
    }
    events->OnWindowCommand(step.press);
  }
  int result = modal_results_[window];
  modal_results_.erase(window);
  DestroyWindow(window);
  return result;
}

// Only stores the result. The window stays alive until the handler has returned and RunModalDialog
// sees the entry, so the handler can still read its controls.
void SimulatedMachine::EndModalDialog(platform::Window dialog, int result) {
  modal_results_[dialog] = result;
}

// Marks the window and those directly below it as dead, but keeps their text and position.
void SimulatedMachine::DestroyWindow(platform::Window window) {
  for (auto& [handle, record] : windows) {
    if (handle == window || record.parent == window) record.alive = false;
  }
}

long SimulatedMachine::DefaultWindowProcedure(platform::Window) { return default_create_answer; }

platform::Window SimulatedMachine::DialogItem(platform::Window dialog, int id) {
  for (const auto& [handle, record] : windows) {
    if (record.parent == dialog && record.control_id == id && record.alive) return handle;
  }
  return 0;
}

std::string SimulatedMachine::WindowText(platform::Window window) {
  auto it = windows.find(window);
  return it == windows.end() ? "" : it->second.text;
}

void SimulatedMachine::SetWindowText(platform::Window window, const std::string& text) {
  auto it = windows.find(window);
  if (it != windows.end()) it->second.text = text;
}

void SimulatedMachine::SetFocus(platform::Window window) { focused = window; }

platform::Rect SimulatedMachine::WindowRect(platform::Window window) {
  auto it = windows.find(window);
  return it == windows.end() ? platform::Rect{} : it->second.rect;
}

int SimulatedMachine::ScreenWidth() { return screen_width; }

int SimulatedMachine::ScreenHeight() { return screen_height; }

void SimulatedMachine::MoveWindow(platform::Window window, int x, int y, int width, int height,
                                  bool) {
  auto it = windows.find(window);
  if (it == windows.end()) return;
  it->second.rect = {x, y, x + width, y + height};
  it->second.moved = true;
}
