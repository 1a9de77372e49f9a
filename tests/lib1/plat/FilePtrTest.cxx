/*
 * Exercises FilePtr, a holder for a stdio stream that closes the stream only if it owns it. The
 * tests open real files in a temporary directory through each path into the class: a name and
 * mode, the name "-", or an existing stream. Write failures come from the Linux device /dev/full,
 * where output is buffered first and fails with ENOSPC when flushed or closed. A failed flush or
 * read throws, while a failed close is just logged.
 */
#include "lib1/plat/FilePtr.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "tests/support/Files.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/TempDir.h"

namespace {

using plat::FilePtr;

// Rebuilds the message format of SystemException, so the tests don't depend on the wording the C
// library gives an error.
std::string sysText(const std::string& context, int err)
{
  return context + ": " + strerror(err) + " (" + std::to_string(err) + ")";
}

// F_GETFD changes nothing and fails on a descriptor that is not open, which makes it a plain
// probe.
bool isOpen(int fd)
{
  return fcntl(fd, F_GETFD) >= 0;
}

class FilePtrTest : public ::testing::Test {
protected:
  std::string path(const char* name) const { return dir.file(name); }

  void writeFile(const char* name, const std::string& content)
  {
    testsupport::writeFile(path(name), content);
  }

  std::string readFile(const char* name) { return testsupport::readFile(path(name)); }

  testsupport::TempDir dir{"rido-fileptr"};
};

TEST_F(FilePtrTest, DashStandsForTheStandardStreams)
{
  {
    FilePtr in("-", FilePtr::Read, false);
    EXPECT_EQ(in.file, stdin);
    EXPECT_FALSE(in.own);
    FilePtr out("-", FilePtr::Write, true);
    EXPECT_EQ(out.file, stdout);
    FilePtr app("-", FilePtr::Append, false);
    EXPECT_EQ(app.file, stdout);
  }
  // Never closed by the holder.
  EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1);
  EXPECT_EQ(fflush(stdout), 0);

  // These modes have no standard stream to stand for. The error is a plain Exception with an empty
  // type, because no system call has failed.
  for (int mode : {3, 4, 5, 6, 7}) {
    try {
      FilePtr bad("-", mode, false);
      ADD_FAILURE() << mode;
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.text, "Invalid mode for filename \"-\"");
      EXPECT_STREQ(e.type, "");
    }
  }
}

