// Runs the varview program on profiles written here and reads its responses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cgi/testing/gateway_fixture.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using Lines = std::vector<std::string>;

Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Lines ResultsHead(const std::string& server, const std::string& selector) {
  return {"Content-type: text/html",
          "X-Script-name: Webcraft Varview 1.1",
          "",
          "<HTML><HEAD><TITLE>Varview Results</TITLE></HEAD>",
          "<BODY><H1>Varview Results</H1>",
          "Program version: 1.1 (12-Nov-94)<BR>",
          "Server: <B>" + server + "</B><BR>",
          "Selector: <B>" + selector + "</B><P>",
          "<A HREF=\"/varview.htm\">Return to usage document</A>",
          "<HR>"};
}

Lines Footer(const std::string& admin) {
  return {"<HR>", "<A HREF=\"mailto:" + admin + "\">", "<address>&lt;" + admin + "&gt;</address>",
          "</A></BODY></HTML>"};
}

struct Result {
  int exitStatus = -1;
  std::string bytes;
  Lines lines() const { return cgi::testing::ResponseLines(bytes); }
};

Result RunProfile(const cgi::testing::GatewayFixture& gateway, const std::string& profile) {
  cgi::testing::GatewayRun run = gateway.Run(VARVIEW_BINARY, profile);
  return {run.exit_status, run.output.value_or("<no response file>")};
}

// A request for `logicalPath` from a test server, with `sections` after its
// first [CGI] keys (so they may go on with more [CGI] keys).
Result RunVarview(const cgi::testing::GatewayFixture& gateway, const std::string& logicalPath,
                  const std::string& sections, const std::string& systemKeys = "") {
  Result result =
      RunProfile(gateway, gateway.SystemSection(systemKeys) + "[CGI]\nLogical Path=" + logicalPath +
                              "\nServer Software=Webcraft Test/1.0\n" +
                              "Server Admin=admin@example.org\n" + sections);
  EXPECT_EQ(result.exitStatus, 0) << logicalPath;
  return result;
}

Result RunVarview(const std::string& logicalPath, const std::string& sections,
                  const std::string& systemKeys = "") {
  cgi::testing::GatewayFixture gateway;
  return RunVarview(gateway, logicalPath, sections, systemKeys);
}

Lines Page(const std::string& selector, const Lines& body) {
  return Concat({ResultsHead("Webcraft Test/1.0", selector), body, Footer("admin@example.org")});
}

TEST(VarviewSelector, EmptySelectorRedirectsToTheUsageDocument) {
  for (const char* path : {"", "/", "x"}) {
    EXPECT_EQ(RunVarview(path, "").bytes, "Location: /varview.htm\r\n\r\n")
        << "path \"" << path << "\"";
  }
}

TEST(VarviewSelector, DropsTheFirstCharacterAndIgnoresCase) {
  struct Case {
    const char* path;
    const char* heading;  // line 11, the first after the head
  } cases[] = {
      {"/CGI", "<H2>CGI Variables (some may be blank):</H2>"},
      {"/Headers", "<H2>MIME Accept Types:</H2>"},
      {"xform", "<H2>Form fields:</H2>"},
      {"\\FORM", "<H2>Form fields:</H2>"},
  };
  for (const Case& c : cases) {
    Lines lines = RunVarview(c.path, "").lines();
    ASSERT_GT(lines.size(), 10u) << c.path;
    std::string selector = std::string(c.path).substr(1);
    for (char& ch : selector) ch = static_cast<char>(std::tolower(ch));
    EXPECT_EQ(lines[7], "Selector: <B>" + selector + "</B><P>") << c.path;
    EXPECT_EQ(lines[10], c.heading) << c.path;
  }
}

TEST(VarviewSelector, TransparentIsACompleteResponse) {
  EXPECT_THAT(RunVarview("/TRANSPARENT", "").lines(),
              ElementsAreArray(Concat({
                  {"HTTP/1.0 200 OK", "Server: Webcraft Test/1.0", "MIME-Version: 1.0"},
                  Page("transparent", {"This was returned transparently."}),
              })));
}

// Anything but the five names, a trailing slash or a further segment
// included, is a report that does not exist.
TEST(VarviewSelector, UnknownSelectorIsNotFound) {
  for (const char* path : {"/cgi/", "/form/x", "/nothing", "/ cgi"}) {
    std::string selector = std::string(path).substr(1);
    EXPECT_THAT(RunVarview(path, "").lines(),
                ElementsAreArray(Concat({
                    {"HTTP/1.0 404 Not Found", "Server: Webcraft Test/1.0", "MIME-Version: 1.0"},
                    Page(selector, {"There is no report named <B>" + selector +
                                    "</B>: the <A HREF=\"/varview.htm\">usage "
                                    "document</A> lists the selectors."}),
                })))
        << path;
  }
}

