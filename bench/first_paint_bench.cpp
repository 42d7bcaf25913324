// The windows' first paint and memory, from outside, against
// first_paint_floor.c (GTK 3 + WebKitGTK alone), alternated round by round,
// both sides new processes on one X server of the bench's own (Xvfb, on a
// display number it picks, with openbox):
//
// - first paint: from the start of the process to the first time the
//   page's margin shows the page's background (#fafafa, which neither the
//   root window nor GTK's own window colour is). The program is asked for
//   the davore by `open_davore` over its bridge as soon as it prints its
//   page address; the floor shows its window at once. Both show the same
//   page: the floor is given the davore's page as the program serves it
//   (read once from a run without a display), with the front end's files.
// - memory: the whole process tree's Pss (the process and every descendant:
//   WebKit's web and network processes, their sandboxes), read from
//   /proc/PID/smaps_rollup once the davore is painted and the tree has
//   settled: the davore and the declared hidden windows against the floor
//   with as many hidden views; then with eight notes and the pet shown
//   against the floor with as many small shown windows.
// - processor time: the whole tree's user and system time from its start
//   to 6 s after the first paint (what a user pays at every start: the
//   pages' loads, the hidden windows' among them, and whatever the pages
//   draw meanwhile), the davore and the declared hidden windows against the
//   floor with as many hidden views.
//
// Every run of the program has a home of its own (data folder, HOME, the
// XDG folders) in a temporary folder, no session bus and no cloud address.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/alternation.hpp"
#include "support/bench_display.hpp"
#include "support/program_run.hpp"
#include "support/run_home.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using velmora::bench::Child;
using velmora::bench::Environment;
using velmora::bench::call;
using velmora::bench::http_exchange;
using velmora::bench::page_address;
using velmora::bench::program_environment;

constexpr unsigned long kPageColour = 0xfafafa;
// A point of the page's margin: the davore opens first at 1280 x 920 in the
// middle of the 1600 x 1000 screen, as the floor's window does.
constexpr int kProbeX = 170;
constexpr int kProbeY = 50;
// A point of the call form's button, whose face (#f4f4f4, WebKit's own
// drawing of a button) shows once the form is painted.
constexpr unsigned long kButtonColour = 0xf4f4f4;
constexpr int kButtonX = 190;
constexpr int kButtonY = 288;
// A point of the console's first command button (the same face), which its
// page builds after its first frame.
constexpr int kListButtonX = 228;
constexpr int kListButtonY = 559;
constexpr auto kPaintPatience = 30s;
// How long the tree is left to settle (pages loaded, start-up work done)
// before its memory is read.
constexpr auto kSettle = 3s;
// How long after its first paint the tree's processor time is read: the
// seconds a user pays for at every start, page loads of the hidden windows
// and whatever the pages animate included.
constexpr auto kFirstSeconds = 6s;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The bench's X server (support/bench_display.hpp) and what the bench reads
// of its screen.
class ScreenReader {
 public:
  const std::string& name() const { return display_.name(); }

  unsigned long probe_pixel(int x = kProbeX, int y = kProbeY) const {
    Display* const x_display = display_.x();
    XImage* image = XGetImage(x_display, DefaultRootWindow(x_display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
  }
  std::string probe_text() const {
    char text[16];
    std::snprintf(text, sizeof text, "#%06lx", probe_pixel());
    return text;
  }
  // Waits until the page's margin shows the page's colour; false after the patience.
  bool wait_for_page(std::chrono::seconds patience = kPaintPatience) const {
    const auto deadline = Clock::now() + patience;
    while (probe_pixel() != kPageColour) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Waits until the call form's button shows; false after the patience.
  bool wait_for_form(std::chrono::seconds patience = kPaintPatience) const {
    return wait_for_button(kButtonX, kButtonY, patience);
  }
  // Waits until the console's command list shows; false after the patience.
  bool wait_for_command_list(std::chrono::seconds patience = kPaintPatience) const {
    return wait_for_button(kListButtonX, kListButtonY, patience);
  }
  // Waits until the last run's window has gone from the probe point.
  void wait_until_clear() const {
    const auto deadline = Clock::now() + 10s;
    while (probe_pixel() == kPageColour && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  }

 private:
  bool wait_for_button(int x, int y, std::chrono::seconds patience) const {
    const auto deadline = Clock::now() + patience;
    while (probe_pixel(x, y) != kButtonColour) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  velmora::bench::BenchDisplay display_;
};

// `root` and all its descendants.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    tree.push_back(pid);
    for (pid_t child : children[pid]) pending.push_back(child);
  }
  return tree;
}

// The Pss of `root` and all its descendants, in bytes.
double tree_pss_bytes(pid_t root) {
  double total = 0;
  for (const pid_t pid : process_tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) total += std::stod(line.substr(4)) * 1024;
    }
  }
  return total;
}

// The processor time `root` and all its descendants have spent, their
// children that ended included, in seconds.
double tree_cpu_seconds(pid_t root) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const pid_t pid : process_tree(root)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    // Fields 3 to 13 come first; then utime, stime, cutime and cstime.
    for (int skipped = 0; skipped < 11; ++skipped) rest >> field;
    double utime = 0, stime = 0, cutime = 0, cstime = 0;
    rest >> utime >> stime >> cutime >> cstime;
    total += (utime + stime + cutime + cstime) / tick;
  }
  return total;
}

