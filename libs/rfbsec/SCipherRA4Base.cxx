/*
 * Runs the RA4 exchange as a server cipher: setCookies starts it, processMsg feeds it the client's
 * messages, and at its end the premaster and transcript go to the core before keyExchangeDone is
 * called.
 */
#include "libs/rfbsec/SCipherRA4Base.h"

#include "lib1/plat/MBuf.h"

namespace rfbsec {

SCipherRA4Base::SCipherRA4Base(int suite, rfb::SConnection* conn, rfb::SecVerifier* secVerifier,
                               crypto::RsaPrivateKeyGetter* keyProvider)
  : rfb::SCipher(suite, conn, secVerifier), ra4(suite, conn, keyProvider, true)
{
}

rfb::ByteRange SCipherRA4Base::peerPublicKey()
{
  return {ra4.peerKeyData.length, ra4.peerKeyData.data};
}

void SCipherRA4Base::setCookies(int clientRandomLen, const unsigned char* clientRandom,
                                int serverRandomLen, const unsigned char* serverRandom,
                                int transcriptLen, const unsigned char* transcript)
{
  rfb::SCipher::setCookies(clientRandomLen, clientRandom, serverRandomLen, serverRandom,
                           transcriptLen, transcript);
  ra4.start(getWriter());
}

// Returns true once a message has been handled, whether or not the exchange is over; keys are
// established only in the call that finds it finished.
bool SCipherRA4Base::processMsg()
{
  if (!ra4.runState(getWriter(), inStream))
    return false;
  // The client's first message only makes the server send its half nonce.
  if (!ra4.finished())
    return true;
  plat::MBuf<unsigned char> premaster;
  plat::MBuf<unsigned char> transcript;
  ra4.getPremaster(premaster);
  ra4.takeTranscript(transcript);
  establishKeys(premaster, transcript);
  // The core has been given both values by now, so the buffers are emptied before keyExchangeDone
  // runs.
  premaster.clear();
  transcript.clear();
  keyExchangeDone();
  return true;
}

// A derived suite can override this to change what the core receives; the arguments are emptied
// right after the call, so no pointer into them may be kept.
void SCipherRA4Base::establishKeys(const plat::MBuf<unsigned char>& premaster,
                                   const plat::MBuf<unsigned char>& transcript)
{
  core.establish(premaster.length, premaster.data, transcript.length, transcript.data);
}

void SCipherRA4Base::serialize(rdr::OutStream& os)
{
  rfb::SCipher::serialize(os);
  ra4.serialize(os);
  serializeLayer(os);
}

void SCipherRA4Base::unserialize(rdr::InStream& is)
{
  // The order must match serialize, as each part starts reading where the one before it stopped.
  rfb::SCipher::unserialize(is);
  ra4.unserialize(is);
  unserializeLayer(is);
}

}  // namespace rfbsec