// Through the servers' own translation: the path after the program is the
// selector, and the program's redirection and "not found" reach the client
// as statuses.
TEST(VarviewSelector, ReachesTheClientAsTheServerSendsIt) {
  cgi::testing::GatewayFixture gateway;
  cgi::testing::TestResponse usage = gateway.Send(VARVIEW_BINARY, {});
  EXPECT_EQ(usage.status, 302);
  EXPECT_EQ(usage.Header("Location"), "/varview.htm");
  cgi::testing::TestResponse missing = gateway.Send(VARVIEW_BINARY, {.path = "/nothing"});
  EXPECT_EQ(missing.status, 404);
  EXPECT_THAT(missing.body, HasSubstr("There is no report named <B>nothing</B>"));
  cgi::testing::TestResponse cgi =
      gateway.Send(VARVIEW_BINARY, {.method = "POST", .path = "/CGI", .query = "a=%41&b"});
  EXPECT_EQ(cgi.status, 200);
  EXPECT_THAT(cgi.body, HasSubstr("Selector: <B>cgi</B>"));
  EXPECT_THAT(cgi.body, HasSubstr("<LI><I>Request Method: </I>POST\r\n"));
  EXPECT_THAT(cgi.body, HasSubstr("<LI><I>Query String: </I>a=%41&amp;b\r\n"));
  cgi::testing::TestResponse headers =
      gateway.Send(VARVIEW_BINARY, {.path = "/headers", .headers = {{"X-Colour", "<blue>"}}});
  EXPECT_THAT(headers.body, HasSubstr("X-Colour"));
  EXPECT_THAT(headers.body, HasSubstr("&lt;blue&gt;"));
}

TEST(VarviewCgiPage, ListsEveryVariable) {
  std::string cgi =
      "CGI Version=CGI/1.3a (Win)\nRequest Protocol=HTTP/1.0\n"
      "Request Method=POST\nExecutable Path=/cgi-win/varview.exe\n"
      "Physical Path=c:\\web\\cgi\nQuery String=a=1&b=2\n"
      "Content Type=application/x-www-form-urlencoded\nContent Length=-42\n"
      "Server Name=www.example.org\nServer Port=8080\nRemote Host=client\n"
      "Remote Address=10.0.0.7\nAuthentication Method=Basic\n"
      "Authenticated User=ada\nRFC-931 Identity=ident\nReferer=r\nFrom=f\n";
  cgi::testing::GatewayFixture gateway;
  std::string outputFile = gateway.OutputPath();
  std::string contentFile = gateway.PathOf("request.content");
  Result result =
      RunVarview(gateway, "/cgi", cgi, "Content File=" + contentFile + "\nDebug Mode=Yes\n");
  for (std::string* path : {&outputFile, &contentFile}) {
    for (char& c : *path) c = static_cast<char>(std::toupper(c));
  }
  EXPECT_THAT(
      result.lines(),
      ElementsAreArray(Page("cgi", {
                                       "<H2>CGI Variables (some may be blank):</H2>",
                                       "<UL>",
                                       "<LI><I>CGI Version: </I>CGI/1.3a (Win)",
                                       "<LI><I>Request Protocol: </I>HTTP/1.0",
                                       "<LI><I>Request Method: </I>POST",
                                       "<LI><I>Executable Path: </I>/cgi-win/varview.exe",
                                       "<LI><I>Logical Path: </I>/cgi",
                                       "<LI><I>Physical Path: </I>c:\\web\\cgi",
                                       "<LI><I>Query String: </I>a=1&amp;b=2",
                                       "<LI><I>Content Type: </I>application/x-www-form-urlencoded",
                                       "<LI><I>Content Length: </I>-42",
                                       "<LI><I>Server Software: </I>Webcraft Test/1.0",
                                       "<LI><I>Server Name: </I>www.example.org",
                                       "<LI><I>Server Port: </I>8080",
                                       "<LI><I>Server Admin: </I>admin@example.org",
                                       "<LI><I>Remote Host: </I>client",
                                       "<LI><I>Remote Address: </I>10.0.0.7",
                                       "<LI><I>Authentication Method: </I>Basic",
                                       "<LI><I>Authenticated Username: </I>ada",
                                       "<LI><I>RFC-931 Identity: </I>ident",
                                       "</UL>",
                                       "<H2>System Variables</H2>",
                                       "<UL>",
                                       "<LI><I>Output File: </I>" + outputFile,
                                       "<LI><I>Content File: </I>" + contentFile,
                                       "<LI><I>Debug Mode: </I>Yes",
                                       "</UL>",
                                   })));
}

TEST(VarviewCgiPage, ShowsTheDefaultsOfAnEmptyRequest) {
  Lines lines = RunVarview("/cgi", "", "Debug Mode=yes\n").lines();
  ASSERT_EQ(lines.size(), 10u + 27u + 4u);
  EXPECT_EQ(lines[12], "<LI><I>CGI Version: </I>");
  EXPECT_EQ(lines[20], "<LI><I>Content Length: </I>0");
  EXPECT_EQ(lines[23], "<LI><I>Server Port: </I>-1");
  EXPECT_EQ(lines[29], "<LI><I>RFC-931 Identity: </I>");
  EXPECT_EQ(lines[35], "<LI><I>Debug Mode: </I>no");
}

