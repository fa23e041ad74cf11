// Feeds the loader outside text where it takes some: its own program path,
// TEMP, TMP, the Windows directory and the paths a user types. Lines of the
// input, in that order; every line after the fourth is one Retry.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "checks.h"
#include "install_loader_app.h"
#include "simulated_machine.h"

namespace {

std::vector<std::string> Lines(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += static_cast<char>(data[i]);
    }
  }
  while (lines.size() < 4) lines.emplace_back();
  // The environment, the system's paths and an edit control's text all
  // reach the loader as C strings: none can hold a NUL, so a line ends at
  // its first.
  for (std::string& line : lines) line = line.substr(0, line.find('\0'));
  return lines;
}

void SetUpMachine(SimulatedMachine& machine, const std::vector<std::string>& lines) {
  machine.AddDrive('A', 100 * 1024);
  machine.AddDrive('C', 400 * 1024);
  machine.AddDrive('D', 5ull << 32);
  machine.AddFile("A:\\OVINST.OIX", std::string(1500, 'S'));
  machine.AddFile("A:\\OVDEL.OIX", std::string(1100, 'D'));
  machine.AddDirectory("C:\\TEMP");
  machine.lead_bytes = {0x81, 0x82};
  machine.module_file_name = lines[0];
  machine.SetEnvironment("TEMP", lines[1]);
  machine.SetEnvironment("tmp", lines[2]);
  machine.windows_directory = lines[3];
  for (std::size_t i = 4; i < lines.size(); ++i) {
    machine.dialog_script.push_back({lines[i], 1, nullptr});
  }
  machine.dialog_script.push_back({std::nullopt, 2, nullptr});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines = Lines(data, size);
  SimulatedMachine machine;
  SetUpMachine(machine, lines);
  AfxSetPlatform(&machine);
  for (const std::string& line : lines) {
    CString free_text;
    GetFreeKilobytes(line.empty() ? '\0' : line[0], free_text);
    CompareSizes(line.c_str(), "300");
  }
  InstallLoaderApp app;
  AfxWinMain(machine);
  AfxSetPlatform(nullptr);
  // One launch at most, after " /P " the loader's own directory, and every
  // copy buffer given back.
  if (machine.started_programs.size() > 1 || machine.live_blocks != 0) abort();
  for (const std::string& command : machine.started_programs) {
    if (command.find(" /P ") == std::string::npos) abort();
  }
  return 0;
}
