#include "host/translate/profile_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "cgi/testing/scratch_directory.h"
#include "host/translate/profile_writer_form.h"
#include "host/translate/profile_writer_sections.h"
#include "host/translate/profile_writer_test_util.h"
#include "host/translate/profile_writer_text.h"

namespace host {
namespace {

using testing::ProfileReadBack;
using testing::ReadWholeFile;

class ProfileWriterTest : public ::testing::Test {
 protected:
  // Sets only what the tests need to control; the expected Server Software value comes from the
  // defaults of GatewaySettings.
  void SetUp() override {
    scratch_.emplace("webcraft-host-test");
    directory_ = scratch_->path();
    settings_.serverAdmin = "admin@example.com";
    settings_.documentRoot = "/srv/docs";
    // A fixed offset keeps the expected "-18000" independent of the time zone of the machine
    // running the tests.
    settings_.gmtOffset = [](std::time_t) { return -18000L; };
  }
  // Also called in the middle of a test. The framework calls it again at the end, which is
  // harmless because resetting an empty optional does nothing.
  void TearDown() override { scratch_.reset(); }

  // A request and the body it arrives with.
  struct Posted : HttpRequest {
    std::string body;
  };

  static Posted Post(std::string contentType, std::string body) {
    Posted request;
    request.method = "POST";
    request.target = "/cgi-win/pizza.exe";
    request.path = request.target;
    request.protocol = "HTTP/1.1";
    request.peerAddress = "127.0.0.1";
    request.serverName = "localhost";
    request.serverPort = 8080;
    request.headers = {{"Host", "localhost:8080"}, {"Content-Type", std::move(contentType)}};
    request.body = std::move(body);
    return request;
  }

  // Receives the body into the content file, as the servers do, and
  // writes the rest of the request's files.
  std::variant<GatewayFiles, HttpError> Receive(const Posted& request,
                                                const GatewayTarget& target) {
    std::filesystem::remove(directory_ + "/content");
    std::optional<ContentFile> content = ContentFile::Create(directory_);
    if (!content || !content->Append(request.body)) {
      return HttpError{0, "no content file"};
    }
    return WriteGatewayRequest(request, target, settings_, directory_, *content);
  }

  // Writes `request`; fails the test unless it was accepted.
  GatewayFiles Write(const Posted& request, GatewayTarget target = {"/cgi-win/pizza.exe", ""}) {
    auto result = Receive(request, target);
    if (auto* error = std::get_if<HttpError>(&result)) {
      ADD_FAILURE() << "refused with " << error->status << ": " << error->message;
      return {};
    }
    return std::get<GatewayFiles>(result);
  }

  HttpError Refusal(const Posted& request) {
    auto result = Receive(request, {"/cgi-win/x.exe", ""});
    if (auto* files = std::get_if<GatewayFiles>(&result)) {
      ADD_FAILURE() << "accepted, profile " << files->profilePath;
      return {};
    }
    return std::get<HttpError>(result);
  }

