/*
 * Checks when buffered output streams grow, deliver or wait, using a sink whose appetite each test
 * sets. Writes collect in the stream's buffer and reach the sink through writeData(), which
 * records the bytes and counts the deliveries that were allowed to wait. The tests compare that
 * record with the stream's own counts of buffered and total bytes. The last ones cover the stream
 * that discards its output and the process-wide parameter that sets the default maximum.
 */
#include "lib1/rdr/BufferedOutStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/rdr/BufferedNBOutStream.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/NullOutStream.h"

namespace {

// A sink that takes at most `accept` bytes a delivery when the writer does
// not wait, and everything when it does.
template <class Base>
class Sink : public Base {
public:
  // The arguments pass straight to the base, since the streams tested here take different numbers
  // of them.
  template <class... Args>
  explicit Sink(Args... args) : Base(args...)
  {
  }

  // The base depends on the template parameter, so bufSize is found only through this->.
  int size() const { return this->bufSize; }

  std::string got;
  int accept = 0;
  int waits = 0;
  bool fail = false;

protected:
  // Returns how many bytes were taken, which may be 0 without waiting. A failure throws before
  // anything is recorded, so the stream's bytes can be sent again.
  int writeData(const uint8_t* data, int len, bool wait) override
  {
    if (fail)
      throw plat::Exception("sink failed");
    if (wait)
      waits++;
    int n = wait ? len : std::min(len, accept);
    got.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    return n;
  }
};

std::string pattern(size_t n)
{
  // The period of 239 does not divide the buffer sizes, so a lost or repeated block shows: 16384 %
  // 239 is 132, not 0.
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++)
    s[i] = static_cast<char>(i % 239);
  return s;
}

TEST(BufferedOutStreamTest, GrowsWhileTheSinkLagsInsteadOfWaiting)
{
  Sink<rdr::BufferedOutStream> os(-1, -1);
  EXPECT_EQ(os.size(), 16384);
  EXPECT_EQ(os.writableBytes(), 4194304);
  std::string data = pattern(20000);
  os.writeBytes(data.data(), 20000);
  // 20000 bytes do not fit in 16384, and the sink takes nothing without waiting, so the buffer
  // doubles instead.
  EXPECT_EQ(os.size(), 32768);
  EXPECT_EQ(os.waits, 0);
  EXPECT_EQ(os.bufferedBytes(), 20000);
  EXPECT_EQ(os.length(), 20000);
  EXPECT_EQ(os.writableBytes(), 4194304 - 20000);
  os.flush();
  EXPECT_TRUE(os.got == data);
  EXPECT_EQ(os.bufferedBytes(), 0);
  EXPECT_EQ(os.length(), 20000);
}

TEST(BufferedOutStreamTest, WaitsOnlyOnceTheMaximumIsBuffered)
{
  Sink<rdr::BufferedOutStream> os(-1, -1);
  // This is 5242880 bytes, 1048576 more than the maximum of 4194304, so at least one delivery has
  // to wait.
  std::string data = pattern(5 * 1024 * 1024);
  os.writeBytes(data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(os.size(), 4194304);
  EXPECT_GE(os.waits, 1);
  os.flush();
  EXPECT_TRUE(os.got == data);
}

TEST(BufferedOutStreamTest, DeliveriesWithoutWaiting)
{
  Sink<rdr::BufferedOutStream> os(16, 64);
  os.accept = 5;
  os.writeBytes("0123456789", 10);
  EXPECT_TRUE(os.deliverBuffered(false));  // two deliveries of 5
  EXPECT_EQ(os.got, "0123456789");
  EXPECT_EQ(os.bufferedBytes(), 0);
  os.accept = 0;
  os.writeBytes("abc", 3);
  os.noWait = true;
  os.flush();  // the sink takes nothing and nobody waits
  EXPECT_EQ(os.bufferedBytes(), 3);
  EXPECT_FALSE(os.flushBuffer(false));
  EXPECT_EQ(os.waits, 0);
  os.noWait = false;
  os.flush();
  EXPECT_EQ(os.got, "0123456789abc");
  // Only the last flush waited; the earlier deliveries and the flush under noWait did not.
  EXPECT_EQ(os.waits, 1);
  EXPECT_EQ(os.length(), 13);
}

TEST(BufferedOutStreamTest, SinkFailureKeepsTheBytesBuffered)
{
  Sink<rdr::BufferedOutStream> os(16, 16);
  os.writeBytes("abc", 3);
  os.fail = true;
  EXPECT_THROW(os.flush(), plat::Exception);
  EXPECT_EQ(os.bufferedBytes(), 3);
  os.fail = false;
  os.flush();
  // The bytes arrive once, with nothing lost or doubled by the failed attempt.
  EXPECT_EQ(os.got, "abc");
}

TEST(BufferedOutStreamTest, OverrunLimits)
{
  Sink<rdr::BufferedOutStream> none(0, 0);
  try {
    none.writeU8(1);
    FAIL();
  } catch (rdr::OutStreamFull& e) {
    EXPECT_STREQ(e.text, "OutStream full");
  }
  Sink<rdr::BufferedOutStream> small(4, 4);
  try {
    // Asks for 5 bytes where the buffer may never exceed 4, so no delivery could make room.
    small.overrun(5, 1);
    FAIL();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "BufferedOutStream overrun: buffer size exceeded");
    EXPECT_STREQ(e.type, "");
  }
}

