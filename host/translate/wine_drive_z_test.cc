#include "host/translate/wine_drive_z.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cgi/testing/scratch_directory.h"
#include "host/translate/content_file.h"
#include "host/translate/profile_writer_test_util.h"

namespace host {
namespace {

using testing::ProfileReadBack;

TEST(WindowsFormTest, NamesEveryFileOnTheRootDrive) {
  EXPECT_EQ(WindowsFormPath("/tmp/r-1/request.ini"), "Z:\\tmp\\r-1\\request.ini");
  EXPECT_EQ(WindowsFormPath("/"), "Z:\\");
}

class WindowsProfileTest : public ::testing::Test {
 protected:
  GatewayFiles Write(const std::string& body, const std::string& logicalPath) {
    HttpRequest request;
    request.method = "POST";
    request.target = request.path = "/cgi-win/varview.exe";
    request.protocol = "HTTP/1.1";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    std::optional<ContentFile> content = ContentFile::Create(scratch_.path());
    if (!content || !content->Append(body)) {
      ADD_FAILURE() << "cannot write the content file";
      return {};
    }
    GatewaySettings settings;
    settings.documentRoot = "/srv/docs";
    const GatewayTarget target{"/cgi-win/varview.exe", logicalPath, ProgramForm::kWindows};
    auto result = WriteGatewayRequest(request, target, settings, scratch_.path(), *content);
    if (auto* error = std::get_if<HttpError>(&result)) {
      ADD_FAILURE() << "refused with " << error->status << ": " << error->message;
      return {};
    }
    return std::get<GatewayFiles>(result);
  }

  cgi::testing::ScratchDirectory scratch_{"webcraft-windows-form-test"};
};

TEST_F(WindowsProfileTest, EveryFileTheProgramOpensIsInWindowsForm) {
  const GatewayFiles files = Write("short=1&long=" + std::string(300, 'x'), "/form/a b");
  ProfileReadBack profile(files.profilePath);
  EXPECT_EQ(profile.Value("System", "Output File"), WindowsFormPath(files.outputPath));
  EXPECT_EQ(profile.Value("System", "Content File"), WindowsFormPath(files.contentPath));
  EXPECT_EQ(profile.Value("CGI", "Physical Path"), "Z:\\srv\\docs\\form\\a b");
  EXPECT_EQ(profile.Value("CGI", "Logical Path"), "/form/a b");
  ASSERT_EQ(files.valueFiles.size(), 1u);
  EXPECT_EQ(profile.Value("Form External", "long"), WindowsFormPath(files.valueFiles[0]) + " 300");
  EXPECT_EQ(profile.Value("Form Literal", "short"), "1");
  // The server itself goes on using its own paths.
  EXPECT_EQ(files.outputPath, scratch_.path() + "/response");
}

TEST_F(WindowsProfileTest, ABackslashInTheLogicalPathGivesNoPhysicalPath) {
  ProfileReadBack profile(Write("", "/a\\..\\..\\secret").profilePath);
  EXPECT_EQ(profile.Value("CGI", "Physical Path"), "");
  EXPECT_EQ(profile.Value("CGI", "Logical Path"), "/a\\..\\..\\secret");
}

}  // namespace
}  // namespace host
