/*
 * Finds the installed vector package through Python, parses its "name = value" files into records,
 * and converts between raw bytes and hexadecimal. readVectors builds one record at a time, and
 * each new one starts as a copy of the current section's values.
 */
#include "tests/lib2/crypto/support/Vectors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/support/InChild.h"

namespace cryptotest {

namespace {

// Where Debian's own interpreter finds the package.
std::string vectorDir()
{
  // Only a directory that was found is remembered; after a failed lookup the next call runs the
  // interpreter again.
  static std::string dir;
  if (!dir.empty())
    return dir;
  std::string out;
  if (testsupport::runCommand({"/usr/bin/python3", "-c",
                               "import cryptography_vectors, os; "
                               "print(os.path.dirname(cryptography_vectors.__file__))"},
                              "", &out) == 0)
    dir = out;
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r'))
    dir.pop_back();
  return dir;
}

std::string trim(const std::string& s)
{
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos)
    return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string vectorPath(const std::string& relPath)
{
  return vectorDir() + "/" + relPath;
}

std::vector<Record> readVectors(const std::string& relPath, const char* lastKey)
{
  std::vector<Record> out;
  std::ifstream f(vectorPath(relPath));
  // With an empty directory the path would start at the file system root, so that case is tested
  // apart from the failed open.
  if (vectorDir().empty() || !f) {
    ADD_FAILURE() << "no vector file " << relPath << " (python3-cryptography-vectors)";
    return out;
  }
  Record section, current;
  std::string comments;
  std::string line;
  auto finish = [&] {
    bool hasValue = false;
    for (const auto& kv : current)
      hasValue |= kv.first != "#";
    // A block that holds nothing but comments makes no record.
    if (hasValue)
      out.push_back(current);
    current = section;
    if (!comments.empty())
      current["#"] = comments;
  };
  current = section;
  while (std::getline(f, line)) {
    line = trim(line);
    if (line.empty()) {
      // The blank line is skipped while lastKey is still missing, so the paragraphs of one case
      // gather in the same record.
      if (lastKey && !current.count(lastKey))
        continue;
      finish();
      comments.clear();
      current = section;
      continue;
    }
    if (line[0] == '#') {
      comments += trim(line.substr(1)) + "\n";
      current["#"] = comments;
      continue;
    }
    if (line[0] == '[') {
      size_t eq = line.find('=');
      // For "[mod = 1024]" the equals sign is at 5 and the size is 12: the name is cut from 1 for
      // 4 characters, the value from 6 for 5, which leaves out the bracket.
      if (eq != std::string::npos)
        section[trim(line.substr(1, eq - 1))] = trim(line.substr(eq + 1, line.size() - eq - 2));
      current = section;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    current[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  // The last record may end at the end of the file without a blank line.
  finish();
  return out;
}

std::string unhex(const std::string& hex)
{
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hex(const void* bytes, size_t n)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; i++) {
    // High half first: the byte 0x3c gives "3", then "c".
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

std::string hex(const std::string& bytes)
{
  return hex(bytes.data(), bytes.size());
}

}  // namespace cryptotest
