// The lists and form fields, loaded by the real probe program.
#include <gtest/gtest.h>

#include <string>

#include "cgi/testing/gateway_fixture.h"
#include "cgi/testing/probe_listing.h"

namespace cgi {
namespace {

using testing::ErrorPage;
using testing::GatewayFixture;
using testing::GatewayRun;
using testing::ListingValue;

// `count` key lines "<prefix><i>=<value><i>" for i from 0.
std::string Keys(int count, const std::string& prefix, const std::string& value) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    lines += prefix + std::to_string(i) + "=" + value + std::to_string(i) + "\n";
  }
  return lines;
}

class FieldsTest : public ::testing::Test {
 protected:
  std::string Listing(const std::string& sections) {
    GatewayRun run = gateway_.Run(CGI_PROBE_PATH, gateway_.SystemSection() + sections);
    EXPECT_EQ(run.exit_status, 0) << run.output.value_or("(no output)");
    return run.output.value_or("");
  }
  // The probe's answer for a GetField ("/field") or GetFieldOrMarker
  // ("/marker") of `name`.
  std::string Lookup(const char* action, const std::string& name, const std::string& sections) {
    GatewayRun run = gateway_.Run(CGI_PROBE_PATH, "[CGI]\nLogical Path=" + std::string(action) +
                                                      "\nQuery String=" + name + "\n" +
                                                      gateway_.SystemSection() + sections);
    return run.output.value_or("(no output)");
  }
  // The error text of the page that loading `sections` ends in.
  std::string LoadError(const std::string& sections) {
    GatewayRun run = gateway_.Run(CGI_PROBE_PATH, gateway_.SystemSection() + sections);
    EXPECT_EQ(run.exit_status, 1);
    std::string page = run.output.value_or("");
    size_t begin = page.find("<PRE>"), end = page.find("</PRE>");
    EXPECT_EQ(page, ErrorPage("", page.substr(begin + 5, end - begin - 5), ""));
    return begin == std::string::npos ? "" : page.substr(begin + 5, end - begin - 5);
  }
  std::string External(const std::string& name, const std::string& bytes) {
    gateway_.WriteFile(name, bytes);
    return gateway_.PathOf(name) + " " + std::to_string(bytes.size());
  }

  GatewayFixture gateway_;
};

TEST_F(FieldsTest, KeepsTheFirstHundredKeysOfAList) {
  std::string listing =
      Listing("[Accept]\n" + Keys(150, "type/", "q") + "[Extra Headers]\nX-One=1\nX-Two= two \n");
  EXPECT_EQ(ListingValue(listing, "acceptTypeCount"), "100");
  EXPECT_EQ(ListingValue(listing, "acceptTypes[0]"), "[type/0][q0]");
  EXPECT_EQ(ListingValue(listing, "acceptTypes[99]"), "[type/99][q99]");
  EXPECT_EQ(ListingValue(listing, "acceptTypes[100]"), "");
  EXPECT_EQ(ListingValue(listing, "extraHeaderCount"), "2");
  EXPECT_EQ(ListingValue(listing, "extraHeaders[1]"), "[X-Two][two]");
}

TEST_F(FieldsTest, DropsTheKeyNameThatTheBufferCuts) {
  // 51 characters a name with its NUL: 80 fit in the buffer, the 81st
  // arrives cut.
  std::string listing = Listing("[Accept]\n" + Keys(90, std::string(48, 'n'), "v"));
  EXPECT_EQ(ListingValue(listing, "acceptTypeCount"), "80");
  EXPECT_EQ(ListingValue(listing, "acceptTypes[79]"), "[" + std::string(48, 'n') + "79][v79]");
}

TEST_F(FieldsTest, PutsLiteralFieldsBeforeExternalOnesUpToAHundred) {
  std::string external;
  for (int i = 0; i < 60; ++i) {
    external += "e" + std::to_string(i) + "=" +
                External("e" + std::to_string(i), "x" + std::to_string(i)) + "\n";
  }
  std::string listing =
      Listing("[Form External]\n" + external + "[Form Literal]\n" + Keys(60, "l", "v"));
  EXPECT_EQ(ListingValue(listing, "formFieldCount"), "100");
  EXPECT_EQ(ListingValue(listing, "formFields[59]"), "[l59][v59]");
  EXPECT_EQ(ListingValue(listing, "formFields[60]"), "[e0][x0]");
  EXPECT_EQ(ListingValue(listing, "formFields[99]"), "[e39][x39]");

  // With the list full of literal fields no value file is even opened.
  listing = Listing("[Form Literal]\n" + Keys(100, "l", "v") + "[Form External]\n" +
                    Keys(5, "e", "/missing/file "));
  EXPECT_EQ(ListingValue(listing, "formFieldCount"), "100");
  EXPECT_EQ(ListingValue(listing, "formFields[99]"), "[l99][v99]");
}

