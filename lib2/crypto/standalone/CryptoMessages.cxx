/*
 * Holds the German, Spanish, French and English texts shown around private key generation, and
 * passes them to the localisation registry from the constructor.
 */
#include "lib2/crypto/standalone/CryptoMessages.h"

#include "lib1/loc/Localize.h"

namespace crypto {

namespace {

// Each row is language, key and text; a key must be spelled alike in all its rows.
const loc::Localize::Text texts[] = {
    {"de", "crypto_rsastore_generatingkey", "Privater Schlüssel wird generiert..."},
    {"de", "crypto_rsastore_generatingkeydone", "fertig"},
    {"es", "crypto_rsastore_generatingkey", "Generando clave privada..."},
    {"es", "crypto_rsastore_generatingkeydone", "Terminado"},
    {"fr", "crypto_rsastore_generatingkey", "Génération de la clé privée..."},
    {"fr", "crypto_rsastore_generatingkeydone", "terminé"},
    {"en", "crypto_rsastore_generatingkey", "Generating private key..."},
    {"en", "crypto_rsastore_generatingkeydone", "done"},
};

}  // namespace

// Zero before any constructor runs, whatever the order of static
// initialisation.
int cryptoMessages::count = 0;

cryptoMessages::cryptoMessages()
{
  // The table has static storage, so it outlives the registrar object.
  loc::Localize::registerTexts(count, texts);
}

}  // namespace crypto
