#pragma once
// The engine archives our loopback mirrors serve: ZIPs laid out as the real
// interpolation and upscaling engines are, holding the test-only stand-in
// program standin_engine.sh in place of each engine.
#include <string>

namespace velmora::test {

// "rife": the top folder "rife-ncnn-vulkan-20221029-ubuntu" with the program
// and the "rife-v4.6" model folder; "realesrgan": the program and "models/"
// without a top folder.
std::string engine_zip(const std::string& kind);
// Upper-case hexadecimal SHA-256, as the engine pins name archives.
std::string sha256_upper(const std::string& bytes);
// "rife=SIZE:SHA,realesrgan=SIZE:SHA" for the pins setting.
std::string engine_pins();

}  // namespace velmora::test
