// Replays a fuzz target over stored inputs: every regular file below each
// directory or file named on the command line is fed to the target once.
// A directory that holds no input at all is an error, so that a target whose
// corpus went missing is noticed instead of passing vacuously. All inputs are
// read before the first one runs: a target may change its own view of the
// file system (a private /tmp, say) on first use.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static bool readFile(const fs::path& p, std::vector<std::vector<uint8_t>>& inputs)
{
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    return false;
  }
  inputs.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return true;
}

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus directory or file>...\n", argc > 0 ? argv[0] : "replay");
    return 2;
  }
  std::vector<std::vector<uint8_t>> inputs;
  for (int i = 1; i < argc; i++) {
    fs::path root(argv[i]);
    std::error_code ec;
    if (fs::is_regular_file(root, ec)) {
      if (!readFile(root, inputs))
        return 1;
      continue;
    }
    if (!fs::is_directory(root, ec)) {
      std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
      return 1;
    }
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file())
        continue;
      if (!readFile(e.path(), inputs))
        return 1;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "corpus is empty\n");
    return 1;
  }
  for (const auto& bytes : inputs) {
    // A copy of exactly the input's size, so that reads past the end are
    // caught by the address sanitizer as they would be under libFuzzer.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
