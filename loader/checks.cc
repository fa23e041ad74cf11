#include "checks.h"

#include <limits>
#include <string>
#include <vector>

#include "resource.h"

namespace {

// Drive numbers count from A = 1; the boot query's answers for floppies.
constexpr int kDriveA = 1;
constexpr int kDriveB = 2;

bool FindEnvironmentValue(const std::string& name, std::string* value) {
  // The "=" belongs to the prefix so that only the whole name matches: "TEMP=" does not match
  // "TEMPDIR=C:\X". The first matching entry wins.
  std::string prefix = name + "=";
  for (const std::string& entry : AfxPlatform().Environment()) {
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      *value = entry.substr(prefix.size());
      return true;
    }
  }
  return false;
}

std::int64_t ReadDecimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  std::int64_t number = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // The test comes before the multiplication, so the sum cannot overflow. With
    // 922337203685477580 read so far, a digit 7 still gives exactly kMost, while an 8 saturates.
    // Once saturated, the number stays at kMost through further digits.
    number = number > (kMost - digit) / 10 ? kMost : number * 10 + digit;
  }
  return negative ? -number : number;
}

}  // namespace

std::int16_t GetBootDrive() {
  int drive = DosBootDrive();
  return static_cast<std::int16_t>(drive < 0 ? -1 : drive);
}

CString BootDriveText() {
  int drive = GetBootDrive();
  if (drive == -1 || drive == kDriveA || drive == kDriveB) return "C:";
  // '@' is the character before 'A', so drive 3 gives 'C'.
  std::string text(1, static_cast<char>('@' + drive));
  return CString(text + ":");
}

CString PrefixBootDrive(const CString& path, const CString& drive_text) {
  if (!path.IsEmpty() && path[0] == '\\') return drive_text + path;
  return path;
}

std::int16_t ProbeEnvironmentDirectory(CString name, CString& directory) {
  CString upper = name;
  AnsiUpper(upper);
  std::string value;
  if (!FindEnvironmentValue(upper.str(), &value) && !FindEnvironmentValue(name.str(), &value)) {
    return 1;
  }
  if (value.empty()) {
    directory = "";
    return 1;
  }
  if (value.back() == '\\') value.pop_back();
  directory = CString(value);
  return DosChangeDirectory(directory) == 0 ? 0 : 1;
}

std::int16_t GetFreeKilobytes(char letter, CString& free_text) {
  // 'C' gives 3 and '@' gives 0. A '?' gives -1, which the mask below turns into 255.
  int drive = static_cast<signed char>(letter) - '@';
  std::uint64_t bytes = 0;
  if (!DosDiskFree(drive & 0xFF, &bytes)) {
    free_text = "0";
    return 1;
  }
  // The shift divides by 1024 and rounds down, so 2047 bytes read as "1".
  free_text = CString(std::to_string(bytes >> 10));
  return 0;
}

std::int16_t CompareSizes(CString free_text, CString required_text) {
  return ReadDecimal(required_text.str()) < ReadDecimal(free_text.str()) ? SpaceEnough : SpaceShort;
}

CString RequiredSizeText() {
  CString text;
  text.LoadString(IDS_REQUIRED_SIZE);
  return text;
}
