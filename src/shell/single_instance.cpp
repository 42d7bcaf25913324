#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/hash.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "platform/kept_from_children.hpp"
#include "shell/app_options.hpp"
#include "shell/instance_folder.hpp"
#include "shell/runtime.hpp"
#include "shell/unix_socket.hpp"

namespace velmora::shell {
namespace {

// What names one data folder however it is reached: its device and inode
// when it exists (a symbolic link, a second path through a link further up
// or a bind mount all land on the same pair), else its canonical path (links
// in the part that exists resolved). init() creates the folder first, so two
// launches never key the same folder in the two different ways.
std::string data_folder_key(const std::filesystem::path& data_root) {
  struct stat status {};
  if (::stat(data_root.c_str(), &status) == 0) {
    return "dev " + std::to_string(status.st_dev) + " inode " + std::to_string(status.st_ino);
  }
  std::error_code ignored;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(data_root, ignored);
  if (canonical.empty()) canonical = std::filesystem::absolute(data_root, ignored).lexically_normal();
  std::string key = canonical.native();
  if (key.size() > 1 && key.ends_with('/')) key.pop_back();
  return key;
}

// How long the running instance waits for a connected client's message.
constexpr std::chrono::milliseconds message_read_timeout{2'000};
// The byte the running instance sends back once it has the message; its
// reply line (without a line feed) follows.
constexpr std::string_view received_reply = "1";

std::vector<std::string> own_arguments() {
  // The arguments as the kernel keeps them, each ended by a NUL byte.
  std::string all;
  if (UniqueFd file(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC)); file) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(file.get(), buffer, sizeof(buffer))) > 0) all.append(buffer, static_cast<std::size_t>(got));
  }
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

std::string own_directory() {
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.native();
}

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

std::string encode_single_instance_message(const SingleInstanceMessage& message) {
  SingleInstanceMessage sent;
  sent.args.reserve(message.args.size());
  for (const std::string& arg : message.args) sent.args.push_back(core::utf8_lossy(arg));
  sent.cwd = core::utf8_lossy(message.cwd);
  return core::encode_json_text(sent);
}

core::Result<SingleInstanceMessage> decode_single_instance_message(std::string_view text) {
  return core::decode_json_text<SingleInstanceMessage>(text);
}

core::Result<SingleInstancePaths> single_instance_paths(std::string_view identifier,
                                                        const std::filesystem::path& data_root) {
  if (identifier.empty() || identifier.find('/') != std::string_view::npos) {
    return core::fail("application identifier `" + std::string(identifier) + "` cannot name a file");
  }
  std::string id(identifier);
  if (!data_root.empty()) id += "-" + core::stable_hash_bytes(data_folder_key(data_root));
  const std::filesystem::path folder = instance_folder(identifier);
  SingleInstancePaths paths{folder / (id + "-si.lock"), folder / (id + "-si.sock")};
  // Every session finds the lock where the data is.
  if (!data_root.empty()) paths.lock = data_root / kInstanceLockName;
  return paths;
}

// The running instance's side: the lock it holds and the socket it serves.
class SingleInstancePlugin::Listener {
 public:
  Listener(AppHandle app, SecondInstanceCallback callback,
           std::function<std::string(AppHandle, const HandOverOutcome&)> reply_line,
           std::chrono::milliseconds answer_wait, SingleInstancePaths paths, platform::UnforkedHold lock,
           UniqueFd socket, UniqueFd wake)
      : app_(app),
        callback_(std::move(callback)),
        reply_line_(std::move(reply_line)),
        answer_wait_(answer_wait),
        paths_(std::move(paths)),
        lock_(std::move(lock)),
        socket_(std::move(socket)),
        wake_(std::move(wake)),
        thread_([this] { serve(); }) {}

