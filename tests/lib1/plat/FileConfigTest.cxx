#include "lib1/plat/FileConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/IntParameter.h"
#include "lib1/plat/ParameterAlias.h"
#include "lib1/plat/StringParameter.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "tests/support/Files.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/TempDir.h"

namespace {

using plat::FileConfig;
using testsupport::exists;
using testsupport::readFile;
using testsupport::writeFile;

std::string activeText(const plat::ConfigParameter& p)
{
  std::unique_ptr<char[]> t(p.getActiveText());
  return t.get();
}

class FileConfigTest : public ::testing::Test {
protected:

  // Reads the file into the test set; the exception's text, or "" on success.
  std::string readInto(int priority)
  {
    try {
      FileConfig::readFile(set, file.c_str(), priority);
    } catch (plat::Exception& e) {
      return e.text;
    }
    return "";
  }

  testsupport::TempDir tmp{"rido-fileconfig"};
  std::string dir = tmp.path;
  std::string file = dir + "/params";
  plat::Configuration set{"Test"};
  plat::BoolParameter flag{"Flag", "help", false, false, &set};
  plat::StringParameter text{"Text", "help", "default", false, &set};
  plat::IntParameter number{"Number", "help", 7, false, &set, 0, 100};
  plat::StringParameter hidden{"_Hidden", "help", "h", false, &set};
};

// One line through readLine: the name, and the value or "<null>".
std::pair<std::string, std::string> parseLine(const std::string& bytes)
{
  rdr::MemInStream in(bytes.data(), static_cast<int>(bytes.size()));
  plat::DString line;
  const char* value = FileConfig::readLine(in, line);
  return {line.get(), value ? value : "<null>"};
}

TEST_F(FileConfigTest, LinesSplitTrimAndUnescape)
{
  struct {
    const char* bytes;
    const char* name;
    const char* value;
  } cases[] = {
      {"Log=*:stderr:30\n", "Log", "*:stderr:30"},
      // Trimming is of the whole line, never around "=".
      {"Log = *:stderr:30\n", "Log ", " *:stderr:30"},
      {" \t LogDir=/var/log  \t\n", "LogDir", "/var/log"},
      {"LogDir\n", "LogDir", "<null>"},
      {"Text=\n", "Text", ""},
      {"A=b=c", "A", "b=c"},
      {"A=x\r\n", "A", "x"},
      {"A=x\ry\r\n", "A", "xy"},
      {"A=two\\nlines\\n  \n", "A", "two\nlines\n"},
      {"A=back\\\\slash\\r\n", "A", "back\\slash\r"},
      {"   \t\n", "", "<null>"},
      {"# a comment\n", "# a comment", "<null>"},
  };
  for (const auto& c : cases) {
    auto got = parseLine(c.bytes);
    EXPECT_EQ(got.first, c.name) << c.bytes;
    EXPECT_EQ(got.second, c.value) << c.bytes;
  }
}

TEST_F(FileConfigTest, BadEscapesThrowWithTheSignedByte)
{
  struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"A=x\\ty\n", "bad escape code 0x74"},
      {"A=x\\\xe9\n", "bad escape code 0xffffffe9"},
      {"A=x\\\n", "bad escape code 0x00"},
  };
  for (const auto& c : cases) {
    try {
      parseLine(c.bytes);
      ADD_FAILURE() << "no exception for " << c.bytes;
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.text, c.text);
    }
  }
}

TEST_F(FileConfigTest, EscapedValuesRoundTrip)
{
  const char* value = "a\nb\rc\\d e=f\\n";
  char* escaped = nullptr;
  FileConfig::escape(&escaped, value);
  std::unique_ptr<char[]> owned(escaped);
  EXPECT_STREQ(escaped, "a\\nb\\rc\\\\d e=f\\\\n");

  rdr::MemOutStream out;
  FileConfig::writeLine(out, "Name", value);
  FileConfig::writeLine(out, "Bare", nullptr);
  std::string bytes(reinterpret_cast<const char*>(out.data()), out.length());
  EXPECT_EQ(bytes, std::string("Name=") + escaped + "\nBare\n");

  rdr::MemInStream in(bytes.data(), static_cast<int>(bytes.size()));
  plat::DString line;
  EXPECT_STREQ(FileConfig::readLine(in, line), value);
  EXPECT_STREQ(line.get(), "Name");
  EXPECT_EQ(FileConfig::readLine(in, line), nullptr);
  EXPECT_STREQ(line.get(), "Bare");
}

