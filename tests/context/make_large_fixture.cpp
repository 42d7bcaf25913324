// Writes large_fixture_bytes() to the path given, for the test asset table.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "context/large_fixture.hpp"

// Exit status 2 reports a wrong argument count, 1 a file that could not be opened or written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_large_fixture OUTPUT\n");
    return 2;
  }
  const std::filesystem::path output = argv[1];
  // An ofstream creates the file but not its folders, so the folders have to exist first.
  std::filesystem::create_directories(output.parent_path());
  const auto bytes = velmora::context::testing::large_fixture_bytes();
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
