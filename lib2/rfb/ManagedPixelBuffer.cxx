/*
 * Manages the memory behind a pixel buffer as its format and size change. Changes are validated by
 * checkSize() before any field is altered, then checkBuffer() brings stride and memory in line
 * with the new fields. Arrays enter through setBuffer() and leave through detachBuffer(), and
 * capacity_ records the bytes held, which may exceed what the current size needs.
 */
#include "lib2/rfb/ManagedPixelBuffer.h"

#include <climits>
#include <cstring>

#include "lib1/plat/Exception.h"
#include "lib2/rfb/ColourMap.h"
#include "lib2/rfb/ImageSource.h"

namespace rfb {

ManagedPixelBuffer::ManagedPixelBuffer() : capacity_(0), ownColourMap(false)
{
  checkBuffer();
}

ManagedPixelBuffer::ManagedPixelBuffer(const PixelFormat& pf, const Rect& r, ColourMap* cm)
    : ConfigurablePixelBuffer(pf, r, cm), capacity_(0), ownColourMap(false)
{
  checkSize(format, width, height);
  checkBuffer();
}

ManagedPixelBuffer::ManagedPixelBuffer(const PixelFormat& pf, const Point& size, ColourMap* cm)
    : ManagedPixelBuffer(pf, Rect(Point(), size), cm)
{
}

ManagedPixelBuffer::ManagedPixelBuffer(ImageSource* source) : ManagedPixelBuffer()
{
  if (!source)
    return;
  setFormat(source->format());
  setSize(source->size());
  source->draw(this, Point(0, 0));
}

ManagedPixelBuffer::~ManagedPixelBuffer()
{
  delete[] data;
  if (ownColourMap)
    delete colourMap;
}

int64_t ManagedPixelBuffer::bytesFor(const PixelFormat& pf, int w, int h)
{
  // Widening w first makes the whole product 64-bit: 65536 x 65536 at 32 bpp gives 17179869184,
  // far beyond an int.
  return static_cast<int64_t>(w) * h * (pf.bpp / 8);
}

void ManagedPixelBuffer::checkSize(const PixelFormat& pf, int w, int h)
{
  if (w < 0 || h < 0)
    throw plat::ExceptionFmt("Bad pixel buffer size %dx%d", w, h);
  // The limit is INT_MAX because capacity_ and the allocation size are ints.
  if (bytesFor(pf, w, h) > INT_MAX)
    throw plat::ExceptionFmt("Pixel buffer of %dx%d at %d bpp is too large", w, h, pf.bpp);
}

void ManagedPixelBuffer::checkBuffer()
{
  stride = width;
  // A size of zero bytes releases the memory. Otherwise the array is replaced only when too small,
  // and the old pixels are not carried over.
  if (sizeBytes() == 0)
    setBuffer(nullptr, 0);
  if (capacity_ < sizeBytes()) {
    int n = static_cast<int>(sizeBytes());
    setBuffer(new uint8_t[n], n);
  }
}

void ManagedPixelBuffer::setBuffer(uint8_t* data_, int capacity)
{
  if (capacity < sizeBytes()) {
    plat::failAssertion(plat::AssertionFail("capacity_ >= sizeBytes()", "lib2/rfb/ManagedPixelBuffer", 89));
  }
  // The present array is freed here, so data_ must be a different one.
  delete[] data;
  data = data_;
  capacity_ = capacity;
  stride = width;
}

void ManagedPixelBuffer::setBuffer(uint8_t* data_, int capacity, const Rect& r)
{
  checkSize(format, r.width(), r.height());
  origin = r.tl;
  width = r.width();
  height = r.height();
  setBuffer(data_, capacity);
}

uint8_t* ManagedPixelBuffer::detachBuffer()
{
  uint8_t* d = data;
  // Format and origin stay, but getRect() is empty from here on.
  data = nullptr;
  capacity_ = 0;
  width = height = 0;
  stride = 0;
  return d;
}

void ManagedPixelBuffer::setColourMap(ColourMap* cm, bool own)
{
  // Passing the current map again does not delete it, only changes who owns it.
  if (ownColourMap && colourMap != cm)
    delete colourMap;
  colourMap = cm;
  ownColourMap = own;
}

void ManagedPixelBuffer::setFormat(const PixelFormat& pf)
{
  // Checked against pf before it is assigned, so a refused format leaves the buffer unchanged.
  checkSize(pf, width, height);
  format = pf;
  checkBuffer();
}

void ManagedPixelBuffer::setSize(const Point& size)
{
  if (size.x == width && size.y == height)
    return;
  checkSize(format, size.x, size.y);
  if (!preserveOnResize) {
    width = size.x;
    height = size.y;
    checkBuffer();
    return;
  }
  // The old array is set aside because a new width changes the stride, and the rows must be copied
  // to new places.
  Rect old = getRect();
  uint8_t* oldData = detachBuffer();
  width = size.x;
  height = size.y;
  try {
    checkBuffer();
    // The area beyond the old rectangle thus reads as zero.
    if (data)
      memset(data, 0, capacity_);
    storeImage(old, oldData, 0);
  } catch (...) {
    // After detachBuffer() the old array belongs to this function, so it must be freed on failure
    // too.
    delete[] oldData;
    throw;
  }
  delete[] oldData;
}

}  // namespace rfb