  ~Listener() {
    {
      std::lock_guard lock(answers_->mutex);
      answers_->stopping = true;
    }
    answers_->done.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof(one));
    thread_.join();
    // Remove the socket while the lock is still held, so no newer instance's
    // socket can be removed by mistake.
    ::unlink(paths_.socket.c_str());
    socket_.reset();
    lock_.reset();
  }

 private:
  void serve() {
    while (true) {
      pollfd watched[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "single instance: %s\n", errno_text("poll").c_str());
        return;
      }
      if (watched[1].revents != 0) return;
      if ((watched[0].revents & POLLIN) == 0) continue;
      UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client) take_message(client);
    }
  }

  void take_message(const UniqueFd& client) {
    const auto uid = peer_uid(client.get());
    if (!uid || *uid != ::getuid()) return;
    (void)set_receive_timeout(client.get(), message_read_timeout);
    const auto text = read_to_end(client.get(), single_instance_message_cap);
    if (!text) return;
    auto message = decode_single_instance_message(*text);
    if (!message) return;
    // The message is in our hands: said at once, so that the later launch
    // may end whatever follows; the line comes once the callback is done.
    if (!write_all(client.get(), received_reply)) return;
    const HandOverOutcome outcome = run_callback(std::move(*message));
    if (reply_line_) (void)write_all(client.get(), one_line(reply_line_(app_, outcome)));
  }

  // Runs the callback on the event loop and waits for its outcome, at most
  // answer_wait and never past the listener's stop; none when it
  // has not finished by then (it goes on all the same).
  HandOverOutcome run_callback(SingleInstanceMessage message) {
    if (!callback_) return core::Result<void>{};
    auto outcome = std::make_shared<HandOverOutcome>();
    const bool posted = app_.runtime().post(
        [app = app_, callback = callback_, answers = answers_, outcome, message = std::move(message)]() mutable {
          auto done = callback(app, std::move(message.args), std::move(message.cwd));
          {
            std::lock_guard lock(answers->mutex);
            *outcome = std::move(done);
          }
          answers->done.notify_all();
        });
    if (!posted) return std::nullopt;
    std::unique_lock lock(answers_->mutex);
    answers_->done.wait_for(lock, answer_wait_,
                            [&] { return outcome->has_value() || answers_->stopping; });
    return *outcome;
  }

  // The reply as one line within its cap: a line feed would end it early.
  static std::string one_line(std::string text) {
    if (const auto end = text.find_first_of("\r\n"); end != std::string::npos) text.resize(end);
    if (text.size() > single_instance_reply_line_cap) text.resize(single_instance_reply_line_cap);
    return text;
  }

  // Where the loop's callbacks leave their outcomes; shared with the jobs,
  // which may outlive the listener.
  struct Answers {
    std::mutex mutex;
    std::condition_variable done;
    bool stopping = false;
  };

  AppHandle app_;
  SecondInstanceCallback callback_;
  std::function<std::string(AppHandle, const HandOverOutcome&)> reply_line_;
  std::chrono::milliseconds answer_wait_;
  std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
  SingleInstancePaths paths_;
  platform::UnforkedHold lock_;
  UniqueFd socket_;
  UniqueFd wake_;
  std::thread thread_;  // last: starts once everything above is in place
};

SingleInstancePlugin::SingleInstancePlugin(SingleInstanceOptions options, platform::KeptFromChildren& kept)
    : options_(std::move(options)), kept_(kept) {
  if (!options_.exit) options_.exit = end_process;
}

SingleInstancePlugin::~SingleInstancePlugin() { stop(); }

void SingleInstancePlugin::stop() { listener_.reset(); }

core::Result<void> SingleInstancePlugin::init(AppHandle app) {
  // The command-line tool runs beside the application, never instead of it.
  if (app.options().headless_tool) return {};
  std::shared_ptr<InstanceClaim> claim = options_.claim;
  if (!claim) {
    auto taken = InstanceClaim::take(app.identifier(), app.options().app_data_dir, options_);
    VELMORA_TRY(taken);
    claim = std::move(*taken);
  }
  SingleInstancePaths paths = claim->paths();
  // Checked again where it is used: the claim's check may be long past.
  VELMORA_TRY(make_instance_folder(paths.socket.parent_path()));
  auto socket = listen_unix(paths.socket);
  if (!socket) return core::fail("single instance: " + socket.error());
  // Children see the temporary folder (where the socket lives without a
  // runtime folder); none of them may hand the instance anything.
  kept_.keep_path(paths.socket);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) return core::fail(errno_text("eventfd"));
  listener_ = std::make_unique<Listener>(app, options_.on_second_instance, options_.reply_line, options_.answer_wait,
                                         std::move(paths),
                                         claim->release_lock(), std::move(*socket), std::move(wake));
  return {};
}

namespace {

// What the lock's holder recorded: its pid and its socket.
struct HolderRecord {
  std::string pid;
  std::filesystem::path socket;
};

HolderRecord read_holder_record(int lock) {
  char text[4096];
  const ssize_t got = ::pread(lock, text, sizeof text, 0);
  HolderRecord record;
  if (got <= 0) return record;
  const std::string_view all(text, static_cast<std::size_t>(got));
  const std::size_t first = all.find('\n');
  if (first == std::string_view::npos) return record;
  const std::size_t second = all.find('\n', first + 1);
  if (second == std::string_view::npos) return record;
  record.pid = std::string(all.substr(0, first));
  record.socket = std::string(all.substr(first + 1, second - first - 1));
  return record;
}

// A connection to the socket, if a process of this user listens there.
core::Result<UniqueFd> connect_own_user(const std::filesystem::path& socket) {
  auto connection = connect_unix(socket);
  VELMORA_TRY(connection);
  const auto uid = peer_uid(connection->get());
  if (!uid || *uid != ::getuid()) return core::fail(socket.native() + " is not this user's");
  return connection;
}

// Locks the whole file of `lock` for this open of it, without waiting:
// false when another open holds it.
core::Result<bool> lock_whole_file(int lock, const std::filesystem::path& file) {
  // An open-file-description lock: a second open of the file conflicts even
  // within one process, and closing any other descriptor of the file does
  // not let go of it (a process-wide record lock would do both).
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(lock, F_OFD_SETLK, &whole) == 0) return true;
  if (errno != EAGAIN && errno != EACCES) return core::fail(errno_text("lock " + file.native()));
  return false;
}

