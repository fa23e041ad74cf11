// A simulated machine with the loader's application object on it: drive A:
// holds the loader and its two files, drive C: has room and a Windows
// directory.
#ifndef LOADER_TESTS_LOADER_FIXTURE_H_
#define LOADER_TESTS_LOADER_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "install_loader_app.h"
#include "resource.h"
#include "simulated_machine.h"

constexpr std::uint64_t kKilobyte = 1024;

/// `size` bytes that differ from position to position, so that a copy that
/// drops or repeats a block shows.
inline std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  return bytes;
}

class LoaderTest : public ::testing::Test {
 protected:
  LoaderTest() {
    AfxSetPlatform(&machine);
    app.m_pszAppName = TEXT_APP_TITLE;
    machine.AddDrive('A', 100 * kKilobyte);
    machine.AddDrive('C', 2048 * kKilobyte);
    machine.AddFile("A:\\OVINST.OIX", setup_bytes);
    machine.AddFile("A:\\OVDEL.OIX", companion_bytes);
    machine.AddDirectory("C:\\WINDOWS");
    app.SourceDirectory = "A:";
  }
  ~LoaderTest() override { AfxSetPlatform(nullptr); }

  /// The texts of the message boxes shown so far, in order.
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : machine.message_boxes) texts.push_back(box.text);
    return texts;
  }

  const std::string setup_bytes = Pattern(3000);
  const std::string companion_bytes = Pattern(1500);
  SimulatedMachine machine;
  InstallLoaderApp app;
};

/// String `id` with its "%1" replaced, as the loader should show it.
inline std::string Message(unsigned id, const std::string& path) {
  CString text;
  AfxFormatString1(text, id, path.c_str());
  return text.str();
}

#endif  // LOADER_TESTS_LOADER_FIXTURE_H_
