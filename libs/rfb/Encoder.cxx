/*
 * Maps encoding numbers to factories and frames each encoded rectangle for the writer. An encoding
 * must be registered before createEncoder can build it; for an unknown number the result is null.
 */
#include "libs/rfb/Encoder.h"

#include <map>

#include "libs/rfb/SMsgWriter.h"

namespace rfb {

namespace {

// Built on first use, so that an encoder registered by another unit's
// static initialiser finds it.
std::map<int, Encoder::Factory>& registry()
{
  static std::map<int, Encoder::Factory> factories;
  return factories;
}

}  // namespace

Encoder::Encoder(SMsgWriter* writer_, int encoding_) : writer(writer_), encoding(encoding_) {}

Encoder::~Encoder() {}

bool Encoder::writeRect(const Rect& r, ImageGetter* ig, void* context, int, Rect*)
{
  // encode writes to the stream that startRect returns, so it has to run between startRect and
  // endRect.
  rdr::OutStream* os = writer->startRect(r, encoding);
  encode(r, os, ig, context);
  writer->endRect(false);
  return true;
}

bool Encoder::isAvailable()
{
  return true;
}

void Encoder::registerEncoder(int encoding, Factory factory, bool add)
{
  if (add)
    registry()[encoding] = factory;
  else
    registry().erase(encoding);
}

bool Encoder::supported(int encoding)
{
  return registry().count(encoding) != 0;
}

Encoder* Encoder::createEncoder(int encoding, SMsgWriter* writer)
{
  auto it = registry().find(encoding);
  if (it == registry().end())
    return nullptr;
  return it->second(writer, encoding);
}

const std::vector<int>& Encoder::listEncodings()
{
  // One list serves all callers and is refilled on each call, so a reference kept from an earlier
  // call shows the new contents.
  static std::vector<int> numbers;
  numbers.clear();
  for (const auto& entry : registry())
    numbers.push_back(entry.first);
  return numbers;
}

}  // namespace rfb