TEST(BufferedNBOutStreamTest, NeverGrowsAndWaitsAsItFills)
{
  Sink<rdr::BufferedNBOutStream> os(1024);
  EXPECT_EQ(os.writableBytes(), INT_MAX);
  std::string data = pattern(3000);
  os.writeBytes(data.data(), 3000);
  EXPECT_EQ(os.size(), 1024);
  // 3000 = 1024 + 1024 + 952: two full buffers go out with waiting, and the remaining 952 bytes
  // stay until the flush.
  EXPECT_EQ(os.waits, 2);
  EXPECT_EQ(os.got.size(), 2048u);
  os.flush();
  EXPECT_TRUE(os.got == data);
}

TEST(NullOutStreamTest, CountsEverythingAndKeepsNothing)
{
  rdr::NullOutStream os;
  os.writeBytes("12345678", 8);
  os.writeU32(7);
  EXPECT_EQ(os.length(), 12);
  std::string big(5000, 'x');
  os.writeBytes(big.data(), 5000);
  for (int i = 0; i < 1000; i++)
    os.writeU16(1);
  EXPECT_EQ(os.length(), 12 + 5000 + 2000);
  os.flush();
  EXPECT_EQ(os.bufferedBytes(), 0);
  EXPECT_EQ(os.length(), 7012);
}

TEST(NullOutStreamTest, LengthWrapsPast2GiB)
{
  rdr::NullOutStream os;
  std::vector<uint8_t> chunk(1 << 20);
  for (int i = 0; i < 2049; i++)
    os.writeBytes(chunk.data(), static_cast<int>(chunk.size()));
  os.skip(100);  // stored through the buffer, counted on delivery
  os.flush();
  // The total is 2148532324, above the largest signed 32-bit value of 2147483647, so it is
  // compared as unsigned.
  EXPECT_EQ(static_cast<uint32_t>(os.length()), 2049u * (1u << 20) + 100u);
}

TEST(BufferedOutStreamTest, MaxOutBufferSizeParameter)
{
  plat::Configuration& global = plat::Configuration::global();
  // One below the initial buffer size of 16384 is refused.
  EXPECT_FALSE(global.setParam("MaxOutBufferSize", "16383", 50));
  ASSERT_TRUE(global.setParam("MaxOutBufferSize", "65536", 50));
  Sink<rdr::BufferedOutStream> os(-1, -1);
  EXPECT_EQ(os.writableBytes(), 65536);
  Sink<rdr::BufferedOutStream> fixed(-1, 100);  // raised to the buffer size
  EXPECT_EQ(fixed.writableBytes(), 16384);
  // The parameter is shared by the whole process, and other tests here rely on the default of
  // 4194304, so it must be restored.
  global.getParam("MaxOutBufferSize")->unset(50, false);
  Sink<rdr::BufferedOutStream> again(-1, -1);
  EXPECT_EQ(again.writableBytes(), 4194304);
  plat::ConfigParameter* p = global.getParam("MaxOutBufferSize");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->advanced);
  EXPECT_STREQ(p->getDescription(),
               "The maximum number of bytes to buffer internally when writing to slow "
               "connections.  Larger values improve concurrency, smaller values reduce memory "
               "usage.  Changes to this setting affect new connections only.");
}

}  // namespace
