// The floor of the memory given back: a plain reader and writer of the same
// canvas state, with nlohmann::json and no code of the program. It reads the
// state's text (what the call brings), parses it, writes it to a file, reads
// that file back, parses it and writes it out again as text (what the load
// answers), then prints its peak resident size in KiB.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {
std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  {
    const nlohmann::json state = nlohmann::json::parse(read_all(argv[1]));
    std::ofstream(argv[2], std::ios::binary) << state.dump();
  }
  std::string answer;
  {
    const nlohmann::json loaded = nlohmann::json::parse(read_all(argv[2]));
    answer = loaded.dump();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld %zu\n", usage.ru_maxrss, answer.size());
  return 0;
}
