// What the name tables and the record lists of the RFB library share: the
// searches by number and by name, the text for numbers outside a table, and
// the U16-counted wire form of a list of records.

#ifndef LIBS_RFB_TABLEFORMS_H
#define LIBS_RFB_TABLEFORMS_H

#include <strings.h>

#include <cstddef>
#include <cstdint>

#include "lib1/plat/DString.h"
#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"

namespace rfb {
namespace detail {

// The first row with that number, or null.
template <class Row, size_t N>
const Row* findRowByNumber(const Row (&rows)[N], int number)
{
  for (const Row& row : rows) {
    if (static_cast<int>(row.number) == number)
      return &row;
  }
  return nullptr;
}

// The first row whose name equals name ignoring ASCII case, or null.
template <class Row, size_t N>
const Row* findRowByName(const Row (&rows)[N], const char* name)
{
  for (const Row& row : rows) {
    if (name && strcasecmp(row.name, name) == 0)
      return &row;
  }
  return nullptr;
}

// "[unknown <kind> <number>]" in the table's one buffer for numbers outside
// it, which every such call refills.
inline const char* unknownName(plat::DString& buffer, const char* kind, int number)
{
  buffer.replace(0, buffer.length(), "");
  return buffer.appendf("[unknown %s %d]", kind, number).get();
}

// U16 length, then that many bytes into buf.
inline void readData16(rdr::InStream& in, plat::MBuf<unsigned char>& buf)
{
  int len = in.readU16();
  buf.resize(len);
  if (len > 0) {
    const uint8_t* p = in.readBytes(buf.data, len);
    if (p != buf.data)
      plat::memCopy(buf.data, p, static_cast<size_t>(len));
  }
}

// The low 16 bits of the length, then the bytes.
inline void writeData16(rdr::OutStream& out, const plat::MBuf<unsigned char>& buf)
{
  out.writeU16(static_cast<uint16_t>(buf.length));
  if (buf.length > 0)
    out.writeBytes(buf.data, buf.length & 0xffff);
}

// U16 count, then each record's own form.
template <class List>
void writeRecords(rdr::OutStream& out, const List& list)
{
  out.writeU16(static_cast<uint16_t>(list.size()));
  for (const auto& record : list)
    record.write(out);
}

template <class List>
void readRecords(List& list, rdr::InStream& in)
{
  list.clear();
  int n = in.readU16();
  for (int i = 0; i < n; i++)
    list.emplace_back(in);
}

}  // namespace detail
}  // namespace rfb

#endif
