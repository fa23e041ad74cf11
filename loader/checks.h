// The placement checks: which drive the machine started from, where the
// TEMP and TMP variables point, how much room a drive has, and whether that
// is enough. Both loader dialogs build their placements from these, and none
// of them shows anything: each hands its result to the caller.
#ifndef LOADER_CHECKS_H_
#define LOADER_CHECKS_H_

#include <cstdint>

#include "afx/afx.h"

/// Verdicts of CompareSizes.
constexpr std::int16_t SpaceEnough = 2;  ///< free space above the required size
constexpr std::int16_t SpaceShort = 3;   ///< free space at or below it

/// The boot drive's number (1 = A:), or -1 when the system does not say.
std::int16_t GetBootDrive();

/// "X:" for the boot drive; "C:" when it is A: or B: (a floppy is no place
/// to install to) or unknown.
CString BootDriveText();

/// `path` with `drive_text` in front when it begins with a backslash;
/// otherwise unchanged (drive paths, relative paths, the empty path).
CString PrefixBootDrive(const CString& path, const CString& drive_text);

/// Looks up `name` upper-cased, then `name` as given, in the environment
/// (exact, case-sensitive). A non-empty value loses one trailing backslash,
/// is stored in `directory` and becomes the current directory if it can.
/// Answers 0 when it could; 1 when the variable is absent (directory
/// untouched), empty (directory emptied) or names no directory.
std::int16_t ProbeEnvironmentDirectory(CString name, CString& directory);

/// Free space of the drive `letter` names (A = 1, no case folding, '@' the
/// current drive) in whole kilobytes, as decimal text. Answers 0, or 1 with
/// the text "0" when the drive is refused. Computed in 64 bits, so a drive
/// with more than 4 GiB free reads as such.
std::int16_t GetFreeKilobytes(char letter, CString& free_text);

/// SpaceEnough when the number in `free_text` is greater than the one in
/// `required_text`, else SpaceShort. Each text reads as leading blanks or
/// tabs, an optional sign and decimal digits up to the first non-digit; no
/// digits read as 0, and numbers too large to hold saturate rather than
/// wrap.
std::int16_t CompareSizes(CString free_text, CString required_text);

/// The required size in kilobytes, as text, from the string table.
CString RequiredSizeText();

#endif  // LOADER_CHECKS_H_
