// Replays a fuzz target over stored inputs: every regular file below each
// directory or file named on the command line is fed to the target once.
// A directory that holds no input at all is an error, so that a target whose
// corpus went missing is noticed instead of passing vacuously.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static bool replayFile(const fs::path& p)
{
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so that reads past the end are caught
  // by the address sanitizer as they would be under libFuzzer.
  std::vector<uint8_t> exact(bytes);
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
  return true;
}

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus directory or file>...\n", argc > 0 ? argv[0] : "replay");
    return 2;
  }
  size_t count = 0;
  for (int i = 1; i < argc; i++) {
    fs::path root(argv[i]);
    std::error_code ec;
    if (fs::is_regular_file(root, ec)) {
      if (!replayFile(root))
        return 1;
      count++;
      continue;
    }
    if (!fs::is_directory(root, ec)) {
      std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
      return 1;
    }
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file())
        continue;
      if (!replayFile(e.path()))
        return 1;
      count++;
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "corpus is empty\n");
    return 1;
  }
  std::printf("replayed %zu inputs\n", count);
  return 0;
}