  // Optional so that SetUp can build the directory and TearDown can remove it before the fixture
  // itself is destroyed.
  std::optional<cgi::testing::ScratchDirectory> scratch_;
  std::string directory_;
  GatewaySettings settings_;
};

TEST_F(ProfileWriterTest, WritesTheVariablesTheFrameworkReads) {
  Posted request = Post("application/x-www-form-urlencoded", "a=1");
  request.query = "x=%20y";
  request.headers.push_back({"Referer", "http://localhost/form"});
  request.headers.push_back({"From", "me@example.com"});
  GatewayFiles files = Write(request, {"/cgi-win/varview.exe", "/extra/path"});
  ProfileReadBack profile(files.profilePath);
  const std::pair<const char*, std::string> want[] = {
      {"Server Software", "webcraft-serve/1.0"},
      {"Server Name", "localhost"},
      {"Server Port", "8080"},
      {"Server Admin", "admin@example.com"},
      {"Request Protocol", "HTTP/1.1"},
      {"Request Method", "POST"},
      {"Executable Path", "/cgi-win/varview.exe"},
      {"Logical Path", "/extra/path"},
      {"Physical Path", "/srv/docs/extra/path"},
      {"Query String", "x=%20y"},
      {"Remote Address", "127.0.0.1"},
      {"Content Type", "application/x-www-form-urlencoded"},
      {"Content Length", "3"},
      {"Referer", "http://localhost/form"},
      {"From", "me@example.com"},
      {"Authenticated User", ""},
  };
  for (const auto& [key, value] : want) {
    EXPECT_EQ(profile.Value("CGI", key), value) << "key " << key;
  }
  EXPECT_EQ(profile.Value("System", "GMT Offset"), "-18000");
  EXPECT_EQ(profile.Value("System", "Debug Mode"), "No");
  EXPECT_EQ(profile.Value("System", "Output File"), files.outputPath);
  EXPECT_EQ(profile.Value("System", "Content File"), files.contentPath);
  EXPECT_EQ(ReadWholeFile(files.contentPath), "a=1");
  EXPECT_FALSE(std::filesystem::exists(files.outputPath));
}

TEST_F(ProfileWriterTest, CarriesOnlyWhatTheServerItselfEstablished) {
  Posted request = Post("text/plain", "");
  request.serverPort = 40000;  // beyond the framework's 16-bit port field
  request.headers.push_back({"Authorization", "Basic dXNlcjpwdw=="});
  request.headers.push_back({"Proxy-Authorization", "Basic eDp5"});
  request.headers.push_back({"Proxy", "evil:1"});
  ProfileReadBack anonymous(Write(request).profilePath);
  EXPECT_EQ(anonymous.Value("CGI", "Server Port"), "");
  EXPECT_EQ(anonymous.Value("CGI", "Authenticated User"), "");
  EXPECT_EQ(anonymous.Keys("Extra Headers"), (std::vector<std::string>{"Host"}));

  TearDown();
  SetUp();
  request.authenticatedUser = "alice";
  request.authenticationMethod = "Basic";
  ProfileReadBack known(Write(request).profilePath);
  EXPECT_EQ(known.Value("CGI", "Authenticated User"), "alice");
  EXPECT_EQ(known.Value("CGI", "Authentication Method"), "Basic");
}

TEST_F(ProfileWriterTest, ListsAcceptTypesAndExtraHeaders) {
  Posted request = Post("text/plain", "");
  request.headers.push_back({"Accept", "text/html, application/xhtml+xml;q=0.9"});
  request.headers.push_back({"accept", "*/*; q=0.8, TEXT/HTML;q=0.1"});
  request.headers.push_back({"Cookie", "a=1"});
  request.headers.push_back({"X-Tag", "one"});
  request.headers.push_back({"cookie", "b=2"});
  request.headers.push_back({"x-tag", "two"});
  request.headers.push_back({"If-None-Match", "\"etag-1\""});
  ProfileReadBack profile(Write(request).profilePath);
  EXPECT_EQ(profile.Keys("Accept"),
            (std::vector<std::string>{"text/html", "application/xhtml+xml", "*/*"}));
  EXPECT_EQ(profile.Value("Accept", "text/html"), "Yes");
  EXPECT_EQ(profile.Value("Accept", "application/xhtml+xml"), "q=0.9");
  EXPECT_EQ(profile.Value("Accept", "*/*"), "q=0.8");
  EXPECT_EQ(profile.Keys("Extra Headers"),
            (std::vector<std::string>{"Host", "Cookie", "X-Tag", "If-None-Match"}));
  EXPECT_EQ(profile.Value("Extra Headers", "Cookie"), "a=1; b=2");
  EXPECT_EQ(profile.Value("Extra Headers", "X-Tag"), "one, two");
  EXPECT_EQ(profile.Value("Extra Headers", "If-None-Match"), "\"etag-1\"");
}

TEST_F(ProfileWriterTest, RefusesWhatCannotBeCarriedWithoutWritingAProfile) {
  struct Case {
    const char* what;
    Posted request;
    int status;
  };
  Posted injected = Post("text/plain", "");
  injected.headers.push_back({"X-Evil", "a\r\n[System]\r\nOutput File=/etc/passwd"});
  Posted longQuery = Post("text/plain", "");
  longQuery.query = std::string(4096, 'q');
  Posted badHeaderName = Post("text/plain", "");
  badHeaderName.headers.push_back({"X=Y", "1"});
  Posted manyHeaders = Post("text/plain", "");
  for (int i = 0; i < 101; ++i) {
    manyHeaders.headers.push_back({"X-H" + std::to_string(i), "v"});
  }
  Posted twoTypes = Post("application/x-www-form-urlencoded", "a=1");
  twoTypes.headers.push_back({"content-type", "multipart/form-data"});
  const Case cases[] = {
      {"a header that would inject a section", injected, 400},
      {"two Content-Type headers", twoTypes, 400},
      {"a query string the reader would cut", longQuery, 414},
      {"a header name with =", badHeaderName, 400},
      {"more headers than the framework lists", manyHeaders, 431},
      {"a form field name with =", Post("application/x-www-form-urlencoded", "a%3Db=1"), 400},
      {"an empty form field name", Post("application/x-www-form-urlencoded", "=1"), 400},
      {"a form field name with a line break", Post("application/x-www-form-urlencoded", "a%0Ab=1"),
       400},
      {"a multipart body without its boundary parameter", Post("multipart/form-data", "--x\r\n"),
       400},
  };
  for (const Case& c : cases) {
    HttpError error = Refusal(c.request);
    EXPECT_EQ(error.status, c.status) << c.what << ": " << error.message;
    EXPECT_FALSE(error.message.empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(directory_ + "/request.ini")) << c.what;
  }
}

TEST(NameFormFieldsTest, RefusesANameNoKeyListHasRoomFor) {
  // The first length misses by one byte, because a key needs room for its terminator as well. The
  // second is far past the limit. Two equal names are used so that the repeat is covered too.
  for (std::size_t length : {kMaxProfileKeyList, std::size_t{1} << 20}) {
    std::vector<FormField> fields(2);
    fields[0].name = fields[1].name = std::string(length, 'n');
    std::optional<HttpError> error = NameFormFields(fields);
    ASSERT_TRUE(error.has_value()) << length;
    EXPECT_EQ(error->status, 400);
  }
  std::vector<FormField> fits(1);
  // The longest name that fits: with its terminator it fills the key list exactly.
  fits[0].name = std::string(kMaxProfileKeyList - 1, 'n');
  EXPECT_FALSE(NameFormFields(fits).has_value());
}

TEST_F(ProfileWriterTest, NamesTheRefusedFormField) {
  HttpError error = Refusal(Post("application/x-www-form-urlencoded", "ok=1&[x]=2"));
  EXPECT_NE(error.message.find("\"[x]\""), std::string::npos) << error.message;
}

TEST_F(ProfileWriterTest, RefusesMoreFormFieldsThanTheFrameworkLoads) {
  std::string body;
  for (int i = 0; i < 101; ++i) body += "f" + std::to_string(i) + "=v&";
  EXPECT_EQ(Refusal(Post("application/x-www-form-urlencoded", body)).status, 400);
  std::string tiny;
  for (int i = 0; i < 100000; ++i) tiny += "a&";
  std::string parts;
  for (int i = 0; i < 1000; ++i) {
    parts += "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n\r\n";
  }
  for (const Posted& request : {Post("application/x-www-form-urlencoded", tiny),
                                Post("multipart/form-data; boundary=b", parts + "--b--")}) {
    HttpError error = Refusal(request);
    EXPECT_EQ(error.status, 400);
    EXPECT_NE(error.message.find("more than 100 fields"), std::string::npos) << error.message;
  }
}

// Huge values have a list of their own, so the field count alone may pass
// 100.
TEST_F(ProfileWriterTest, HugeValuesDoNotCountAgainstTheOtherFields) {
  std::string body = "big=" + std::string(70000, 'h');
  for (int i = 0; i < 100; ++i) body += "&f" + std::to_string(i) + "=v";
  ProfileReadBack profile(Write(Post("application/x-www-form-urlencoded", body)).profilePath);
  EXPECT_EQ(profile.Value("Form Huge", "big"), "4 70000");
  EXPECT_EQ(profile.FormValue("f99"), "v");
}

TEST_F(ProfileWriterTest, PlacesEachValueWhereItReadsBackExactly) {
  struct Case {
    std::string value;
    const char* section;
  };
  const Case cases[] = {
      {"pepperoni", "Form Literal"},
      {"", "Form Literal"},
      {"a=b;c #d", "Form Literal"},
      {std::string(254, 'x'), "Form Literal"},
      {std::string(255, 'x'), "Form External"},
      {"  leading spaces", "Form External"},
      {"trailing tab\t", "Form External"},
      {"line one\r\nline two", "Form External"},
      {"\"quoted\"", "Form External"},
      {"'single'", "Form External"},
      {std::string("nul\0byte", 8), "Form External"},
      {std::string(65535, 'e'), "Form External"},
      {std::string(70000, 'h'), "Form Huge"},
  };
  const std::string boundary = "b0undary";
  std::string body;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) +
            "\"\r\n\r\n" + cases[i].value + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  GatewayFiles files = Write(Post("multipart/form-data; boundary=" + boundary, body));
  ProfileReadBack profile(files.profilePath);
  std::string content = ReadWholeFile(files.contentPath);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string name = "f" + std::to_string(i);
    std::optional<std::string> have = std::string(cases[i].section) == "Form Huge"
                                          ? profile.HugeValue(name, content)
                                          : profile.FormValue(name);
    ASSERT_TRUE(have.has_value()) << name;
    EXPECT_EQ(*have, cases[i].value) << name << " (" << cases[i].value.size() << " bytes)";
    std::vector<std::string> keys = profile.Keys(cases[i].section);
    EXPECT_NE(std::find(keys.begin(), keys.end(), name), keys.end())
        << name << " is not in " << cases[i].section;
  }
}