// The davore's page as the program serves it (its page scripts, the command
// catalog among them, put in), written into `folder` beside the front end's
// other files, for the floor to show the same page. Read once, before the
// rounds, from a run without a display.
void write_front_end_page(const fs::path& folder) {
  const velmora::bench::RunHome home("first-paint-page");
  Child run({VELMORA_PROGRAM, "--virtual-desktop"}, program_environment(home, std::nullopt), true);
  const auto [port, path, token] = page_address(run);
  const std::string answer =
      http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
  const auto body = answer.find("\r\n\r\n");
  if (!answer.starts_with("HTTP/1.1 200") || body == std::string::npos) {
    throw std::runtime_error("the program did not serve its page: " + answer.substr(0, 200));
  }
  for (const char* file : {"app.css", "app.js", "console.js"}) {
    fs::copy_file(fs::path(FRONT_END_PAGES) / file, folder / file, fs::copy_options::overwrite_existing);
  }
  std::ofstream(folder / "index.html", std::ios::binary) << answer.substr(body + 4);
}

// A page of nothing but the davore page's background, for the floor at its
// plainest: what WebKit costs before any page of ours.
void write_trivial_page(const fs::path& folder) {
  std::ofstream(folder / "index.html", std::ios::binary)
      << "<!doctype html><html><body style=\"background:#fafafa\"></body></html>";
}

// Where the program's first paint went, round by round.
struct Phases {
  std::vector<double> address_printed, davore_asked, form_painted, list_painted, floor_form_painted, floor_list_painted;
};
Phases phases;

class Runs {
 public:
  Runs(const ScreenReader& screen, fs::path pages, bool has_form)
      : screen_(screen), pages_(std::move(pages)), has_form_(has_form) {}

  // A fresh run of velmora on a home of its own; the time from its start
  // to the painted davore, and the tree's Pss once it settled (after eight
  // notes and the pet were shown, when asked).
  // A run's figures: its first paint (seconds from its start), its tree's
  // Pss once settled, and, when asked for, its tree's processor time up to
  // kFirstSeconds after the paint.
  struct RunFigures {
    double painted = 0;
    double pss = 0;
    double first_seconds_cpu = 0;
  };

  RunFigures program(bool notes_and_pet, bool first_seconds = false) {
    screen_.wait_until_clear();
    const velmora::bench::RunHome home("first-paint");
    const fs::path h = home.path();
    const Environment environment = program_environment(home, screen_.name());
    const auto start = Clock::now();
    Child run({VELMORA_PROGRAM}, environment, true, h / "stderr.txt");
    const auto [port, path, token] = page_address(run);
    phases.address_printed.push_back(seconds_since(start));
    call(port, token, "open_davore", R"({"width":400,"height":800})");
    phases.davore_asked.push_back(seconds_since(start));
    if (!screen_.wait_for_page()) {
      std::string text(4000, '\0');
      if (FILE* errors = std::fopen((h / "stderr.txt").c_str(), "r")) {
        text.resize(std::fread(text.data(), 1, text.size(), errors));
        std::fclose(errors);
      }
      throw std::runtime_error("the davore never painted its page (the page's margin shows " + screen_.probe_text() +
                               "); velmora's errors begin:\n" + text);
    }
    const double painted = seconds_since(start);
    if (screen_.wait_for_form()) phases.form_painted.push_back(seconds_since(start));
    if (screen_.wait_for_command_list()) phases.list_painted.push_back(seconds_since(start));
    if (notes_and_pet) {
      for (int note = 1; note <= 8; ++note) {
        call(port, token, "show_note_window",
             R"({"label":"note_)" + std::to_string(note) + R"(","width":360,"height":320,"x":)" +
                 std::to_string(20 + 40 * note) + R"(,"y":)" + std::to_string(20 + 30 * note) + "}");
      }
      call(port, token, "desktop_pet_show", R"({"pet":{"label":"Mochi","width":120,"height":120}})");
    }
    return settle(run.pid(), start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(painted)),
                  painted, first_seconds);
  }

  // The floor with `hidden` hidden views and `small` small shown windows.
  RunFigures floor(int hidden, int small, bool first_seconds = false) {
    screen_.wait_until_clear();
    const velmora::bench::TempFolder home("first-paint-floor");
    const std::vector<std::string> argv{FLOOR_PROGRAM, std::to_string(hidden), std::to_string(small),
                                        home.path().string(), pages_.string()};
    const auto start = Clock::now();
    Child run(argv,
              Environment{{"DISPLAY", screen_.name()}, {"WAYLAND_DISPLAY", std::nullopt}, {"HOME", home.path().string()},
               {"XDG_CACHE_HOME", (home.path() / "cache").string()}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
              false);
    if (!screen_.wait_for_page()) {
      throw std::runtime_error("the floor never painted its page (the page's margin shows " + screen_.probe_text() + ")");
    }
    const double painted = seconds_since(start);
    if (has_form_ && screen_.wait_for_form()) phases.floor_form_painted.push_back(seconds_since(start));
    if (has_form_ && screen_.wait_for_command_list()) phases.floor_list_painted.push_back(seconds_since(start));
    return settle(run.pid(), start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(painted)),
                  painted, first_seconds);
  }

 private:
  static RunFigures settle(pid_t root, Clock::time_point painted_at, double painted, bool first_seconds) {
    std::this_thread::sleep_for(kSettle);
    RunFigures figures{painted, tree_pss_bytes(root)};
    if (first_seconds) {
      std::this_thread::sleep_until(painted_at + kFirstSeconds);
      figures.first_seconds_cpu = tree_cpu_seconds(root);
    }
    return figures;
  }

  const ScreenReader& screen_;
  fs::path pages_;  // the page the floor shows
  bool has_form_;   // whether that page has the call form
};