TEST_F(FileConfigTest, ReadFileAppliesLinesInOrder)
{
  testsupport::LogCapture capture("FileConfig:test:30");
  writeFile(file,
            "# Flag=0 is not a comment, just a name that matches nothing\r\n"
            "\r\n"
            "Unknown=1\r\n"
            "Number=5\r\n"
            "Number=500\r\n"
            "number=9\r\n"
            "Flag\r\n"
            "Text\r\n"
            "Text=  spaced value  ");
  EXPECT_EQ(readInto(50), "");
  EXPECT_TRUE(flag.getBool());
  EXPECT_EQ(flag.getPriority(), 50);
  // The later line at the same priority wins; the refused one changes nothing.
  EXPECT_EQ(number.getInt(), 9);
  // A bare name is refused by a string; the last line needs no line feed.
  EXPECT_EQ(activeText(text), "  spaced value");
  EXPECT_EQ(testsupport::testLogger().textsOf("FileConfig"),
            std::vector<std::string>{"Reading Test Configuration from " + file});

  // A blank around "=" makes a name that matches nothing.
  writeFile(file, "Number = 3\nText=\n");
  EXPECT_EQ(readInto(0), "");
  EXPECT_EQ(number.getInt(), 9);
  EXPECT_EQ(activeText(text), "");
  EXPECT_EQ(text.getPriority(), 0);
}

TEST_F(FileConfigTest, ReadFileFailuresKeepEarlierLines)
{
  EXPECT_EQ(readInto(50).rfind("fileOpen(" + file + ")", 0), 0u);
  try {
    FileConfig::readFile(set, file.c_str(), 50);
    ADD_FAILURE() << "a missing file was read";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.error, ENOENT);
  }

  writeFile(file, "Number=1\nText=a\\tb\nFlag=1\n");
  EXPECT_EQ(readInto(50), "bad escape code 0x74");
  EXPECT_EQ(number.getInt(), 1);
  EXPECT_FALSE(flag.getBool());

  writeFile(file, "Number=2\nText=\xff\xfe\nFlag=1\n");
  try {
    FileConfig::readFile(set, file.c_str(), 50);
    ADD_FAILURE() << "no exception";
  } catch (plat::BadUtf8&) {
  }
  EXPECT_EQ(number.getInt(), 2);
  EXPECT_FALSE(flag.getBool());
}

TEST_F(FileConfigTest, LineLengthLimit)
{
  const int limit = 262144;
  // At the limit, carriage returns not counted, the line is read.
  std::string value(limit - 5, 'v');
  writeFile(file, "Text=" + value + "\r\r\nNumber=3\n");
  EXPECT_EQ(readInto(50), "");
  EXPECT_EQ(activeText(text), value);
  EXPECT_EQ(number.getInt(), 3);

  writeFile(file, "Number=4\nText=" + value + "x\nNumber=5\n");
  EXPECT_EQ(readInto(50), "String exceeds maximum length");
  EXPECT_EQ(number.getInt(), 4);
}

TEST_F(FileConfigTest, SaveFileWritesVisibleParametersOfSetAndChildren)
{
  plat::Configuration child("Child");
  plat::IntParameter childInt("ChildInt", "help", 3, false, &child);
  set.setChild(&child, true);
  text.setFromString("multi\nline", 50);
  FileConfig::saveFile(set, file.c_str());
  set.setChild(&child, false);

  std::string written = readFile(file);
  EXPECT_EQ(written, "Number=7\nText=multi\\nline\nFlag=0\nChildInt=3\n");
  EXPECT_FALSE(exists(file + ".tmp"));
}

