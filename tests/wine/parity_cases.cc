#include "tests/wine/parity_cases.h"

#include <cstdio>
#include <string_view>

namespace parity {
namespace {

using namespace std::string_literals;

const std::string kSystem = "[System]\nGMT Offset=-18000\nOutput File=out.txt\n";

// A profile with the given [CGI] lines, the usual [System] section and
// `more` sections after it.
std::string Profile(std::string_view cgi, std::string_view more = "") {
  // Nothing is put between the parts, so `cgi` must be empty or end with a newline; otherwise
  // "[System]" would become the tail of the last [CGI] value and the section would be lost. `more`
  // may open with any section, since kSystem ends its own last line.
  return "[CGI]\n" + std::string(cgi) + kSystem + std::string(more);
}

// `count` key lines "<prefix><number>=<value prefix><number>".
std::string NumberedKeys(int count, const char* name_format, const char* value_format) {
  std::string lines;
  char text[128];
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, name_format, i);
    lines += text;
    lines += '=';
    std::snprintf(text, sizeof text, value_format, i);
    lines += text;
    lines += '\n';
  }
  return lines;
}

// `text` in UTF-16 behind its byte-order mark, each LF made CR LF.
std::string Utf16(std::u16string_view text, bool big_endian) {
  // Both marks are U+FEFF in the chosen byte order. The bytes are written here directly, not
  // through `put`, so the mark and the units below must agree on `big_endian`.
  std::string bytes = big_endian ? "\xfe\xff" : "\xff\xfe";
  // Swaps bytes within one unit only. The euro sign U+20AC becomes AC 20 in little-endian order
  // and 20 AC in big-endian order, while the two units of a surrogate pair keep their sequence in
  // both.
  auto put = [&](char16_t unit) {
    char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  };
  for (char16_t unit : text) {
    // The carriage return has to be a whole 16-bit unit. The test's own line-end conversion
    // inserts a single byte, which would shift every later unit by half, so cases built with this
    // function set `keep_line_ends`.
    if (unit == u'\n') put(u'\r');
    put(unit);
  }
  return bytes;
}

const char16_t kUtf16Profile[] =
    u"[CGI]\nServer Name=caf\u00e9 \u0100\u20ac\U0001f600\n"
    u"[System]\nGMT Offset=0\nOutput File=out.txt\n"
    u"[Form Literal]\n\u0100=best fit name\na\uff1db=c\n";

const char kTypicalGet[] =
    "[CGI]\n"
    "Request Protocol=HTTP/1.0\n"
    "Request Method=GET\n"
    "Executable Path=/cgi-win/sample.exe\n"
    "Logical Path=/\n"
    "Server Software=Webcraft/1.0\n"
    "Server Name=www.example.com\n"
    "Server Port=80\n"
    "Server Admin=webmaster@example.com\n"
    "CGI Version=CGI/1.2 (Win)\n"
    "Remote Address=192.0.2.7\n"
    "[System]\n"
    "GMT Offset=-18000\n"
    "Debug Mode=No\n"
    "Output File=out.txt\n"
    "Content File=content.txt\n"
    "[Accept]\n"
    "*/*=Yes\n"
    "text/html=Yes\n"
    "[Extra Headers]\n"
    "User-Agent=Mozilla/2.0 (Windows)\n";