// Hands this launch over to the lock's holder, as InstanceClaim::take
// says; true when the holder ended meanwhile and the lock is this launch's.
core::Result<bool> hand_over_to_holder(int lock, const SingleInstancePaths& paths,
                                       const std::filesystem::path& data_root, const SingleInstanceOptions& options) {
  // The running instance may hold the lock a moment before it has written
  // where it listens, and before it listens there. A holder that ended
  // meanwhile (killed while it started) lets go of it with its process.
  core::Result<UniqueFd> connection = core::fail("no attempt made");
  for (int attempt = 0; attempt < std::max(1, options.connect_attempts); ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(options.connect_retry_pause);
      auto free = lock_whole_file(lock, paths.lock);
      if (!free || *free) return free;
    }
    const HolderRecord record = read_holder_record(lock);
    connection = connect_own_user(record.socket.empty() ? paths.socket : record.socket);
    if (connection) break;
  }
  if (!connection) {
    const std::string holder = read_holder_record(lock).pid;
    const std::filesystem::path folder = data_root.empty() ? paths.lock.parent_path() : data_root;
    return core::fail("the data folder " + folder.native() + " is in use by " +
                      (holder.empty() ? std::string("another process") : "process " + holder) +
                      ", which this launch cannot reach: " + connection.error());
  }

  const SingleInstanceMessage message{options.args ? *options.args : own_arguments(),
                                      options.cwd ? *options.cwd : own_directory()};
  if (auto sent = write_all(connection->get(), encode_single_instance_message(message)); !sent) {
    return core::fail("could not reach the running instance: " + sent.error());
  }
  ::shutdown(connection->get(), SHUT_WR);
  // Wait for the running instance to confirm, so that the message is in its
  // hands before this process ends. Without the confirmation the message
  // may still arrive; ending the process is right either way.
  (void)set_receive_timeout(connection->get(), options.reply_timeout);
  const auto reply = read_to_end(connection->get(), received_reply.size() + single_instance_reply_line_cap);

  std::cerr << "velmora: " << kHandedOverText << "\n" << std::flush;
  if (reply && reply->starts_with(received_reply) && reply->size() > received_reply.size()) {
    std::cout << std::string_view(*reply).substr(received_reply.size()) << "\n" << std::flush;
  }
  (options.exit ? options.exit : end_process)(0);
  return core::fail("another instance of the application is running; the launch was handed over to it");
}

}  // namespace

core::Result<std::shared_ptr<InstanceClaim>> InstanceClaim::take(std::string_view identifier,
                                                                 const std::filesystem::path& data_root,
                                                                 const SingleInstanceOptions& options) {
  // The folder is keyed by its identity, which needs it to exist; the run
  // creates it anyway.
  if (!data_root.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(data_root, ignored);
  }
  auto paths = single_instance_paths(identifier, data_root);
  VELMORA_TRY(paths);
  // Without a data folder the lock lies in the instance folder.
  if (data_root.empty()) VELMORA_TRY(make_instance_folder(paths->socket.parent_path()));

  platform::UniqueFd lock(::open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (!lock) return core::fail(errno_text("open " + paths->lock.native()));
  (void)::fchmod(lock.get(), S_IRUSR | S_IWUSR);  // a lock file left with looser rights
  auto locked = lock_whole_file(lock.get(), paths->lock);
  VELMORA_TRY(locked);
  if (!*locked) {
    auto freed = hand_over_to_holder(lock.get(), *paths, data_root, options);
    VELMORA_TRY(freed);
  }
  // This process is the instance: its socket's folder must be usable before
  // anything opens, so that a refused one is the start's one line.
  if (!data_root.empty()) VELMORA_TRY(make_instance_folder(paths->socket.parent_path()));
  // Where a later launch of any session finds this one.
  const std::string record = std::to_string(::getpid()) + "\n" + paths->socket.native() + "\n";
  if (::ftruncate(lock.get(), 0) != 0 || ::pwrite(lock.get(), record.data(), record.size(), 0) < 0) {
    return core::fail(errno_text("write " + paths->lock.native()));
  }
  auto held = platform::UnforkedHold::of(std::move(lock));
  if (!held) return core::fail("hold " + paths->lock.native() + ": " + held.error());
  return std::shared_ptr<InstanceClaim>(new InstanceClaim(std::move(*paths), std::move(*held)));
}

}  // namespace velmora::shell
