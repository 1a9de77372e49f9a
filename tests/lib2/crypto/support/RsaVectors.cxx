/*
 * Reads RSA keys and their test cases from labelled hexadecimal text and builds each key's wire
 * form without the crypto classes. readKeyCases first turns the file into a flat list of labelled
 * values, then groups that list into keys and cases. Numbers may carry leading zeros, so bits()
 * and fixedWidth() strip them before measuring or padding. The load methods feed the built forms
 * to the real key classes and expect the same bit count back.
 */
#include "tests/lib2/crypto/support/RsaVectors.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lib1/rdr/MemInStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/mbedtls/RsaPublicKey.h"
#include "tests/lib2/crypto/support/Vectors.h"

namespace cryptotest {

namespace {

std::string stripZeros(const std::string& number)
{
  size_t i = number.find_first_not_of('\0');
  return i == std::string::npos ? "" : number.substr(i);
}

std::string u32(uint32_t v)
{
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8)
    s.push_back(static_cast<char>((v >> shift) & 0xff));
  return s;
}

}  // namespace

std::string fixedWidth(const std::string& number, size_t n)
{
  std::string s = stripZeros(number);
  // Significant bytes are not cut: 01 02 03 at n = 2 comes back as three bytes, while 00 01 at n =
  // 4 becomes 00 00 00 01.
  if (s.size() > n)
    return s;
  return std::string(n - s.size(), '\0') + s;
}

int VectorKey::bits() const
{
  std::string s = stripZeros(n);
  if (s.empty())
    return 0;
  int top = 0;
  for (unsigned char c = static_cast<unsigned char>(s[0]); c; c >>= 1)
    top++;
  // Full bytes below the leading one, plus the used bits of that byte: 01 00 01 gives 2 * 8 + 1 =
  // 17.
  return static_cast<int>(s.size() - 1) * 8 + top;
}

std::string VectorKey::publicForm(bool variableE) const
{
  size_t w = (bits() + 7) / 8;
  std::string out = u32(bits()) + fixedWidth(n, w);
  if (variableE) {
    std::string shortE = stripZeros(e);
    out += std::string(1, static_cast<char>(shortE.size() >> 8)) +
           std::string(1, static_cast<char>(shortE.size() & 0xff)) + shortE;
  } else {
    out += fixedWidth(e, w);
  }
  return out;
}

std::string VectorKey::privateForm() const
{
  // Both widths round up. A 1024-bit key gives w = 128 and h = 64; a 1025-bit key gives w = 129
  // and h = 65.
  size_t w = (bits() + 7) / 8, h = ((bits() + 1) / 2 + 7) / 8;
  return publicForm(false) + fixedWidth(d, w) + fixedWidth(p, h) + fixedWidth(q, h) +
         fixedWidth(dp, h) + fixedWidth(dq, h) + fixedWidth(qp, h);
}

void VectorKey::load(crypto::RsaPrivateKey& key) const
{
  std::string form = privateForm();
  rdr::MemInStream in(form.data(), static_cast<int>(form.size()));
  EXPECT_TRUE(key.readPrivate(&in));
  EXPECT_EQ(key.bits(), bits());
}

void VectorKey::loadPublic(crypto::RsaPublicKey& key) const
{
  std::string form = publicForm(true);
  rdr::MemInStream in(form.data(), static_cast<int>(form.size()));
  EXPECT_TRUE(key.readPublic(&in, true));
  EXPECT_EQ(key.bits(), bits());
}

std::vector<KeyCases> readKeyCases(const std::string& relPath)
{
  std::vector<KeyCases> out;
  std::ifstream f(vectorPath(relPath));
  if (!f) {
    ADD_FAILURE() << "no vector file " << relPath << " (python3-cryptography-vectors)";
    return out;
  }
  std::vector<std::pair<std::string, std::string>> items;
  std::string line, label, value;
  bool privatePart = false;
  auto flush = [&] {
    // unhex reads whole pairs and drops a lone last digit, so an odd count gets a leading zero:
    // "10001" becomes "010001".
    if (!label.empty())
      items.push_back({label, unhex(value.size() % 2 ? "0" + value : value)});
    label.clear();
    value.clear();
  };
  while (std::getline(f, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
      line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == '=') {
      flush();
      if (line.size() > 2 && line[0] == '#' && line.back() == ':') {
        label = line.substr(2, line.size() - 3);
        while (!label.empty() && label[0] == ' ')
          label.erase(0, 1);
      }
      if (line.find("Private key") != std::string::npos)
        items.push_back({"Private key", ""});
      continue;
    }
    if (label.empty())
      continue;
    for (char c : line)
      if (c != ' ')
        value.push_back(c);
  }
  flush();

  // Fields of the private key in the files' order.
  const char* fieldNames[] = {"Modulus",          "Public exponent",  "Exponent",
                              "Prime 1",          "Prime 2",          "Prime exponent 1",
                              "Prime exponent 2", "Coefficient"};
  for (size_t i = 0; i < items.size(); i++) {
    if (items[i].first == "Private key") {
      privatePart = true;
      KeyCases kc;
      std::string* fields[] = {&kc.key.n,  &kc.key.e,  &kc.key.d,  &kc.key.p,
                               &kc.key.q,  &kc.key.dp, &kc.key.dq, &kc.key.qp};
      for (int k = 0; k < 8 && i + 1 < items.size(); k++) {
        // Advancing the outer index consumes the field, so the outer loop does not file it again
        // as a case.
        i++;
        EXPECT_EQ(items[i].first, fieldNames[k]) << relPath;
        *fields[k] = items[i].second;
      }
      out.push_back(kc);
      continue;
    }
    // Values before the first private key are dropped. A later "Modulus" or "Exponent" outside a
    // private key belongs to a public key, so it must not join the cases of the key before it.
    if (privatePart && !out.empty() && items[i].first != "Modulus" &&
        items[i].first != "Exponent")
      out.back().cases.push_back(items[i]);
  }
  return out;
}

}  // namespace cryptotest