std::vector<ParityCase> ReaderCases() {
  return {
      {.name = "every_variable",
       .program = "cgi_probe",
       .profile = "[CGI]\nServer Software=Webcraft/1.0\nServer Name=www.example.com\n"
                  "Server Port=8080\nRequest Protocol=HTTP/1.0\n"
                  "Server Admin=admin@example.com\nCGI Version=CGI/1.2 (Win)\n"
                  "Request Method=POST\nLogical Path=/a/b\nPhysical Path=C:\\a\\b\n"
                  "Executable Path=/cgi-win/probe.exe\nQuery String=x=1&y=2\n"
                  "Remote Host=client.example.com\nRemote Address=192.0.2.1\n"
                  "Authenticated User=ada\nRFC-931 Identity=ident\n"
                  "Authentication Method=Basic\nContent Type=text/plain\n"
                  "Content Length=1234\nReferer=http://example.com/\n"
                  "From=ada@example.com\n"
                  "[System]\nGMT Offset=3600\nDebug Mode=Yes\nOutput File=out.txt\n"
                  "Content File=content.txt\n",
       .expect = "rfc931Identity=[ident]"},
      {.name = "letter_case_of_names",
       .program = "cgi_probe",
       .profile = "[cgi]\nSERVER NAME=upper key\nserver name=second of the name\n"
                  "[SYSTEM]\ngmt offset=0\nOUTPUT FILE=out.txt\n"
                  "debug mode=Yes\n"
                  "[ACCEPT]\nText/HTML=first\ntext/html=second\n",
       .expect = "acceptTypes[1]=[text/html][first]"},
      {.name = "white_space_around_names_and_values",
       .program = "cgi_probe",
       .profile = "  [ CGI ]  \n   Server Name   =   spaced value   \n"
                  "\tServer Software\t=\ttabbed\tvalue\t\n"
                  "Remote Host=\v\x1a host \f\n" +
                  kSystem +
                  "[Form Literal]\n inner  spaces = a  b \n\xa0nbsp=\xa0x\xa0\n"
                  "[Extra  Headers]\nX-Not-Read=inner spaces count\n",
       .expect = "serverName=[spaced value]"},
      {.name = "quoted_values",
       .program = "cgi_probe",
       .profile = Profile("",
                          "[Form Literal]\n"
                          "double=\"  kept spaces  \"\n"
                          "single='  kept too  '\n"
                          "unmatched=\"open\n"
                          "closing=close\"\n"
                          "lone=\"\n"
                          "mixed=\"a'\n"
                          "inner=a\"b\"c\n"
                          "outer=\"\"x\"\"\n"
                          "empty=\"\"\n"
                          "spaced=  \"x\"  \n"),
       .expect = "formFields[0]=[double][  kept spaces  ]"},
      {.name = "comments_and_lines_that_are_no_keys",
       .program = "cgi_probe",
       .profile = Profile("; Server Name=commented out\nServer Name=real\n",
                          "[Accept]\n;commented/type=Yes\ntext/html=Yes\n"
                          "a line without an equals sign\n\n\n"
                          "# hash/type=Yes\n"
                          "[Extra Headers]\n;X-Hidden=1\n"),
       .expect = "acceptTypeCount=2"},
      {.name = "repeated_keys_and_sections",
       .program = "cgi_probe",
       .profile = Profile("Server Name=first\n",
                          "[Form Literal]\nname=first\nname=second\n"
                          "Name=third\n"
                          "[CGI]\nServer Name=repeated section\n"
                          "[Form Literal]\nlate=never seen\n"),
       .expect = "formFields[2]=[Name][first]"},
      {.name = "empty_key_names",
       .program = "cgi_probe",
       .profile = Profile("",
                          "[Accept]\n=no list at all\ntext/html=Yes\n"
                          "[Extra Headers]\nX-First=1\n=unnamed\n=dropped\n"
                          "X-Second=2\n"),
       .expect = "acceptTypeCount=0"},
      {.name = "empty_name_after_a_name_cut_at_nul",
       .program = "cgi_probe",
       .profile = "\0\n=\na=\n[CGI]\nLogical Path=/key-list\n"s + kSystem,
       .expect = "keyList=[a\\0]"},
      {.name = "name_that_begins_with_nul_is_no_empty_name",
       .program = "cgi_probe",
       .profile = Profile("Logical Path=/key-list\nQuery String=s\n", "[s]\nk=1\n=\n\0=\n"s),
       .expect = "keyList=[k\\0\\0\\0]"},
      {.name = "key_list_of_a_section_asked_with_white_space",
       .program = "cgi_probe",
       .profile = "a=\n[CGI]\nLogical Path=/key-list\nQuery String=\" \"\n" + kSystem,
       .expect = "keyList=[]"},
      {.name = "key_list_of_a_section_asked_with_a_space_after_it",
       .program = "cgi_probe",
       .profile = Profile("Logical Path=/key-list\nQuery String=\"s \"\n", "[s]\nk=1\n"),
       .expect = "keyList=[]"},
      {.name = "utf8_profile",
       .program = "cgi_probe",
       .profile = "\xef\xbb\xbf" + Profile("Server Name=caf\xc3\xa9 \xc4\x80\xe2\x82\xac"
                                           "\xf0\x9f\x98\x80 \xff\xc3x\xed\xa0\x80\n",
                                           "[Form Literal]\n\xc4\x80=best fit name\n"
                                           "a\xef\xbc\x9d"
                                           "b=c\n"
                                           "q=\xef\xbc\x82x\xef\xbc\x82\n"
                                           "sp=\xe2\x80\x83v\xe2\x80\x83\n"
                                           "\xc5\xa0=own byte\n"),
       .expect = "serverName=[caf\xe9 A\x80?? ??x??]"},
      {.name = "utf16_little_endian_profile",
       .program = "cgi_probe",
       .profile = Utf16(kUtf16Profile, false),
       .keep_line_ends = true,
       .expect = "serverName=[caf\xe9 A\x80??]"},
      {.name = "utf16_big_endian_profile",
       .program = "cgi_probe",
       .profile = Utf16(kUtf16Profile, true),
       .keep_line_ends = true,
       .expect = "formFields[1]=[a=b][]"},
      {.name = "line_ends_lf_and_lone_cr",
       .program = "cgi_probe",
       .profile = "[CGI]\rServer Name=cr only\rRemote Host=lf\n"
                  "[System]\r\nGMT Offset=0\nOutput File=out.txt\r",
       .keep_line_ends = true,
       .expect = "serverName=[cr only]"},
      {.name = "line_without_equals_sign_hides_a_later_key",
       .program = "cgi_probe",
       .profile = "\xef\xbb\xbf[CGI]\rServer Name\rServer Name=\"\rRemote Host=h\r"
                  "[System]\rGMT Offset=0\rOutput File=out.txt\r",
       .keep_line_ends = true,
       .expect = "serverName=[]"},
      {.name = "high_bytes_in_names_and_values",
       .program = "cgi_probe",
       .profile = Profile("Server Name=\x80\x81\x8d\x8f\x90\x9d\xa0\xff\n",
                          "[Form Literal]\ncaf\xe9=cr\xe8me br\xfbl\xe9"
                          "e\n"
                          "\xc4=upper\n\xe4=lower\n"),
       .expect = "formFields[0]=[caf\xe9]"},
      {.name = "value_of_5000_characters",
       .program = "cgi_probe",
       .profile = Profile("Server Name=" + std::string(5000, 'n') + "\n",
                          "[Form Literal]\nlong=" + std::string(5000, 'l') + "\nquoted_fill=\"" +
                              std::string(4095, 'f') + "\"\nquoted_over=\"" +
                              std::string(4096, 'o') + "\"\n"),
       .expect = "serverName=[" + std::string(4095, 'n') + "]"},
      {.name = "key_list_longer_than_the_buffer",
       .program = "cgi_probe",
       // 99 names of 43 characters: 93 whole ones fit, the 94th is cut.
       .profile = Profile("", "[Form Literal]\n" + NumberedKeys(99,
                                                                "field_%02d_with_a_name_long_"
                                                                "enough_to_fill_it",
                                                                "value %d")),
       .expect = "formFieldCount=93"},
      {.name = "accept_list_of_150_keys",
       .program = "cgi_probe",
       .profile = Profile("", "[Accept]\n" + NumberedKeys(150, "type/%03d", "q=%d")),
       .expect = "acceptTypes[99]=[type/099][q=99]"},
  };
}

