// Stand-in for libFuzzer where no compiler with -fsanitize=fuzzer is at
// hand: feeds every file of the directories named on the command line to
// the target, then a fixed number of mutations of them (byte flips,
// insertions, deletions and splices, from a fixed seed, so a failure can be
// replayed). Options of the form -name=value are ignored except -runs=N.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void runOne(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::vector<std::string> readCorpus(const std::vector<std::string>& dirs) {
  std::vector<std::string> inputs;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (inputs.empty()) inputs.emplace_back();
  return inputs;
}

std::string mutate(std::string s, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
  static constexpr std::string_view kTokens[] = {":", "\n", "- ", "\"", "'", "@", "/", "?", "&", "%", "(", ")",
                                                 "[", "]", "{", "}", "#", "---", "&a", "*a", "!!str", "\\"};
  auto pick = [&rng](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  for (int steps = 1 + static_cast<int>(pick(4)); steps > 0; --steps) {
    std::size_t at = pick(s.size() + 1);
    switch (pick(5)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 1:
        s.insert(at, 1, static_cast<char>(rng()));
        break;
      case 2:
        s.erase(at, pick(8));
        break;
      case 3:
        s.insert(at, kTokens[pick(std::size(kTokens))]);
        break;
      default: {
        const std::string& other = corpus[pick(corpus.size())];
        std::size_t from = pick(other.size() + 1);
        s.insert(at, other.substr(from, pick(64)));
      }
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 200000;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("-runs=")) runs = std::strtol(argv[i] + 6, nullptr, 10);
    else if (!arg.starts_with("-")) dirs.emplace_back(arg);
  }
  const std::vector<std::string> corpus = readCorpus(dirs);
  for (const std::string& input : corpus) runOne(input);
  std::mt19937_64 rng(20261220);
  for (long i = 0; i < runs; ++i) runOne(mutate(corpus[i % corpus.size()], corpus, rng));
  std::printf("replayed %zu inputs and %ld mutations\n", corpus.size(), runs);
  return 0;
}