// A profile this large is looked through for its headers in pieces, and
// read only where its queries lead: the sections after a large form are
// found all the same, also one whose header follows white space where a
// piece of a power of two from 4 KB on ends.
TEST_F(FieldsTest, FindsTheSectionsAfterALargeForm) {
  std::string head =
      gateway_.SystemSection() + "[Form Literal]\n" + Keys(100, "f", std::string(40, 'v'));
  const size_t boundary = 16384;
  ASSERT_LT(head.size() + 9, boundary);
  head += ";pad=" + std::string(boundary - head.size() - 8, 'p') + "\n \t";
  ASSERT_EQ(head.size(), boundary);
  std::string profile = head + "[Extra Headers]\nX-One=1\n[Form Literal]\n" +
                        Keys(2000, "late", std::string(40, 'v')) +
                        "[Form Huge]\nbig=1 2\n[Form External]\ne=" + External("e", "x") + "\n";
  ASSERT_GT(profile.size(), 100000u);
  GatewayRun run = gateway_.Run(CGI_PROBE_PATH, profile);
  std::string listing = run.output.value_or("");
  EXPECT_EQ(ListingValue(listing, "extraHeaders[0]"), "[X-One][1]");
  EXPECT_EQ(ListingValue(listing, "formFieldCount"), "100");
  EXPECT_EQ(ListingValue(listing, "formFields[99]"), "[f99][" + std::string(40, 'v') + "99]");
  EXPECT_EQ(ListingValue(listing, "hugeFields[0]"), "[big][1][2]");

  // A form of fewer fields leaves room for the value files' one.
  profile.replace(profile.find("f99="), 4, ";f9=");
  listing = gateway_.Run(CGI_PROBE_PATH, profile).output.value_or("");
  EXPECT_EQ(ListingValue(listing, "formFieldCount"), "100");
  EXPECT_EQ(ListingValue(listing, "formFields[99]"), "[e][x]");
}

TEST_F(FieldsTest, ReadsExternalValuesByteForByte) {
  std::string bytes("  line one\r\nline\0two  ", 23);
  std::string listing = Listing("[Form External]\nraw=" + External("raw", bytes) +
                                "\nempty=" + External("empty", "") +
                                "\nlong=" + External("long", std::string(70000, 'L')) +
                                "\nprefix=" + gateway_.PathOf("raw") + " 4\n");
  EXPECT_EQ(ListingValue(listing, "formFieldCount"), "4");
  EXPECT_EQ(ListingValue(listing, "formFields[1]"), "[empty][]");
  EXPECT_EQ(ListingValue(listing, "formFields[2]"), "[long][" + std::string(70000, 'L') + "]");
  EXPECT_EQ(ListingValue(listing, "formFields[3]"), "[prefix][  li]");
  EXPECT_NE(listing.find("formFields[0]=[raw][" + bytes + "]"), std::string::npos);
}

TEST_F(FieldsTest, LooksFieldsUpByExactName) {
  std::string sections = "[Form Literal]\nName=literal\n[Form External]\nName=" +
                         External("padded", "  two spaces  ") +
                         "\nspaced=" + External("spaced", "  two spaces  ") + "\n";
  EXPECT_EQ(Lookup("/field", "Name", sections), "[literal]\r\n");
  EXPECT_EQ(Lookup("/field", "spaced", sections), "[two spaces]\r\n");
  EXPECT_EQ(Lookup("/marker", "spaced", sections), "[  two spaces  ]\r\n");
  EXPECT_EQ(Lookup("/marker", "name", sections), "[??no such field \"name\"??]\r\n");
  EXPECT_EQ(Lookup("/marker", "x", ""), "[??no such field \"x\"??]\r\n");
  EXPECT_EQ(Lookup("/field", "name", sections),
            ErrorPage("", "no form field named &quot;name&quot;", ""));
}

TEST_F(FieldsTest, KeepsHugeFieldPlacesAsNumbers) {
  std::string listing =
      Listing("[Form Huge]\nbig= 12  2147483647\nnegative=-5 -1\n" + Keys(110, "h", "0 "));
  EXPECT_EQ(ListingValue(listing, "hugeFieldCount"), "100");
  EXPECT_EQ(ListingValue(listing, "hugeFields[0]"), "[big][12][2147483647]");
  EXPECT_EQ(ListingValue(listing, "hugeFields[1]"), "[negative][-5][-1]");
  EXPECT_EQ(ListingValue(listing, "hugeFields[99]"), "[h97][0][97]");
  EXPECT_EQ(ListingValue(listing, "formFieldCount"), "0");
}

TEST_F(FieldsTest, RefusesMalformedListValuesByName) {
  gateway_.WriteFile("short", "abc");
  std::string short_file = gateway_.PathOf("short");
  const std::pair<std::string, std::string> cases[] = {
      {"[Form External]\nf=" + gateway_.PathOf("missing") + " 0\n",
       "Form External field &quot;f&quot;: cannot open the value file &quot;" +
           gateway_.PathOf("missing") + "&quot;: No such file or directory"},
      {"[Form External]\nf=" + gateway_.PathOf("") + " 1\n",
       "Form External field &quot;f&quot;: cannot read the value file &quot;" +
           gateway_.PathOf("") + "&quot;"},
      {"[Form External]\nf=" + short_file + " 10\n",
       "Form External field &quot;f&quot;: the value file &quot;" + short_file +
           "&quot; holds 3 bytes, not the 10 stated"},
      {"[Form External]\nf=" + short_file + " -1\n",
       "Form External field &quot;f&quot;: length -1 is negative"},
      {"[Form External]\nf=" + short_file + "\n",
       "Form External field &quot;f&quot;: value &quot;" + short_file + "&quot; has no space"},
      {"[Form External]\nf=" + short_file + " 2.5\n",
       "Form External field &quot;f&quot; length value &quot;2.5&quot; is "
       "not a whole number"},
      {"[Form Huge]\nh=12\n", "Form Huge field &quot;h&quot;: value &quot;12&quot; has no space"},
      {"[Form Huge]\nh=x 1\n",
       "Form Huge field &quot;h&quot; offset value &quot;x&quot; is not a "
       "number"},
      {"[Form Huge]\nh=1 2147483648\n",
       "Form Huge field &quot;h&quot; length value &quot;2147483648&quot; is "
       "out of range (-2147483648 to 2147483647)"},
  };
  for (const auto& [sections, want] : cases) {
    EXPECT_EQ(LoadError(sections), want) << sections;
  }
}

}  // namespace
}  // namespace cgi
