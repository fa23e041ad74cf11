#include "cgi/profile_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cgi {
namespace {

// Value mode through a buffer of `size`; returns what arrived.
std::string Value(const ParsedProfile& profile, const char* section, const char* key,
                  uint32_t size = 4096) {
  std::vector<char> buffer(size + 1, 'X');
  uint32_t count = profile.GetString(section, key, buffer.data(), size);
  EXPECT_LT(count, size == 0 ? 1 : size);
  EXPECT_EQ(buffer[size], 'X') << "wrote past the buffer";
  if (size > 0) {
    EXPECT_EQ(buffer[count], '\0') << "no closing NUL";
  }
  return std::string(buffer.data(), count);
}

struct ValueCase {
  const char* text;
  const char* section;
  const char* key;
  const char* want;
};

TEST(ParsedProfile, ReadsValuesTheWayWindowsDoes) {
  const ValueCase cases[] = {
      {"[CGI]\nServer Name=example\n", "CGI", "Server Name", "example"},
      {"[CGI]\r\nServer Name=example\r\n", "CGI", "Server Name", "example"},
      {"[cgi]\nserver name=x\n", "CGI", "SERVER NAME", "x"},
      {"  [ CGI ]  \n  Server Name  =  spaced value  \n", "CGI", "Server Name", "spaced value"},
      {"[S]\nk=\"quoted  \"\n", "S", "k", "quoted  "},
      {"[S]\nk='single'\n", "S", "k", "single"},
      {"[S]\nk=\"unmatched'\n", "S", "k", "\"unmatched'"},
      {"[S]\nk=\"\n", "S", "k", "\""},
      {"[S]\nk=a=b\n", "S", "k", "a=b"},
      {"[S]\nk=first\nK=second\n", "S", "k", "first"},
      {"[S]\nk=first\n[s]\nk=second\nother=1\n", "S", "other", ""},
      {"[S]\nk=\n", "S", "k", ""},
      {"[S]\nk=1\n", "S", "missing", ""},
      {"[S]\nk=1\n", "Missing", "k", ""},
      {"k=outside\n[S]\n", "S", "k", ""},
      {"k=outside\n[S]\n", "", "k", "outside"},
      {"[S]\n[]\nk=repeats the section before the first\n", "", "k", ""},
      {"[S]\nk=1\rj=2\n", "S", "j", "2"},
      {"[S]\n\x1a\vk\f=\x1av\x1a\n", "S", "k", "v"},
      {"[S]\nk=\xa0v\xa0\n", "S", "k", "\xa0v\xa0"},
      {"[\xc4]\nk=1\n", "\xe4", "k", ""},
      {"[Sec]tion\nk=1\n", "Sec", "k", "1"},
      {"[S]\nk=\"a\"b\"\n", "S", "k", "a\"b"},
      {"[S]\nk=\"\"\n", "S", "k", ""},
      {"[S]\nk=  \"a\" \n", "S", "k", "a"},
      {"[S]\nno equals sign\n", "S", "no equals sign", ""},
      // A line without '=' is found first, and has no value.
      {"\xef\xbb\xbf[s]\rk\rk=\"", "s", "k", ""},
      {"[S]\nK\nk=v\nj=1\n", "S", "k", ""},
      {"[S]\nK\nk=v\nj=1\n", "S", "j", "1"},
      {"[S]\n;k=commented\n", "S", ";k", "commented"},
      {"[S]\nk=tab\tinside\t\n", "S", "k", "tab\tinside"},
      {"[S]\nk=no newline at end", "S", "k", "no newline at end"},
      {"[Extra Headers]\nk=v\n", "extra headers", "k", "v"},
      {"[S]\nk=v\n", " S\t", " k ", "v"},
  };
  for (const ValueCase& c : cases) {
    ParsedProfile profile = ParsedProfile::Parse(c.text);
    EXPECT_EQ(Value(profile, c.section, c.key), c.want)
        << "profile: " << c.text << "\nsection " << c.section << ", key " << c.key;
  }
}

TEST(ParsedProfile, CutsALongValueToTheBuffer) {
  ParsedProfile profile = ParsedProfile::Parse("[S]\nk=" + std::string(5000, 'v') + "\n");
  EXPECT_EQ(Value(profile, "S", "k"), std::string(4095, 'v'));
  EXPECT_EQ(Value(profile, "S", "k", 1), "");
  EXPECT_EQ(Value(profile, "S", "k", 0), "");
}

TEST(ParsedProfile, CutsAQuotedValueAfterTakingTheQuotesOff) {
  ParsedProfile profile = ParsedProfile::Parse("[S]\nk=\"abcdef\"\n");
  EXPECT_EQ(Value(profile, "S", "k", 3), "ab");
  EXPECT_EQ(Value(profile, "S", "k", 8), "abcdef");
  // Exactly filling the buffer, the text loses its last character as with
  // the Windows routine.
  EXPECT_EQ(Value(profile, "S", "k", 7), "abcde");
  EXPECT_EQ(Value(profile, "S", "k", 1), "");
}

struct ListCase {
  std::string text;
  uint32_t size;
  std::string want;  // the characters counted, NULs included
  const char* section = "S";
};

TEST(ParsedProfile, ListsKeyNamesInFileOrder) {
  using namespace std::string_literals;
  const ListCase cases[] = {
      {"[S]\na=1\nbc=2\n", 4096, "a\0bc\0"s},
      {"[S]\nB=1\na=2\nb=3\nB=4\n", 4096, "B\0a\0b\0B\0"s},
      {"[S]\n;comment=1\nk=2\nplain line\n", 4096, "k\0"s},
      {"[S]\n", 4096, ""},
      {"[T]\nk=1\n", 4096, ""},
      // Cut by the buffer: two short of its size, the last name unfinished.
      {"[S]\nabc=1\ndefg=2\n", 8, "abc\0de"s},
      {"[S]\nabc=1\ndefg=2\n", 9, "abc\0def"s},
      // The last name fits, but the closing NUL after its own does not.
      {"[S]\nabc=1\ndefg=2\n", 10, "abc\0defg"s},
      {"[S]\nabc=1\ndefg=2\n", 11, "abc\0defg\0"s},
      // Empty names are listed, but a list that begins with one is empty;
      // of two empty names in a row the second is no key.
      {"[S]\nx=1\n=e\n=f\ny=2\n=g\n", 4096, "x\0\0y\0\0"s},
      {"[S]\n;comment=1\n=e\nx=1\n", 4096, ""},
      {"[S]\nk\0hidden=1\n"s, 4096, "k\0"s},
      // A name empty up to a NUL drops an empty name after it, whether or
      // not its line has '='; a name that only begins with NUL is no empty
      // name.
      {"\0\n=\na=\n"s, 4096, "a\0"s, ""},
      {"[S]\nk=1\n=\n\0=\n"s, 4096, "k\0\0\0"s},
      {"[S]\nk=1\n\0=\n=\nj=2\n"s, 4096, "k\0\0j\0"s},
      // The section name of a key list is not trimmed.
      {"a=\n", 4096, "", " "},
      {"a=\n", 4096, "a\0"s, ""},
      {"[S]\nk=1\n", 4096, "", "S "},
      {"[ S ]\nk=1\n", 4096, "k\0"s},
      {"[S]\nabc=1\n", 1, ""},
  };
  for (const ListCase& c : cases) {
    ParsedProfile profile = ParsedProfile::Parse(c.text);
    std::vector<char> buffer(c.size + 1, 'X');
    uint32_t count = profile.GetString(c.section, nullptr, buffer.data(), c.size);
    std::string have(buffer.data(), count);
    EXPECT_EQ(have, c.want) << "profile: " << c.text << "\nsize " << c.size << ", section ["
                            << c.section << "]";
    EXPECT_EQ(buffer[c.size], 'X') << "wrote past the buffer";
    // Whole or cut, the characters that arrived are followed by NUL, and the
    // list ends in two NULs.
    if (c.size >= 2) {
      EXPECT_EQ(buffer[count], '\0');
      bool double_nul = (count > 0 && buffer[count - 1] == '\0') || buffer[count + 1] == '\0';
      EXPECT_TRUE(double_nul) << "size " << c.size;
    }
  }
}

// A caller that takes only the first names gets them as the whole list
// gives them, cut where it cuts them.
TEST(ParsedProfile, EndsAKeyListAfterTheNamesAskedFor) {
  using namespace std::string_literals;
  const std::string text = "[S]\nabc=1\n;c=2\nplain\ndefg=2\nh=3\n[E]\n=1\nk=2\n";
  struct Case {
    const char* section;
    size_t most_names;
    uint32_t size;
    std::string want;
  };
  const Case cases[] = {
      {"S", 2, 4096, "abc\0defg\0"s},
      {"S", 1, 4096, "abc\0"s},
      {"S", 0, 4096, ""},
      {"S", 9, 4096, "abc\0defg\0h\0"s},
      {"S", 2, 8, "abc\0de"s},
      {"S", 2, 10, "abc\0defg"s},
      {"E", 2, 4096, ""},
  };
  ParsedProfile profile = ParsedProfile::Parse(text);
  for (const Case& c : cases) {
    std::vector<char> buffer(c.size + 1, 'X');
    uint32_t count = profile.GetKeyNames(c.section, c.most_names, buffer.data(), c.size);
    EXPECT_EQ(std::string(buffer.data(), count), c.want)
        << c.section << ", " << c.most_names << " names, size " << c.size;
    EXPECT_EQ(buffer[count], '\0');
    EXPECT_EQ(buffer[c.size], 'X') << "wrote past the buffer";
  }
}

// A profile in Unicode is answered in Windows-1252, structured by its
// Unicode text: a best fit such as '=' for U+FF1D neither splits a line nor
// quotes or trims, and a name with a character the code page lacks is
// listed but found by no name.
TEST(ParsedProfile, ReadsAProfileWithAByteOrderMark) {
  using namespace std::string_literals;
  ParsedProfile profile = ParsedProfile::Parse(
      "\xef\xbb\xbf[s]\r\nk=caf\xc3\xa9\r\na\xef\xbc\x9d"
      "b=c\r\n"
      "q=\xef\xbc\x82x\xef\xbc\x82\r\nsp=\xe2\x80\x83v\xe2\x80\x83\r\n"
      "\xc5\xa0=own byte\r\n\xc4\x80=best fit\r\n"
      "[\xe2\x80\x83t]\r\nk=1\r\n");
  const ValueCase values[] = {
      {"", "s", "k", "caf\xe9"},     {"", "s", "q", "\"x\""}, {"", "s", "sp", " v "},
      {"", "s", "\x8a", "own byte"}, {"", "s", "\x9a", ""},   {"", "s", "A", ""},
      {"", "s", "a=b", ""},          {"", "s", "a", ""},      {"", " t", "k", ""},
  };
  for (const ValueCase& c : values) {
    EXPECT_EQ(Value(profile, c.section, c.key), c.want) << c.key;
  }
  std::vector<char> buffer(4096);
  uint32_t count = profile.GetString("s", nullptr, buffer.data(), 4096);
  EXPECT_EQ(std::string(buffer.data(), count), "k\0a=b\0q\0sp\0\x8a\0A\0"s);

  ParsedProfile utf16 = ParsedProfile::Parse("\xfe\xff\0[\0s\0]\0\n\0k\0=\0v\x01\x00"s);
  EXPECT_EQ(Value(utf16, "s", "k"), "vA");
}

TEST(ParsedProfile, ParsesALargeProfileWhole) {
  std::string text = "[Accept]\n";
  for (int i = 0; i < 150; ++i) {
    text += "type/" + std::to_string(i) + "=q" + std::to_string(i) + "\n";
  }
  ParsedProfile profile = ParsedProfile::Parse(text);
  EXPECT_EQ(Value(profile, "Accept", "type/149"), "q149");
  std::vector<char> buffer(4096);
  uint32_t count = profile.GetString("Accept", nullptr, buffer.data(), 4096);
  EXPECT_EQ(std::string(buffer.data(), 7), std::string("type/0\0", 7));
  // type/0..9 take 7 characters each with their NUL, type/10..99 take 8,
  // type/100..149 take 9.
  EXPECT_EQ(count, 10u * 7 + 90u * 8 + 50u * 9);
}

// A large profile is looked through for its headers in pieces: where a
// piece ends must not matter, even inside the white space before a '['.
TEST(HeaderPlaces, FindsTheSamePlacesInPiecesAsWhole) {
  using namespace std::string_literals;
  const std::string texts[] = {
      "[a]\n  [b]\nk=[c]\n\t[d\r[e]",
      " \t\v\f\x1a[a]\nx [b]\n\0[c]\n[d]",
      "k=1\n \n  \n   [a]\r\n\r\n[b",
  };
  for (const std::string& text : texts) {
    HeaderPlaces whole;
    whole.Feed(text);
    for (size_t piece = 1; piece <= text.size(); ++piece) {
      HeaderPlaces in_pieces;
      for (size_t at = 0; at < text.size(); at += piece) {
        in_pieces.Feed(std::string_view(text).substr(at, piece));
      }
      EXPECT_EQ(in_pieces.places(), whole.places()) << "pieces of " << piece << " of " << text;
    }
  }
  const std::string text = "[a]\n  [b]\nk=[c]\n\t[d\r[e]\nk=v";
  HeaderPlaces places;
  places.Feed(text);
  EXPECT_EQ(places.places(), (std::vector<size_t>{0, 6, 17, 20}));
  // Given the places, the profile reads what it reads without them.
  ParsedProfile profile = ParsedProfile::ParseInPlace(text, places);
  EXPECT_EQ(Value(profile, "b", "k"), "[c]");
  EXPECT_EQ(Value(profile, "b", "[d"), "");
  EXPECT_EQ(Value(profile, "e", "k"), "v");
}

// A section is read only as far as a query needs, so what one query read
// must not change another's answer: each is asked of a fresh profile, then
// all of them of one profile, in order and again backwards.
TEST(ParsedProfile, AnswersTheSameWhateverWasAskedBefore) {
  using namespace std::string_literals;
  const std::string text =
      "top=0\r\n[S]\r\n;c=1\r\nk=1\r\n=\r\n=e\r\nnovalue\rK=2\n\0=\n=f\n"
      "dup=1\n  [  not a header\nlast=\"q\"\n[T]\nabc=1\ndefg=2\n[S]\nk=3\n"s;
  struct Question {
    const char* section;
    const char* key;  // null for the key list
    uint32_t size;
  };
  const Question questions[] = {
      {"S", "last", 4096},
      {"S", nullptr, 6},
      {"S", "k", 4096},
      {"S", nullptr, 4096},
      {"S", "K", 4096},
      {"S", "novalue", 4096},
      {"S", "[  not a header", 4096},
      {"S", "missing", 4096},
      {"T", nullptr, 8},
      {"T", "defg", 4096},
      {"T", nullptr, 4096},
      {"", "top", 4096},
      {"", nullptr, 4096},
      {"S", "dup", 3},
  };
  auto ask = [](const ParsedProfile& profile, const Question& q) {
    std::vector<char> buffer(q.size);
    uint32_t count = profile.GetString(q.section, q.key, buffer.data(), q.size);
    return std::string(buffer.data(), count);
  };
  std::vector<std::string> fresh;
  for (const Question& q : questions) {
    fresh.push_back(ask(ParsedProfile::Parse(text), q));
  }
  EXPECT_EQ(fresh[0], "q");
  EXPECT_EQ(fresh[1], "k\0\0K"s);
  EXPECT_EQ(fresh[3], "k\0\0K\0\0dup\0last\0"s);
  EXPECT_EQ(fresh[4], "1");
  EXPECT_EQ(fresh[9], "2");
  EXPECT_EQ(fresh[11], "0");
  ParsedProfile asked = ParsedProfile::Parse(text);
  for (size_t i = 0; i < std::size(questions); ++i) {
    EXPECT_EQ(ask(asked, questions[i]), fresh[i]) << "question " << i;
  }
  for (size_t i = std::size(questions); i-- > 0;) {
    EXPECT_EQ(ask(asked, questions[i]), fresh[i]) << "question " << i;
  }
}

}  // namespace
}  // namespace cgi