TEST(VarviewHeadersPage, SaysNoneForEmptyLists) {
  EXPECT_THAT(RunVarview("/headers", "").lines(),
              ElementsAreArray(Page("headers", {"<H2>MIME Accept Types:</H2>", "(none)",
                                                "<H2>Extra Headers:</H2>", "(none)"})));
}

TEST(VarviewHeadersPage, ListsAcceptTypesAndExtraHeaders) {
  std::string sections =
      "[Accept]\ntext/html=Yes\ntext/plain=q=0.5\nimage/gif=yes\n"
      "[Extra Headers]\nUser-Agent=Test Browser/2.0\nX-Empty=\n";
  EXPECT_THAT(RunVarview("/headers", sections).lines(),
              ElementsAreArray(Page("headers", {
                                                   "<H2>MIME Accept Types:</H2>",
                                                   "<UL>",
                                                   "<LI>text/html",
                                                   "<LI>text/plain (q=0.5)",
                                                   "<LI>image/gif (yes)",
                                                   "</UL>",
                                                   "<H2>Extra Headers:</H2>",
                                                   "<UL>",
                                                   "<LI><I>User-Agent: </I>Test Browser/2.0",
                                                   "<LI><I>X-Empty: </I>",
                                                   "</UL>",
                                               })));
}

TEST(VarviewFormPage, SaysNoneWithoutFieldsAndNoHugeSection) {
  EXPECT_THAT(RunVarview("/form", "").lines(),
              ElementsAreArray(Page("form", {"<H2>Form fields:</H2>", "(none)"})));
}

TEST(VarviewFormPage, ListsFieldsUntrimmedAndHugeFieldsOnlyWhenThere) {
  // An external value keeps its spaces, which the page must not trim.
  cgi::testing::GatewayFixture gateway;
  gateway.WriteFile("name.val", "  Ada ");
  std::string fields =
      "[Form Literal]\ncomment=hi\n[Form External]\nname=" + gateway.PathOf("name.val") + " 6\n";
  Lines fieldLines = {"<H2>Form fields:</H2>", "<UL>", "<LI><I>comment: </I>hi",
                      "<LI><I>name: </I>  Ada ", "</UL>"};
  EXPECT_THAT(RunVarview(gateway, "/form", fields).lines(),
              ElementsAreArray(Page("form", fieldLines)));

  std::string huge = fields + "[Form Huge]\nessay=1024 70000\nbig=0 -1\n";
  Lines withHuge = fieldLines;
  withHuge.insert(withHuge.end(), {"<H2>Form Fields &gt; 64KB:</H2>", "<UL>",
                                   "<LI><I>essay: </I>Offset=1024, Length=70000",
                                   "<LI><I>big: </I>Offset=0, Length=-1", "</UL>"});
  EXPECT_THAT(RunVarview("/form", huge).lines(), ElementsAreArray(Page("form", withHuge)));
}

// Every request text on every page goes out as text, never as markup.
TEST(VarviewEscaping, NoRequestTextBecomesMarkup) {
  const std::string script = "<script>alert(1)</script>";
  const std::string shown = "&lt;script&gt;alert(1)&lt;/script&gt;";
  std::string sections = "[CGI]\nQuery String=" + script + "\nRemote Host=" + script +
                         "\n[Accept]\n" + script + "=" + script + "\n[Extra Headers]\n" + script +
                         "=" + script + "\n[Form Literal]\n" + script + "=" + script +
                         "\n[Form Huge]\n" + script + "=1 2\n";
  for (const char* path : {"/cgi", "/headers", "/form", "/transparent", "/<script>"}) {
    cgi::testing::GatewayFixture gateway;
    Result response =
        RunProfile(gateway, gateway.SystemSection() + "[CGI]\nLogical Path=" + path +
                                "\nServer Software=" + script + "\nServer Admin=\"'><b>\n" +
                                sections.substr(sections.find('\n') + 1));
    // Only the HTML counts: a non-parsed response names the server in its
    // own header lines, which are no markup.
    std::string body =
        response.bytes.substr(std::min(response.bytes.size(), response.bytes.find("\r\n\r\n")));
    EXPECT_THAT(body, Not(HasSubstr("<script"))) << path;
    EXPECT_THAT(body, Not(HasSubstr("<b>"))) << path;
    EXPECT_THAT(body, HasSubstr("Server: <B>" + shown + "</B><BR>")) << path;
    EXPECT_THAT(body, HasSubstr("&lt;&quot;&#39;&gt;&lt;b&gt;&gt;")) << path;
  }
  Lines form = RunVarview("/form", sections.substr(sections.find("[Form"))).lines();
  ASSERT_GT(form.size(), 18u);
  EXPECT_EQ(form[12], "<LI><I>" + shown + ": </I>" + shown);
  EXPECT_EQ(form[16], "<LI><I>" + shown + ": </I>Offset=1, Length=2");
}

}  // namespace
