// velmora_asset_pack: turns front-end distribution folders into a compiled-in
// FrontendAssetTable (see ../asset_table.cmake, which runs it at build time).
//
//   velmora_asset_pack --symbol ns::accessor --cpp out.cpp --blob out.bin DIR [DIR...]
//
// Every regular file below the folders becomes one entry keyed "/" + its path
// with "/" between folders; the folders must not share a path. Each file is
// compressed on its own into a complete Brotli stream (quality 11, 22-bit
// window). The streams go into the blob, which the generated .cpp pulls in with
// the assembler's .incbin: megabytes of data as C++ array text would cost the
// compiler far more time and memory than the rest of the program.
// Outputs are rewritten only when their content changes, so an unchanged
// folder does not trigger a recompile.
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "context/asset_pack/perfect_hash_layout.hpp"

namespace fs = std::filesystem;
using velmora::context::layout_perfect_hash;
using velmora::context::PerfectHashLayout;

namespace {

constexpr int brotli_quality = 11;
constexpr int brotli_window_bits = 22;

struct Options {
  std::string symbol;  // e.g. "velmora::context::embedded_frontend_assets"
  fs::path cpp_out;
  fs::path blob_out;
  std::vector<fs::path> folders;
};

struct PackedFile {
  std::string key;
  fs::path source;
  std::uint64_t size = 0;
  std::string compressed;
};

bool parse_options(int argc, char** argv, Options& options) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--symbol" && has_value) {
      options.symbol = args[++i];
    } else if (args[i] == "--cpp" && has_value) {
      options.cpp_out = args[++i];
    } else if (args[i] == "--blob" && has_value) {
      options.blob_out = args[++i];
    } else if (args[i].starts_with("--")) {
      return false;
    } else {
      options.folders.emplace_back(args[i]);
    }
  }
  return !options.symbol.empty() && !options.cpp_out.empty() && !options.blob_out.empty() &&
         !options.folders.empty() && options.symbol.find("::") != std::string::npos;
}

bool read_file(const fs::path& path, std::string& out) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) return false;
  out.resize(size);
  in.read(out.data(), static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(in.gcount()) == size;
}

bool write_if_changed(const fs::path& path, const std::string& content) {
  std::string existing;
  if (fs::exists(path) && read_file(path, existing) && existing == content) return true;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

// Keys in byte order; fails when two folders hold the same path.
bool collect_files(const std::vector<fs::path>& folders, std::vector<PackedFile>& files) {
  std::map<std::string, fs::path> by_key;
  for (const fs::path& folder : folders) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (!it->is_regular_file()) continue;
      const std::string key = "/" + it->path().lexically_relative(folder).generic_string();
      if (!by_key.emplace(key, it->path()).second) {
        std::fprintf(stderr, "velmora_asset_pack: %s is in more than one folder\n", key.c_str());
        return false;
      }
    }
    if (error) {
      std::fprintf(stderr, "velmora_asset_pack: cannot read %s: %s\n", folder.c_str(), error.message().c_str());
      return false;
    }
  }
  for (auto& [key, source] : by_key) files.push_back(PackedFile{key, source, 0, {}});
  return true;
}

bool compress_file(PackedFile& file) {
  std::string raw;
  if (!read_file(file.source, raw)) return false;
  file.size = raw.size();
  std::size_t out_size = BrotliEncoderMaxCompressedSize(raw.size());
  if (out_size == 0) return false;  // input too large for one stream
  file.compressed.resize(out_size);
  if (!BrotliEncoderCompress(brotli_quality, brotli_window_bits, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(file.compressed.data()))) {
    return false;
  }
  file.compressed.resize(out_size);
  return true;
}

// Quality 11 is slow, so the files are shared out over the machine's cores.
bool compress_all(std::vector<PackedFile>& files) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(files.size(), 1));
  {
    std::vector<std::jthread> pool;
    for (std::size_t w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
          if (!compress_file(files[i])) {
            std::fprintf(stderr, "velmora_asset_pack: cannot compress %s\n", files[i].source.c_str());
            ok = false;
          }
        }
      });
    }
  }
  return ok;
}

