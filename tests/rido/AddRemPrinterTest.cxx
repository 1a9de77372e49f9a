// The process's printers: the factory picks the form by whether the process
// has a coprocess link, which it takes from ROOT_COPROCESS_FD as the X
// server does. Each case runs in a fresh child, since the choice holds for
// the life of a process.

#include "rido/AddRemPrinter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/io/unix/SocketUtil.h"
#include "libs/svr/unix/RootHelperIpc.h"
#include "rido/AddRemPrinterDirect.h"
#include "rido/AddRemPrinterIpc.h"
#include "tests/rido/support/CupsStandIn.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

namespace {

// The coprocess's end of the link, as far as one request needs it.
class CoprocessEnd : private io::MsgIpc::Reader {
public:
  explicit CoprocessEnd(int fd) : channel(nullptr, "RootCoprocess", true)
  {
    ipc = &channel;
    channel.accept(new io::FdIo(fd, true, false, -1, -1, true));
    channel.registerReader("printerTidy", this);
  }

  io::MsgIpc channel;
  bool tidyReceived = false;

private:
  bool readMsg(const char*, rdr::FramedInStream*, io::MsgIpc*) override
  {
    tidyReceived = true;
    return true;
  }
};

// Hands this process a link in ROOT_COPROCESS_FD, as the launcher does;
// the coprocess's end of it.
int giveLink()
{
  int fds[2];
  createSocketPair(fds);
  setenv("ROOT_COPROCESS_FD", std::to_string(fds[1]).c_str(), 1);
  svr::readRootCoprocessFd();
  return fds[0];
}

TEST(GetAddRemPrinter, RootWorksDirectlyEvenWithALink)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root";
  EXPECT_IN_CHILD([] {
    giveLink();
    print::useAddRemPrinterDirect();
    print::AddRemPrinter* printer = print::getAddRemPrinter();
    EXPECT_NE(nullptr, dynamic_cast<print::AddRemPrinterDirect*>(printer));
    EXPECT_EQ(printer, print::getAddRemPrinter());
  });
}

TEST(GetAddRemPrinter, AnUnprivilegedProcessWithALinkAsksTheCoprocess)
{
  EXPECT_IN_CHILD([] {
    int end = giveLink();
    if (geteuid() == 0) {
      ASSERT_TRUE(testsupport::becomeNobody());
    }
    CoprocessEnd coprocess(end);
    // The reply waits on the link before the request is sent: one process
    // plays both ends.
    rdr::FramedOutStream* os = coprocess.channel.startMessage("printerResult");
    os->writeU8(0);
    os->writeU16(0x0403);
    os->endMsg(true);

    print::AddRemPrinter* printer = print::getAddRemPrinter();
    ASSERT_NE(nullptr, dynamic_cast<print::AddRemPrinterIpc*>(printer));
    EXPECT_EQ(printer, print::getAddRemPrinter());
    printer->tidy();
    EXPECT_EQ(0x0403, printer->lastStatus);
    coprocess.channel.readMessage();
    EXPECT_TRUE(coprocess.tidyReceived);
  });
}

// Without a coprocess, an ordinary user's process does the work itself. The
// lock that root's coprocesses delete under is not its to take, and must
// not keep it from removing what it added, by name or at its end.
TEST(AddRemPrinterDirectTest, AnUnprivilegedProcessRemovesWhatItAddedWithoutRootsLock)
{
  // Made and removed here, whatever becomes of the child.
  testsupport::TempDir dir("/tmp", "rido-ppd", 0755);
  std::string ppd = dir.file("printer.ppd");
  testsupport::writeFile(ppd, "*PPD-Adobe: \"4.3\"\n");
  EXPECT_IN_CHILD([&ppd] {
    ridotest::CupsStandIn::use();
    // The build tree may be one that other users cannot enter: the stand-in
    // is loaded while this process may, and the binding's later loads of
    // the same path find this copy.
    ridotest::CupsStandIn::reset();
    if (geteuid() == 0) {
      ASSERT_TRUE(testsupport::becomeNobody());
    }
    std::string tail = std::to_string(geteuid()) + "@5";
    {
      print::AddRemPrinterDirect printer;
      ASSERT_TRUE(printer.add("kept", "", ppd.c_str(), tail.c_str(), "", "host"));
      ASSERT_TRUE(printer.add("removed", "", ppd.c_str(), tail.c_str(), "", "host"));
      EXPECT_TRUE(printer.remove("removed"));
      EXPECT_EQ(1, ridotest::CupsStandIn::printerCount());
    }
    EXPECT_EQ(0, ridotest::CupsStandIn::printerCount());
  });
}

}  // namespace