void print_memory(std::string_view name, const velmora::bench::RatioSample& sample, double at_most) {
  std::printf("%-44.*s %8.0f MB %8.0f MB %6.2fx  [%5.2f - %5.2f] %6.2fx%s\n", static_cast<int>(name.size()),
              name.data(), sample.program_seconds / 1e6, sample.floor_seconds / 1e6, sample.median, sample.low,
              sample.high, at_most, sample.median > at_most ? "  ABOVE TARGET" : "");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::bench;
  ComparisonArgs args = take_comparison_args(argc, argv);
  if (args.options.rounds == AlternationOptions{}.rounds) args.options.rounds = 9;
  const ScreenReader screen;
  const TempFolder pages("first-paint-pages");
  write_front_end_page(pages.path());
  const TempFolder trivial_page("first-paint-trivial");
  write_trivial_page(trivial_page.path());
  Runs runs(screen, pages.path(), true);
  Runs runs_on_trivial_page(screen, trivial_page.path(), false);
  const Comparison first_paint{
      "first painted davore page", "GTK + WebKit, one window", nullptr, 1.3, true, [&] {
        return Figures{[&](double) { return runs.program(false).painted; },
                       [&](double) { return runs.floor(0, 0).painted; }};
      }};
  const Comparison first_paint_trivial{
      "first paint, trivial-page floor", "GTK + WebKit, a trivial page", nullptr, 1.3, true, [&] {
        return Figures{[&](double) { return runs.program(false).painted; },
                       [&](double) { return runs_on_trivial_page.floor(0, 0).painted; }};
      }};
  const Comparison memory{
      "Pss, davore + hidden windows", "the same views", nullptr, 1.15, true, [&] {
        return Figures{[&](double) { return runs.program(false).pss; },
                       [&](double) { return runs.floor(3, 0).pss; }};
      }};
  const Comparison memory_notes{
      "Pss, + 8 notes and the pet", "the same views", nullptr, 1.2, true, [&] {
        return Figures{[&](double) { return runs.program(true).pss; },
                       [&](double) { return runs.floor(1, 9).pss; }};
      }};
  const Comparison first_seconds{
      "processor time, first 6 s after the paint", "the same views", nullptr, 1.5, true, [&] {
        return Figures{[&](double) { return runs.program(false, true).first_seconds_cpu; },
                       [&](double) { return runs.floor(3, 0, true).first_seconds_cpu; }};
      }};
  try {
    bool header_printed = false;
    for (const Comparison* comparison : {&first_paint, &first_paint_trivial, &first_seconds}) {
      if (!args.selected(comparison->name)) continue;
      phases = {};
      const RatioSample sample = alternate(*comparison, args.options);
      if (!std::exchange(header_printed, true)) print_ratio_header();
      print_ratio(comparison->name, comparison->floor_label, sample, comparison->at_most);
      if (!phases.address_printed.empty()) {
        std::printf("  program: page address printed %.3f s, open_davore answered %.3f s, form painted %.3f s, "
                    "command list painted %.3f s (medians)\n",
                    quantile(phases.address_printed, 0.5), quantile(phases.davore_asked, 0.5),
                    phases.form_painted.empty() ? 0.0 : quantile(phases.form_painted, 0.5),
                    phases.list_painted.empty() ? 0.0 : quantile(phases.list_painted, 0.5));
      }
      if (!phases.floor_form_painted.empty()) {
        std::printf("  floor: form painted %.3f s, command list painted %.3f s (medians)\n",
                    quantile(phases.floor_form_painted, 0.5),
                    phases.floor_list_painted.empty() ? 0.0 : quantile(phases.floor_list_painted, 0.5));
      }
    }
    for (const Comparison* comparison : {&memory, &memory_notes}) {
      if (!args.selected(comparison->name)) continue;
      print_memory(comparison->name, alternate(*comparison, args.options), comparison->at_most);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "first paint bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
