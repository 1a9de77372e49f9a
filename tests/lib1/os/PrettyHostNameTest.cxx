// prettyHostName and its reader of shell-style assignments (the HostName
// unit; the short host name is tested in HostNameTest).

#include "lib1/os/unix/HostName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/PrivateMounts.h"

namespace {

TEST(PrettyHostNameTest, ReadShellVar)
{
  // The first '=' splits the line, so KEY=a=b gives "a=b". Inside double quotes a backslash
  // disappears before a double or single quote, a dollar, a backtick or another backslash, but
  // stays before other characters: \n remains two characters. Single-quoted and unquoted values
  // keep their backslashes. A missing closing quote is accepted.
  struct Case {
    const char* line;
    const char* key;
    const char* value;  // null: no '=' in the line
  } cases[] = {
      {"KEY=value", "KEY", "value"},
      {"KEY=", "KEY", ""},
      {"KEY=a=b", "KEY", "a=b"},
      {"KEY=\"quoted \\\"text\\\" costs \\$5\"", "KEY", "quoted \"text\" costs $5"},
      {"KEY=\"\\`\\'\\\\ \\n \\x\"", "KEY", "`'\\ \\n \\x"},
      {"KEY=\"open", "KEY", "open"},
      {"KEY=\"", "KEY", ""},
      {"KEY=\"\"", "KEY", ""},
      {"KEY='single \\\"kept\\\" $x'", "KEY", "single \\\"kept\\\" $x"},
      {"KEY='", "KEY", ""},
      {"KEY=unquoted \\\"as is\\\"", "KEY", "unquoted \\\"as is\\\""},
      {"no assignment", "no assignment", nullptr},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Neither the expected keys nor the values contain the line ending, so the reader has to strip
    // both the carriage return and the newline.
    std::string text = std::string(c.line) + "\r\n";
    rdr::MemInStream in(text.data(), (int)text.size());
    plat::DString line;
    const char* value = os::readShellVar(in, &line);
    EXPECT_STREQ(line.get(), c.key);
    if (c.value) {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.value);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }

  rdr::MemInStream empty("", 0);
  plat::DString line;
  // The end of input raises an exception, while a blank line gives an empty key and a null value,
  // so a caller can tell the two apart.
  EXPECT_THROW(os::readShellVar(empty, &line), rdr::EndOfStream);
  std::string longLine = "K=" + std::string(262144, 'v') + "\n";
  rdr::MemInStream tooLong(longLine.data(), (int)longLine.size());
  EXPECT_THROW(os::readShellVar(tooLong, &line), rdr::StringTooLongException);
}

std::string shortName()
{
  // The callee allocates the buffer and the caller frees it with delete[], so the name is copied
  // first.
  char* buf = nullptr;
  std::string s = os::shortHostName(&buf);
  delete[] buf;
  return s;
}

// prettyHostName with "/etc/machine-info" holding `content` (null: no such
// file), seen through a private mount namespace of a child.
std::string prettyWith(const char* content)
{
  return testsupport::inChild([content] {
    // The fresh tmpfs hides the whole of the real /etc, so machine-info is absent unless written
    // below. The mount stays confined to the child's namespace.
    if (!testsupport::enterPrivateMountNamespace() || !testsupport::mountTmpfs("/etc"))
      return std::string("no private mounts");
    if (content)
      testsupport::writeFile("/etc/machine-info", content);
    char* out = nullptr;
    os::prettyHostName(&out);
    std::string s = out;
    delete[] out;
    return s;
  });
}

TEST(PrettyHostNameTest, PrettyHostName)
{
  std::string fallback = shortName();
  // The first non-empty PRETTY_HOSTNAME wins: "later" is ignored, whereas the empty entry is
  // passed over for "Second". The key must match in full, so PRETTY_HOSTNAME_X leads to the short
  // host name.
  struct Case {
    const char* content;
    std::string expected;
  } cases[] = {
      {"PRETTY_HOSTNAME=\"Lab \\\"B\\\" \\$1\"\n", "Lab \"B\" $1"},
      {"CHASSIS=vm\nPRETTY_HOSTNAME='Room \\1'\nPRETTY_HOSTNAME=later\n", "Room \\1"},
      {"PRETTY_HOSTNAME=\nno equals sign\nPRETTY_HOSTNAME=Second\n", "Second"},
      {"PRETTY_HOSTNAME_X=no\nICON_NAME=computer\n", fallback},
      {"", fallback},
      {nullptr, fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "<no file>");
    std::string got = prettyWith(c.content);
    if (got == "no private mounts")
      GTEST_SKIP() << "mount namespaces are not available";
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