// A C++ string literal holding exactly `bytes`. Octal escapes, unlike hex
// ones, stop after three digits, so a following digit cannot join them.
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  return out + "\"";
}

// The assembler string for a file path: backslash and quote escaped.
std::string asm_quoted(const std::string& path) {
  std::string out = "\"";
  for (const char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string generate_cpp(const Options& options, const std::vector<PackedFile>& files,
                         const std::vector<std::uint64_t>& offsets, std::uint64_t blob_size,
                         const PerfectHashLayout& layout) {
  const std::size_t split = options.symbol.rfind("::");
  const std::string name_space = options.symbol.substr(0, split);
  const std::string accessor = options.symbol.substr(split + 2);
  std::string blob_symbol = "velmora_asset_blob_" + options.symbol;
  std::ranges::replace_if(blob_symbol, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');

  std::ostringstream out;
  out << "// Generated by velmora_asset_pack; do not edit. Source folders:\n";
  for (const fs::path& folder : options.folders) out << "//   " << folder.generic_string() << "\n";
  out << "#include <array>\n#include <cstdint>\n\n#include \"context/frontend_asset_table.hpp\"\n\n";

  // The blob ends with one padding byte so that the array is never empty.
  const std::string section = ".rodata." + blob_symbol;
  const std::string assembly = ".section " + section + ",\"a\",@progbits\n.globl " + blob_symbol + "\n.type " +
                               blob_symbol + ", @object\n" + blob_symbol + ":\n.incbin " +
                               asm_quoted(fs::absolute(options.blob_out).generic_string()) + "\n.byte 0\n.size " +
                               blob_symbol + ", . - " + blob_symbol + "\n.previous\n";
  out << "asm(" << cpp_literal(assembly) << ");\n";
  out << "extern \"C\" const unsigned char " << blob_symbol << "[" << blob_size + 1 << "];\n\n";

  out << "namespace {\n";
  out << "constexpr std::array<velmora::context::AssetEntry, " << files.size() << "> entries{";
  if (!files.empty()) {
    out << "{\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "    {" << cpp_literal(files[i].key) << ", {" << blob_symbol << " + " << offsets[i] << ", "
          << files[i].compressed.size() << "}, " << files[i].size << "ULL},\n";
    }
    out << "}";
  }
  out << "};\n";
  const auto write_numbers = [&](const char* name, const std::vector<std::uint32_t>& numbers) {
    out << "constexpr std::array<std::uint32_t, " << numbers.size() << "> " << name << "{";
    if (!numbers.empty()) {
      out << "{";
      for (std::size_t i = 0; i < numbers.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << numbers[i] << ",";
      out << "\n}";
    }
    out << "};\n";
  };
  write_numbers("displacements", layout.displacements);
  write_numbers("slots", layout.slots);
  out << "constexpr velmora::context::FrontendAssetTable table{entries, displacements, slots, " << layout.seed
      << "ULL};\n";
  out << "}  // namespace\n\n";
  out << "namespace " << name_space << " {\n";
  out << "const velmora::context::FrontendAssetTable& " << accessor << "() { return table; }\n";
  out << "}  // namespace " << name_space << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr, "usage: velmora_asset_pack --symbol ns::accessor --cpp OUT.cpp --blob OUT.bin DIR [DIR...]\n");
    return 2;
  }
  std::vector<PackedFile> files;
  if (!collect_files(options.folders, files) || !compress_all(files)) return 1;

  std::vector<std::string_view> keys;
  std::vector<std::uint64_t> offsets;
  std::string blob;
  for (const PackedFile& file : files) {
    keys.push_back(file.key);
    offsets.push_back(blob.size());
    blob += file.compressed;
  }
  const auto layout = layout_perfect_hash(keys);
  if (!layout) {
    std::fprintf(stderr, "velmora_asset_pack: %s\n", layout.error().c_str());
    return 1;
  }
  if (!write_if_changed(options.blob_out, blob) ||
      !write_if_changed(options.cpp_out, generate_cpp(options, files, offsets, blob.size(), *layout))) {
    std::fprintf(stderr, "velmora_asset_pack: cannot write the outputs\n");
    return 1;
  }
  return 0;
}
