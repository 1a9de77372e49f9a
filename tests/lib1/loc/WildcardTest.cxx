#include "lib1/loc/Wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WildcardMatch, Table)
{
  struct Case {
    const char* pattern;
    const char* text;
    bool caseSensitive;
    int flags;
    bool match;
  } cases[] = {
      {"rfb*", "RFBSecurity", false, 1, true},
      {"a*b", "ab", false, 1, true},
      {"a*", "b", false, 1, false},
      {"*", "", false, 1, true},
      {"*", "anything", false, 1, true},
      {"", "", false, 1, true},
      {"", "a", false, 1, false},
      {"a", "", false, 1, false},
      // Whole-text: a prefix or a suffix alone is no match.
      {"Ipc", "IpcX", false, 1, false},
      {"Ipc", "XIpc", false, 1, false},
      {"ipc", "IPC", false, 1, true},
      {"ipc", "IPC", true, 1, false},
      {"IPC", "IPC", true, 1, true},
      // A star must be able to give back what it took.
      {"*Config*", "ConfigParameter", false, 1, true},
      {"*a*b*c", "xaxbxbc", false, 1, true},
      {"*a*b*c", "xaxbxbcx", false, 1, false},
      {"S*V5", "SProtoV5", false, 1, true},
      {"S*V5", "SProtoV5x", false, 1, false},
      {"**", "x", false, 1, true},
      {"a**", "a", false, 1, true},
      // Without bit 0 a star is an ordinary character.
      {"a*", "ab", false, 0, false},
      {"a*", "a*", false, 0, true},
      {"*", "", false, 0, false},
      {"a*", "A*", false, 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loc::wildcardMatch(c.pattern, c.text, c.caseSensitive, c.flags), c.match)
        << "pattern '" << c.pattern << "' text '" << c.text << "' caseSensitive "
        << c.caseSensitive << " flags " << c.flags;
  }
}

TEST(WildcardMatch, ManyStarsStayFast)
{
  // A pattern that would take exponential time with naive backtracking.
  std::string pattern;
  for (int i = 0; i < 30; i++)
    pattern += "*a";
  pattern += "b";
  std::string text(2000, 'a');
  EXPECT_FALSE(loc::wildcardMatch(pattern.c_str(), text.c_str(), false, 1));
  EXPECT_TRUE(loc::wildcardMatch(pattern.c_str(), (text + "b").c_str(), false, 1));
}

}  // namespace
