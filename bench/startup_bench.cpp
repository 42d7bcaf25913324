// The start of the program: `velmora invoke get_shortcut`, from exec to
// exit, alternated round by round with its floor: a program that does
// nothing (startup_do_nothing.c), run with the shared libraries velmora
// links (its DT_NEEDED entries, read from the file) preloaded. The dynamic
// loader treats a preloaded library as it treats a linked one: it maps it
// and all it needs, relocates them and runs their initialisers before
// main. So the floor is what any program linking those libraries pays, and
// the ratio is velmora's own part: its relocations and symbol binding,
// static initialisers, and the command's work (target at most 1.2).
//
// Beside it, the same command with the libraries it now opens on first use
// put back at its start through LD_PRELOAD (sonames as the build found them,
// see startup.cmake): those were its start-up libraries while the program
// linked them, and the ratio is what opening them on first use saves.
//
// Beside the ratios it prints the same comparisons in processor time (the
// children's user and system time, which a busy machine's run queue does not
// stretch) and how many shared objects one run of each side loads, counted
// from the dynamic loader's own trace (LD_DEBUG=files). Every
// run has a home of its own in a temporary folder (data folder, HOME, the XDG
// folders), no session bus and no cloud address: nothing of the user's is
// read or written, and the command reaches no network.
#include <elf.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/captured_run.hpp"
#include "support/ratio_report.hpp"
#include "support/run_home.hpp"
#include "support/program_tree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

using bench::Environment;

// A user's home for the runs, where no library is preloaded or traced
// unless a run asks for it.
class RunHome : public bench::RunHome {
 public:
  RunHome() : bench::RunHome("startup-bench") {}
  Environment environment() const {
    Environment environment = bench::RunHome::environment();
    environment.emplace_back("LD_PRELOAD", std::nullopt);
    environment.emplace_back("LD_DEBUG", std::nullopt);
    return environment;
  }
};

// The command and what it answers on a fresh home: the default shortcut.
const std::vector<std::string> kCommand = {"invoke", "get_shortcut", R"({"name":"update_shortcut"})"};
constexpr std::string_view kAnswer = "\"Alt+G\"";

Environment with(Environment environment, std::string name, std::string value) {
  for (auto& [key, old] : environment) {
    if (key == name) old = std::move(value);
  }
  return environment;
}

// The processor time (user and system) of the children this process has
// waited for, all their threads together.
double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One run of the command, answering the processor time it took; a run that
// fails or answers anything else stops the benchmark (it would be timing
// something else).
double run_command(const Environment& environment) {
  const double cpu_before = children_cpu_seconds();
  // Run as a user starts it: no sandbox of ours around the program measured.
  auto run = platform::run_captured(velmora::bench::program_tree(), {.kind = platform::ChildKind::handed_to_user,
                                     .program = VELMORA_PROGRAM,
                                     .arguments = kCommand,
                                     .environment = environment,
                                     .input = std::nullopt,
                                     .read_output = true});
  if (!run) throw std::runtime_error("velmora could not be started: " + run.error());
  std::string_view answer = run->output;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.remove_suffix(1);
  if (!run->status.success() || answer != kAnswer) {
    throw std::runtime_error("velmora invoke get_shortcut ended with " + run->status.text() + " answering '" +
                             run->output + "': " + run->errors);
  }
  return children_cpu_seconds() - cpu_before;
}

// Reads `length` bytes at `offset` of the file `fd`.
std::string read_at(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string bytes(length, '\0');
  if (::pread(fd, bytes.data(), length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
    throw std::runtime_error("short read of the program file");
  return bytes;
}

// The shared objects the 64-bit ELF file `program` needs (its dynamic
// section's DT_NEEDED entries, in order), separated by colons as LD_PRELOAD
// takes them.
std::string needed_libraries(const char* program) {
  const int fd = ::open(program, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot open ") + program);
  std::string list;
  try {
    Elf64_Ehdr header;
    const std::string head = read_at(fd, 0, sizeof header);
    std::memcpy(&header, head.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
      throw std::runtime_error("not a 64-bit ELF file");
    const std::string table = read_at(fd, header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr));
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), table.data(), table.size());
    for (const Elf64_Shdr& section : sections) {
      if (section.sh_type != SHT_DYNAMIC) continue;
      const Elf64_Shdr& strings = sections.at(section.sh_link);
      const std::string names = read_at(fd, strings.sh_offset, strings.sh_size);
      const std::string entries = read_at(fd, section.sh_offset, section.sh_size);
      for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= entries.size(); at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry;
        std::memcpy(&entry, entries.data() + at, sizeof entry);
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag != DT_NEEDED) continue;
        if (!list.empty()) list += ':';
        list += names.c_str() + entry.d_un.d_val;
      }
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  if (list.empty()) throw std::runtime_error("the program names no shared libraries");
  return list;
}

// One run of the do-nothing program with `environment`; its processor time.
double run_do_nothing(const Environment& environment) {
  const double cpu_before = children_cpu_seconds();
  auto run = platform::run_captured(velmora::bench::program_tree(), {.kind = platform::ChildKind::handed_to_user,
                                     .program = DO_NOTHING_PROGRAM,
                                     .arguments = {},
                                     .environment = environment,
                                     .input = std::nullopt,
                                     .read_output = true});
  if (!run || !run->status.success()) throw std::runtime_error("the do-nothing program failed");
  return children_cpu_seconds() - cpu_before;
}

// The shared objects one run loads: the loader's trace names each once, as
// it makes its link map, whether it was needed at start or opened later.
int shared_objects_loaded(const RunHome& home, const Environment& environment) {
  const fs::path traces = home.path() / "loader-trace";
  fs::create_directories(traces);
  Environment traced = with(environment, "LD_DEBUG", "files");
  traced.emplace_back("LD_DEBUG_OUTPUT", (traces / "trace").string());
  run_command(traced);
  int loaded = 0;
  for (const auto& file : fs::directory_iterator(traces)) {
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);) {
      if (line.find("generating link map") != std::string::npos) ++loaded;
    }
  }
  fs::remove_all(traces);
  if (loaded == 0) throw std::runtime_error("the dynamic loader left no trace of the run");
  return loaded;
}