TEST_F(ProfileWriterTest, HugeUrlEncodedValueNamesItsTextAsSent) {
  std::string value(70000, 'v');
  GatewayFiles files = Write(Post("application/x-www-form-urlencoded", "big=" + value + "&x=1"));
  ProfileReadBack profile(files.profilePath);
  EXPECT_EQ(profile.Value("Form Huge", "big"), "4 70000");
  EXPECT_EQ(profile.FormValue("x"), "1");
}

// The form is read from the content file in pieces: values that cross from
// one piece to the next, escapes included, read back whole.
TEST_F(ProfileWriterTest, ValuesAcrossPiecesOfTheContentFileReadBackWhole) {
  const std::size_t piece = ContentFile::kPieceBytes;
  std::string body = "pad=" + std::string(piece - 9, 'p') + "&a=%41%42";
  body += "&b=" + std::string(piece, 'b') + "%0A";
  GatewayFiles files = Write(Post("application/x-www-form-urlencoded", body));
  ProfileReadBack profile(files.profilePath);
  EXPECT_EQ(profile.FormValue("a"), "AB");
  EXPECT_EQ(profile.Value("Form Huge", "b"),
            std::to_string(body.size() - piece - 3) + " " + std::to_string(piece + 3));
  EXPECT_EQ(profile.FormValue("pad"), std::string(piece - 9, 'p'));
}

