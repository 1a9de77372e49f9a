/*
 * Hands each message text to the plat::Exception constructor; where a type name is set, setType
 * does it in the body, once the base is built, because that constructor is given only the text.
 */
#include "lib1/rdr/Exception.h"

namespace rdr {

EndOfStream::EndOfStream() : plat::Exception("End of stream")
{
  setType("EndOfStream");
}

EndOfMsg::EndOfMsg() : plat::Exception("End of message")
{
  setType("EndOfMsg");
}

BlockException::BlockException() : plat::Exception("Reading from InStream would block") {}

StringTooLongException::StringTooLongException()
    : plat::Exception("String exceeds maximum length")
{
  setType("StringTooLongException");
}

OutStreamFull::OutStreamFull(const char* text) : plat::Exception(text)
{
  setType("OutStreamFull");
}

FrameException::FrameException(const char* text) : plat::Exception(text)
{
  setType("FrameException");
}

PipeException::PipeException() : plat::Exception("Stream closed for writing")
{
  setType("PipeException");
}

}  // namespace rdr
