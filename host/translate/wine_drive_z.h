// The profile as a Windows program under Wine reads it: Wine shows the
// whole file system as drive Z:, so every file the profile names is given
// as a path on that drive.
#ifndef WEBCRAFT_HOST_WINE_DRIVE_Z_H_
#define WEBCRAFT_HOST_WINE_DRIVE_Z_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/translate/profile_writer.h"
#include "host/translate/profile_writer_sections.h"

namespace host {

/// `path`, an absolute path of the server's, as a Windows program under
/// Wine names it: "/tmp/r/request.ini" is "Z:\tmp\r\request.ini".
std::string WindowsFormPath(std::string_view path);

/// Rewrites, in the sections of one request's profile, every entry that
/// names a file (the output, content and value files, the Physical Path)
/// into Windows form. A Logical Path holding a backslash gets no Physical
/// Path: on Windows the backslash separates folders, so "..\.." would lead
/// out of the document root.
void ConvertToWindowsForm(std::vector<ProfileSection>& sections, const GatewayTarget& target);

}  // namespace host

#endif  // WEBCRAFT_HOST_WINE_DRIVE_Z_H_