TEST_F(FileConfigTest, SetKeyAndRemoveKeyEditInPlace)
{
  // No file: setKey creates it, removeKey creates nothing.
  std::string other = dir + "/other";
  FileConfig::removeKey(other.c_str(), "LogDir", false);
  EXPECT_FALSE(exists(other));
  FileConfig::setKey(other.c_str(), "LogDir", "/tmp", false);
  EXPECT_EQ(readFile(other), "LogDir=/tmp\n");

  // A rewrite normalises: sorted without regard to case, duplicates
  // collapsed to the last value, canonical escapes, bare names kept.
  writeFile(file, "  zeta=1\r\nLogDir=x\nalpha=a\\nb\nBare\nALPHA=second\n");
  FileConfig::setKey(file.c_str(), "logdir", "new value", true);
  EXPECT_EQ(readFile(file), "alpha=second\nBare\nLogDir=new value\nzeta=1\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  FileConfig::removeKey(file.c_str(), "ZETA", false);
  FileConfig::removeKey(file.c_str(), "NotThere", false);
  EXPECT_EQ(readFile(file), "alpha=second\nBare\nLogDir=new value\n");
}

TEST_F(FileConfigTest, EditOfUnreadableFileChangesNothing)
{
  writeFile(file, "A=1\nB=\\q\n");
  EXPECT_THROW(FileConfig::setKey(file.c_str(), "A", "2", false), plat::Exception);
  EXPECT_THROW(FileConfig::removeKey(file.c_str(), "A", false), plat::Exception);
  EXPECT_EQ(readFile(file), "A=1\nB=\\q\n");
  EXPECT_FALSE(exists(file + ".tmp"));

  // A directory opens but cannot be read: not a missing file.
  std::string sub = dir + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  try {
    FileConfig::setKey(sub.c_str(), "A", "2", false);
    ADD_FAILURE() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.error, EISDIR);
  }
}

TEST_F(FileConfigTest, SaveChangedRecordsDifferencesOnly)
{
  plat::Configuration reference(set);
  plat::ParameterAlias alias("OldNumber", &number, &set);

  // Nothing differs: the file is not touched, not even normalised.
  writeFile(file, "Text=stale\r\nOldNumber=42\n");
  FileConfig::saveChanged(set, file.c_str(), reference);
  EXPECT_EQ(readFile(file), "Text=stale\r\nOldNumber=42\n");

  // A difference rewrites it: the alias entry moves to its target, the
  // changed parameter gets its text, the unchanged stale entry stays.
  flag.setFromString("1", 50);
  FileConfig::saveChanged(set, file.c_str(), reference);
  EXPECT_EQ(readFile(file), "Flag=1\nNumber=42\nText=stale\n");

  // A missing file counts as empty.
  std::string fresh = dir + "/fresh";
  FileConfig::saveChanged(set, fresh.c_str(), reference);
  EXPECT_EQ(readFile(fresh), "Flag=1\n");
}

TEST_F(FileConfigTest, WriteToOpenStdioFile)
{
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  FileConfig::writeFile("Name", "a\\b", f);
  FileConfig::writeEscapedFile("x\ny", f);
  fclose(f);
  EXPECT_EQ(readFile(file), "Name=a\\\\b\nx\\ny");
}

TEST_F(FileConfigTest, FailedWriteInstallsNothing)
{
  // The temporary file is a link to a full device, so the write fails
  // before the commit. (No target exists: its permissions would otherwise
  // be copied through the link onto the device.)
  ASSERT_EQ(symlink("/dev/full", (file + ".tmp").c_str()), 0);
  try {
    FileConfig::setKey(file.c_str(), "New", "2", false);
    ADD_FAILURE() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.error, ENOSPC);
  }
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(file + ".tmp"));
}

}  // namespace