struct Reference {
  const char* label;
  std::string preloaded;  // LD_PRELOAD's list
  bool do_nothing = false;  // run the do-nothing program instead of velmora
};

// What the program linked when its start was last timed with everything
// linked (libvips, librsvg and cairo, libcurl, and libarchive, fontconfig,
// HarfBuzz and GIO, opened on first use since), and that with
// Poppler's C++ library, linked for a while after: the target holds against
// the first, the second is shown beside it.
const Reference kReferences[] = {
    {"do-nothing, velmora's libraries", needed_libraries(VELMORA_PROGRAM), true},
    {"first-use libraries preloaded", VELMORA_EAGER_LIBRARIES},
    {"the same and Poppler preloaded", VELMORA_EAGER_LIBRARIES ":" VELMORA_PDF_LIBRARY},
};

Environment preloading(const RunHome& home, const Reference& reference) {
  return with(home.environment(), "LD_PRELOAD", reference.preloaded);
}

// The processor time of each run of a comparison's two sides, in the order
// they ran: the alternation runs both sides equally often, so the n-th runs
// of the two sides ran close together.
struct CpuTimes {
  std::vector<double> program, reference;
};
CpuTimes cpu_times[std::extent_v<decltype(kReferences)>];

struct Homes {
  RunHome program, reference;
};

bench::Sides startup_sides(const Reference& reference, CpuTimes& cpu) {
  auto homes = std::make_shared<Homes>();
  const Environment program = homes->program.environment();
  const Environment preloaded = preloading(homes->reference, reference);
  if (reference.do_nothing) {
    return {[homes, program, &cpu] { cpu.program.push_back(run_command(program)); },
            [homes, preloaded, &cpu] { cpu.reference.push_back(run_do_nothing(preloaded)); }};
  }
  return {[homes, program, &cpu] { cpu.program.push_back(run_command(program)); },
          [homes, preloaded, &cpu] { cpu.reference.push_back(run_command(preloaded)); }};
}

constexpr const char* kProgramLabel = "velmora invoke get_shortcut";

const bench::Comparison kComparisons[] = {
    {kProgramLabel, kReferences[0].label, [] { return startup_sides(kReferences[0], cpu_times[0]); }, 1.2},
    {"velmora invoke get_shortcut (eager)", kReferences[1].label,
     [] { return startup_sides(kReferences[1], cpu_times[1]); }, 0.5},
    {"velmora invoke get_shortcut (pdf)", kReferences[2].label,
     [] { return startup_sides(kReferences[2], cpu_times[2]); }, 0},
};

// The same comparisons in processor time, which waits for a busy machine's
// processors leave out: the ratio of each pair of runs, median and quartiles.
void print_cpu_times() {
  std::printf("\n%-44s %11s %11s %7s %15s\n", "processor time, runs in pairs", "program", "reference", "ratio",
              "quartiles");
  for (std::size_t c = 0; c < std::size(kComparisons); ++c) {
    const CpuTimes& cpu = cpu_times[c];
    const std::size_t pairs = std::min(cpu.program.size(), cpu.reference.size());
    if (pairs == 0) continue;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < pairs; ++i) ratios.push_back(cpu.program[i] / std::max(cpu.reference[i], 1e-9));
    std::printf("%-44s %8.2f ms %8.2f ms %6.2fx  [%5.2f - %5.2f]\n", std::string(kComparisons[c].floor_label).c_str(),
                bench::quantile(cpu.program, 0.5) * 1e3, bench::quantile(cpu.reference, 0.5) * 1e3,
                bench::quantile(ratios, 0.5), bench::quantile(ratios, 0.25), bench::quantile(ratios, 0.75));
  }
}

void print_shared_objects() {
  const RunHome home;
  std::printf("\n%-44s %8s\n", "shared objects loaded by one run", "count");
  std::printf("%-44s %8d\n", kProgramLabel, shared_objects_loaded(home, home.environment()));
  for (const Reference& reference : kReferences) {
    if (reference.do_nothing) continue;
    std::printf("%-44s %8d\n", reference.label, shared_objects_loaded(home, preloading(home, reference)));
  }
  std::printf("(velmora's libraries: %s)\n", kReferences[0].preloaded.c_str());
  std::printf("(first use, preloaded: %s)\n", kReferences[2].preloaded.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // A run takes tens of milliseconds: rounds of several runs a side, and
  // more of them than the default, unless the command line says otherwise.
  char rounds[] = "--rounds=21";
  char round_seconds[] = "--round-seconds=0.3";
  std::vector<char*> args = {argv[0], rounds, round_seconds};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  const int status = velmora::bench::run_with_ratios(count, args.data(), kComparisons);
  if (status == 0) {
    print_cpu_times();
    print_shared_objects();
  }
  return status;
}
