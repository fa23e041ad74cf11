// Copying the setup program and its companion file into the target
// directory, the loader's message box for a path, and the setup program's
// command line. Shared by both loader dialogs; the dialog only owns the box.
#ifndef LOADER_TRANSFER_H_
#define LOADER_TRANSFER_H_

#include <cstddef>
#include <cstdint>

#include "afx/afx.h"

/// Sources below this many bytes are not copied: no setup program is that
/// small, so such a file is a damaged medium.
constexpr std::uint64_t kSmallestCopiedFile = 1024;
/// The largest copy buffer: one 64 KB segment less the allocator's header.
constexpr UINT kLargestCopyBuffer = 0xFFF8;

/// Names below the source and the target directory.
constexpr const char* kSetupSourceName = "\\OVINST.OIX";
constexpr const char* kSetupTargetName = "\\OVINST.EXE";
constexpr const char* kCompanionSourceName = "\\OVDEL.OIX";
constexpr const char* kCompanionTargetName = "\\OVDEL.EXE";

/// Copies `source` to `destination` (created, or truncated) through a buffer
/// of global memory that halves while the system refuses it. Answers 0 when
/// the whole file was copied, 1 on any failure; a destination already
/// created is left as far as it was written. Only file errors are caught.
std::int16_t CopyOneFile(const CString& source, const CString& destination);

/// Copies the setup program and then the companion from `source_directory`
/// into `target_directory`. `setup_path` receives the copied setup
/// program's path first, whatever happens. Answers 0 when the setup program
/// was copied (the companion's copy may have failed, silently); -1 after
/// showing message 11, owned by `owner`, naming the setup program's source.
std::int16_t TransferInstaller(CWnd* owner, const CString& source_directory,
                               const CString& target_directory, CString& setup_path);

/// Shows string `string_id` with `path` for its "%1", with one OK button and
/// the application title, owned by `owner`; returns when it is closed.
void ShowPathMessage(CWnd* owner, UINT string_id, const CString& path);

/// "<setup_path> /P <source_directory>". Each of the two paths is put in
/// double quotes when it holds a space, so that the system starts the right
/// program and the setup program gets the whole directory as one argument.
CString SetupCommandLine(const CString& setup_path, const CString& source_directory);

#endif  // LOADER_TRANSFER_H_