std::vector<ParityCase> FieldAndErrorCases() {
  return {
      {.name = "literal_external_and_huge_fields",
       .program = "cgi_probe",
       .profile = Profile("Content File=content.bin\n",
                          "[Form Literal]\nname=Ada\nsame=literal\n"
                          "[Form External]\nspaced=spaced.txt 9\n"
                          "zero=zero.txt 0\nbinary=binary.bin 8\n"
                          "same=same.txt 8\n"
                          "[Form Huge]\nbig=1024 70000\nsecond=0 65536\n"),
       .files = {{"spaced.txt", "  two\r\nx "},
                 {"zero.txt", ""},
                 {"binary.bin", "\0\xff\x80\r\n\x1a;="s},
                 {"same.txt", "external"}},
       .expect = "hugeFields[0]=[big][1024][70000]"},
      {.name = "literal_fields_fill_the_list_before_external_ones",
       .program = "cgi_probe",
       .profile = Profile("", "[Form Literal]\n" + NumberedKeys(98, "literal%d", "%d") +
                                  "[Form External]\n" + NumberedKeys(5, "external%d", "ext.txt 3")),
       .files = {{"ext.txt", "abc"}},
       .expect = "formFieldCount=100"},
      {.name = "command_line_of_ten_words",
       .program = "cgi_probe",
       .profile = Profile(""),
       .arguments = {"two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"},
       .expect = "commandArgs[8]=[nine ten]"},
      {.name = "quoted_program_name",
       .program = "cgi_probe",
       .profile = Profile("Server Name=found\n"),
       .arguments = {"second"},
       .quoted_program_name = true,
       .expect = "commandArgs[1]=[second]"},
      {.name = "error_page_for_a_missing_value_file",
       .program = "cgi_probe",
       .profile = Profile("Executable Path=/cgi-win/probe.exe\n"
                          "Server Admin=admin@example.com\n",
                          "[Form External]\ngone=missing.txt 3\n"),
       .expect = "HTTP/1.0 500 Internal Error\r\n"},
      {.name = "error_page_replaces_a_long_page",
       .program = "cgi_probe",
       .profile = Profile("Logical Path=/long-then-fail\n"),
       .expect = "probe failure after a long page"},
      {.name = "no_response_before_the_output_file",
       .program = "cgi_probe",
       .profile = "[CGI]\nServer Port=40000\n[System]\nGMT Offset=0\n"
                  "Output File=out.txt\n",
       .expect = ""},
  };
}