TEST_F(FilePtrTest, OpenModes)
{
  // The blocks below build on each other: the file goes from "content" to "content+", "content+!"
  // and then empty. Each block ends the holder's life, which closes the stream and writes out its
  // buffer before the file is read back.
  writeFile("existing", "content");

  {
    // Read-write or create: an existing file is kept whole.
    FilePtr f(path("existing").c_str(), FilePtr::ReadWriteCreate, false);
    EXPECT_TRUE(f.own);
    EXPECT_EQ(fgetc(f.file), 'c');
    EXPECT_TRUE(fcntl(fileno(f.file), F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_EQ(readFile("existing"), "content");
  {
    FilePtr f(path("created").c_str(), FilePtr::ReadWriteCreate, true);
    fputs("new", f.file);
  }
  EXPECT_EQ(readFile("created"), "new");
  {
    FilePtr f(path("existing").c_str(), FilePtr::Append, false);
    fputs("+", f.file);
  }
  EXPECT_EQ(readFile("existing"), "content+");
  {
    FilePtr f(path("existing").c_str(), FilePtr::ReadAppend, false);
    EXPECT_EQ(fgetc(f.file), 'c');
    fputs("!", f.file);
  }
  EXPECT_EQ(readFile("existing"), "content+!");
  {
    FilePtr f(path("existing").c_str(), FilePtr::ReadWriteTruncate, false);
    EXPECT_EQ(fgetc(f.file), EOF);
  }
  EXPECT_EQ(readFile("existing"), "");

  // Modes outside the known range give EINVAL even though the file exists, and plain ReadWrite
  // does not create a missing file.
  struct {
    const char* name;
    int mode;
    int err;
  } failures[] = {
      {"missing", FilePtr::Read, ENOENT},
      {"missing", FilePtr::ReadWrite, ENOENT},
      {"existing", 7, EINVAL},
      {"existing", -1, EINVAL},
      {"no/such/dir", FilePtr::ReadWriteCreate, ENOENT},
  };
  for (const auto& c : failures) {
    try {
      FilePtr f(path(c.name).c_str(), c.mode, false);
      ADD_FAILURE() << c.name << " " << c.mode;
    } catch (plat::SystemException& e) {
      EXPECT_EQ(e.text, sysText("fileOpen(" + path(c.name) + ")", c.err)) << c.mode;
    }
  }
  // The helper answers "<missing>" for a file that isn't there, so no failed open has created it.
  EXPECT_EQ(readFile("missing"), "<missing>");
}

TEST_F(FilePtrTest, ResetClosesOnlyOwnedStreams)
{
  writeFile("a", "");
  FILE* owned = fopen(path("a").c_str(), "r");
  // The numbers are taken now because a stream must not be used after it is closed. Both streams
  // are open before the reset, so the freed number cannot be reused by the second one.
  int ownedFd = fileno(owned);
  FILE* borrowed = fopen(path("a").c_str(), "r");
  int borrowedFd = fileno(borrowed);

  FilePtr f(owned, true);
  f.reset(borrowed, false);
  EXPECT_FALSE(isOpen(ownedFd));
  EXPECT_EQ(f.file, borrowed);
  // The borrowed stream is let go without being closed, so the test has to close it itself.
  f.reset(nullptr, true);
  EXPECT_TRUE(isOpen(borrowedFd));
  fclose(borrowed);
}

TEST_F(FilePtrTest, FailedCloseIsLoggedNotThrown)
{
  testsupport::LogCapture capture("FilePtr:test:0");
  {
    FilePtr f(fopen("/dev/full", "w"), true);
    ASSERT_NE(f.file, nullptr);
    // This succeeds because the byte stays in the stdio buffer; the device refuses it when the
    // holder closes the stream.
    fputs("x", f.file);
  }
  EXPECT_EQ(testsupport::testLogger().textsOf("FilePtr"),
            std::vector<std::string>{sysText("fclose()", ENOSPC)});
  ASSERT_FALSE(testsupport::testLogger().lines.empty());
  EXPECT_EQ(testsupport::testLogger().lines.back().level, 0);

  // Drops the entry from the first half, which would otherwise make the check below fail.
  testsupport::testLogger().lines.clear();
  {
    FilePtr f(fopen("/dev/full", "w"), true);
    f.logCloseErrors = false;
    fputs("x", f.file);
  }
  EXPECT_TRUE(testsupport::testLogger().textsOf("FilePtr").empty());
}

TEST_F(FilePtrTest, FlushFailureThrows)
{
  FilePtr f(fopen("/dev/full", "w"), true);
  ASSERT_NE(f.file, nullptr);
  fputs("x", f.file);
  try {
    f.flush();
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    // The exception is a StdlibException caught through its SystemException base, hence the type
    // "Stdlib".
    EXPECT_EQ(e.text, sysText("fflush()", ENOSPC));
    EXPECT_STREQ(e.type, "Stdlib");
  }
  // The close may fail on the same device again, so its log entry is turned off.
  f.logCloseErrors = false;
}

TEST_F(FilePtrTest, ReadLine)
{
  // Long enough to need several reads if the line is gathered in smaller pieces; it must still
  // come back as one line.
  std::string longLine(5000, 'L');
  struct {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"", {}},
      {"\n", {""}},
      {"a\n\nb\n", {"a", "", "b"}},
      {longLine + "\nshort", {longLine, "short"}},
      {"no newline", {"no newline"}},
  };
  for (const auto& c : cases) {
    writeFile("lines", c.content);
    FilePtr f(path("lines").c_str(), FilePtr::Read, false);
    plat::DString line;
    std::vector<std::string> got;
    while (f.readLine(line))
      got.push_back(line.get());
    EXPECT_EQ(got, c.lines) << c.content.substr(0, 20);
    // At the end of the file the line is emptied and does not keep the last text, and asking again
    // gives false again.
    EXPECT_STREQ(line.get(), "");
    EXPECT_FALSE(f.readLine(line));
  }
}

TEST_F(FilePtrTest, ReadErrorThrows)
{
  // Linux lets a directory be opened for reading, so the error appears at the first read and not
  // in the constructor.
  FilePtr f(dir.path.c_str(), FilePtr::Read, false);
  plat::DString line;
  try {
    f.readLine(line);
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.text, sysText("Error reading from file", EISDIR));
  }
}

}  // namespace