TEST_F(ProfileWriterTest, NumbersRepeatedNamesWithoutRegardToCase) {
  GatewayFiles files =
      Write(Post("application/x-www-form-urlencoded",
                 "topping=pepperoni&Topping=sausage&topping_2=taken&TOPPING=anchovies"));
  ProfileReadBack profile(files.profilePath);
  EXPECT_EQ(profile.Keys("Form Literal"),
            (std::vector<std::string>{"topping", "Topping_1", "topping_2", "TOPPING_3"}));
  EXPECT_EQ(profile.FormValue("Topping_1"), "sausage");
  EXPECT_EQ(profile.FormValue("TOPPING_3"), "anchovies");
}

TEST_F(ProfileWriterTest, RefusesAPlantedFile) {
  ASSERT_EQ(symlink("/nonexistent", (directory_ + "/content").c_str()), 0);
  errno = 0;
  EXPECT_FALSE(ContentFile::Create(directory_));
  EXPECT_EQ(errno, EEXIST);
  ASSERT_EQ(symlink("/nonexistent", (directory_ + "/value-1").c_str()), 0);
  EXPECT_EQ(Refusal(Post("application/x-www-form-urlencoded", "a=%0A")).status, 500);
}

TEST(PhysicalPathTest, StaysUnderTheDocumentRoot) {
  struct Case {
    const char* root;
    const char* logical;
    const char* want;
  };
  const Case cases[] = {
      {"/srv/docs", "/a/b.txt", "/srv/docs/a/b.txt"},
      {"/srv/docs/", "/a/./b//c", "/srv/docs/a/b/c"},
      {"/srv/docs", "/a/../../etc/passwd", ""},
      {"/srv/docs", "/..", ""},
      {"/srv/docs", "", ""},
      {"", "/a", ""},
      {"/", "/a", "/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PhysicalPathFor(c.root, c.logical), c.want) << c.root << " + " << c.logical;
  }
}

}  // namespace
}  // namespace host