// Whole pages from the programs sample, pizza and varview, each recognised by one complete line
// with its CR LF. They also show values being transformed: topping and topping_1 are joined as
// "Pepperoni, Mushrooms", and the query a=<b>&c must appear as a=&lt;b&gt;&amp;c. Cases of a
// program that is not among those built are dropped later by the test.
std::vector<ParityCase> ApplicationCases() {
  return {
      {.name = "typical_get",
       .program = "sample",
       .profile = kTypicalGet,
       .expect = "Hello from Webcraft!<P>\r\n"},
      {.name = "order_confirmation",
       .program = "pizza",
       .profile = Profile("Request Method=POST\n"
                          "Executable Path=/cgi-win/pizza.exe\n"
                          "Content Type=application/x-www-form-urlencoded\n",
                          "[Form Literal]\nname=Ada Lovelace\n"
                          "address=12 St James's Square\nphone=555-0100\n"
                          "city=London\ntopping=Pepperoni\n"
                          "topping_1=Mushrooms\n"),
       .expect = "      Toppings: Pepperoni, Mushrooms\r\n"},
      {.name = "cgi_page",
       .program = "varview",
       .profile = Profile("Request Method=GET\nLogical Path=/cgi\n"
                          "Executable Path=/cgi-win/varview.exe\n"
                          "Server Name=www.example.com\nServer Port=80\n"
                          "Query String=a=<b>&c\n"),
       .expect = "<LI><I>Query String: </I>a=&lt;b&gt;&amp;c\r\n"},
      {.name = "form_page",
       .program = "varview",
       .profile = Profile("Request Method=POST\nLogical Path=/form\n"
                          "Executable Path=/cgi-win/varview.exe\n"
                          "Content File=content.bin\n",
                          "[Form Literal]\nname=Ada & <Lovelace>\n"
                          "[Form External]\nnote=note.txt 10\n"
                          "[Form Huge]\nupload=100 70000\n"),
       .files = {{"note.txt", "two\r\nlines"}},
       .expect = "<LI><I>upload: </I>Offset=100, Length=70000\r\n"},
  };
}

}  // namespace

std::vector<ParityCase> ParityCases() {
  // A name must be unique within its program: the pair forms both the test's name and its working
  // directory, which is wiped before each run.
  std::vector<ParityCase> cases = ReaderCases();
  // A new group of cases runs only once its function is added to this list.
  for (auto more : {FieldAndErrorCases(), ApplicationCases()}) {
    cases.insert(cases.end(), more.begin(), more.end());
  }
  return cases;
}

}  // namespace parity
