/*
 * Turns the files a drag offers only as contents into image files in the job's own folder, and
 * reports the job's end through the host. Descriptors are read first, link files are dropped, then
 * each remaining file passes through save_one: checks, a ".partial" copy by one of three writers,
 * a flush, a look at the first bytes, and a rename to the final name. The writers share one
 * WriterContext, whose byte count carries the job limit from file to file. A job is all or
 * nothing: the first file that fails, is cancelled or times out removes the whole folder. If the
 * host already holds an outcome for the job, the reader stops without reporting one of its own.
 */
#include "drop/virtual_file_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>
#include <variant>

#include "core/control_characters.hpp"
#include "core/deadline.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/text_format.hpp"
#include "drop/drag_formats.hpp"
#include "drop/virtual_drop_job.hpp"
#include "platform/durable_files.hpp"
#include "storage/file_io.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::drop {
namespace {

using core::format_text;
using core::hex_digits;
using core::join_texts;

using Failure = VirtualFileFailure;
using Kind = VirtualFileFailure::Kind;

// Bytes read from the start of a saved file to recognise its type. A signature or brand further in
// is not seen.
constexpr std::size_t kSniffWindow = 4096;
constexpr std::size_t kSvgWindow = 2048;
// Counted in Unicode scalars, so the cut never splits a multi-byte character. The cut can take the
// extension with it, but apply_sniffed_extension later adds one that fits the data.
constexpr std::size_t kMaxSavedNameScalars = 120;
constexpr std::uint32_t kMaxCollisionNumber = 9999;
// Only decides when a stream read is logged as slow. A slow read does not fail the job by this
// value.
constexpr std::chrono::milliseconds kSlowRead{500};
// Longer extensions are skipped before any conversion to lower case; the longest one compared,
// "website", has 7 bytes.
constexpr std::size_t kMaxCheckedExtensionBytes = 15;

// Most errors here end as Kind::Failed; the two other kinds matter only because
// read_virtual_drop_files picks the final state from them.
Failure failed(std::string message) { return {Kind::Failed, std::move(message)}; }
Failure system_failure(int error) { return failed(std::strerror(error)); }

std::int64_t millis_since(const core::Stopwatch& start) { return start.elapsed_millis().count(); }

// Splits at both "/" and "\", because a name from the source may use either: "C:\pics\cat.png" and
// "pics/cat.png" both give "cat.png". A name ending in a separator gives an empty component.
std::string_view final_component(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The text after the last "." of the final component; none when the
// component has no ".", only a leading one, or ends with one.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::string_view component = final_component(name);
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == component.size()) return std::nullopt;
  return component.substr(dot + 1);
}

// Expects a single component, not a path. Only the last dot counts: "cat.tar.gz" gives "cat.tar",
// while ".png" stays whole because its only dot leads.
std::string_view stem_of(std::string_view component) {
  const std::size_t dot = component.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? component : component.substr(0, dot);
}

// Looks at the name alone, without case, so "Page.URL" counts as a link before any of its contents
// are requested.
bool is_link_file(std::string_view name) {
  const auto extension = extension_of(name);
  if (!extension || extension->size() > kMaxCheckedExtensionBytes || !core::is_valid_utf8(*extension)) return false;
  const std::string lower = core::ascii_lower(*extension);
  return lower == "url" || lower == "website" || lower == "webloc";
}

std::string_view trim_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// Names that stand for devices on Windows, compared without case. "con" and "Lpt1" match, while
// "COM0" and "COM10" do not, since exactly one digit from 1 to 9 must follow.
bool is_reserved_device_name(std::string_view stem) {
  while (!stem.empty() && stem.back() == '.') stem.remove_suffix(1);
  const std::string upper = core::ascii_upper(stem);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // The length test comes first so that upper[3] exists when it is read.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' && upper[3] <= '9';
}

// A file descriptor opened by us: close-on-exec, closed on scope exit.
class OwnedFile {
 public:
  explicit OwnedFile(int fd = -1) : fd_(fd) {}
  // Leaves -1 in the source, so the descriptor is closed once, by its last owner. Declaring the
  // move also rules out copies, and create_partial needs it to return the file inside a variant.
  OwnedFile(OwnedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~OwnedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::variant<OwnedFile, Failure> create_partial(const std::filesystem::path& path) {
  // O_TRUNC empties a leftover file of the same name, so old bytes cannot remain behind a shorter
  // new file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_failure(errno);
  return OwnedFile(fd);
}

// platform::write_all, its failure as the reader's (the system's text).
std::optional<Failure> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  auto written = platform::write_all(fd, std::span(data, size));
  if (!written) return failed(std::move(written.error()));
  return std::nullopt;
}

// The writers have closed their descriptor by the time this runs, so the file is opened again by
// path; fsync covers the file's data whichever descriptor wrote it. save_one calls this before the
// rename, so a file gets its final name only after its bytes were flushed.
std::optional<Failure> flush_file_to_disk(const std::filesystem::path& path) {
  OwnedFile file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (file.get() < 0) return system_failure(errno);
  if (::fsync(file.get()) != 0) return system_failure(errno);
  return std::nullopt;
}

// Takes everything with it, including files of this job that already had their final names. A
// folder that was never created is no error, so this can be called before the first save.
void remove_job_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Decides by content, not by the name the source gave. Data that matches no known image type is a
// failure, so nothing but recognised images is kept.
std::variant<std::string, Failure> sniff_image_extension(const std::filesystem::path& path) {
  OwnedFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return system_failure(errno);
  std::string head(kSniffWindow, '\0');
  ssize_t got = 0;
  // A signal can interrupt read before it delivers anything; that is not a failure, so the read is
  // repeated.
  do {
    got = ::read(file.get(), head.data(), head.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return system_failure(errno);
  head.resize(static_cast<std::size_t>(got));
  if (auto extension = sniff_image_bytes(head)) return *extension;
  return failed("unsupported or unrecognized image data");
}

// What one writer needs of its job.
struct WriterContext {
  VirtualDropJobHost& host;
  const VirtualDropJob& job;
  const ActivityClock& clock;
  // Bytes of the files already renamed to their final names. save_one raises it only after the
  // rename, so while a file is being written its own bytes must be added separately for the limit
  // check.
  std::uint64_t committed = 0;
};

std::optional<Failure> deadline(const WriterContext& context) {
  return context.host.check_job_deadlines(context.job, context.clock);
}

// Tests the job's total as it would be with `size` more bytes. Reaching kVirtualJobLimit exactly
// is allowed.
std::optional<Failure> over_job_limit(std::uint64_t committed, std::uint64_t size, std::string_view what) {
  // Stops at the largest value instead of wrapping. With committed at max - 1 and size 5, a plain
  // sum would wrap to 3 and pass the limit; here it becomes max and is refused.
  const std::uint64_t sum = committed > std::numeric_limits<std::uint64_t>::max() - size
                                ? std::numeric_limits<std::uint64_t>::max()
                                : committed + size;
  if (sum > kVirtualJobLimit) return failed(format_text("{} exceeds limit: {} > {}", what, sum, kVirtualJobLimit));
  return std::nullopt;
}

std::variant<std::uint64_t, Failure> write_hglobal_contents(WriterContext& context, const std::filesystem::path& partial,
                                                            const VirtualFileDescriptor& descriptor,
                                                            const MemoryMedium& medium) {
  const std::uint64_t size = medium.bytes.size();
  log_virtual_drop(context.job.job_id, format_text("HGLOBAL GlobalSize={}", size));
  // The whole size is known in advance, so both limits are checked before a file is created.
  if (size > kVirtualFileLimit) return failed(format_text("HGLOBAL exceeds file limit: {} > {}", size, kVirtualFileLimit));
  if (auto over = over_job_limit(context.committed, size, "virtual drop total")) return *over;
  const core::Stopwatch start;
  auto opened = create_partial(partial);
  if (auto* failure = std::get_if<Failure>(&opened)) return *failure;
  const int fd = std::get<OwnedFile>(opened).get();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(medium.bytes.data());
  std::uint64_t written = 0;
  // Written in chunks although all bytes are in memory, so that deadlines are checked and progress
  // is sent between them. An empty block skips the loop and returns 0, which save_one turns into a
  // failure.
  while (written < size) {
    if (auto late = deadline(context)) return *late;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kVirtualChunk, size - written));
    if (auto failure = write_all(fd, bytes + written, chunk)) return *failure;
    written += chunk;
    // Notes the moment of the latest progress in the clock that check_job_deadlines is given.
    // Without it, a long but steady copy would look like one that stands still.
    context.clock->store(context.host.now_millis());
    context.host.emit_progress(context.job, VirtualDropState::writing, descriptor.name, written,
                                  descriptor.declared_size.value_or(size));
  }
  log_virtual_drop(context.job.job_id, format_text("write HGLOBAL duration={}ms", millis_since(start)));
  return written;
}

std::variant<std::uint64_t, Failure> copy_istream_contents(WriterContext& context, const std::filesystem::path& partial,
                                                           const VirtualFileDescriptor& descriptor, VirtualStream* stream) {
  if (stream == nullptr) return failed("IStream pointer was null");
  auto opened = create_partial(partial);
  if (auto* failure = std::get_if<Failure>(&opened)) return *failure;
  const int fd = std::get<OwnedFile>(opened).get();
  std::vector<std::uint8_t> buffer(kVirtualChunk);
  if (auto late = deadline(context)) return *late;
  const core::Stopwatch start;
  std::int64_t longest = 0;
  std::uint64_t copied = 0;
  while (true) {
    // A stream may not declare its length, so the limits are tested before each read. At exactly
    // the limit another read could only go over it, hence ">=" here where the other writers use
    // ">".
    if (copied >= kVirtualFileLimit) {
      return failed(format_text("IStream exceeds file limit: {} >= {}", copied, kVirtualFileLimit));
    }
    if (auto over = over_job_limit(context.committed, copied, "virtual drop total")) return *over;
    std::uint64_t request = std::min<std::uint64_t>(kVirtualChunk, kVirtualFileLimit - copied);
    if (descriptor.declared_size) {
      // Covers a declared size of 0: nothing is read, 0 is returned, and save_one reports the
      // contents as empty.
      if (copied >= *descriptor.declared_size) break;
      // Never asks for more than was declared. With 10 bytes declared and 8 copied, the request is
      // at most 2, so extra data in the stream is left unread.
      request = std::min(request, *descriptor.declared_size - copied);
    }
    const core::Stopwatch read_start;
    const auto read = stream->read(std::span(buffer.data(), static_cast<std::size_t>(request)));
    const std::int64_t took = millis_since(read_start);
    longest = std::max(longest, took);
    if (took > kSlowRead.count()) log_virtual_drop(context.job.job_id, format_text("IStream::Read blocked {}ms", took));
    if (read.result < 0) {
      return failed(format_text("IStream::Read failed: HRESULT=0x{}", hex_digits(static_cast<std::uint32_t>(read.result), 8)));
    }
    // End of the stream. It may come before the declared size is reached; the bytes received so
    // far then count as the file.
    if (read.bytes == 0) break;
    // The count comes from the source. It must be checked before write_all uses it as a length, or
    // bytes beyond the buffer could be read and written to the file.
    if (read.bytes > kVirtualChunk || read.bytes > request) {
      return failed(format_text("IStream::Read returned too many bytes: {} > {}", read.bytes, request));
    }
    if (auto failure = write_all(fd, buffer.data(), read.bytes)) return *failure;
    copied += read.bytes;
    context.clock->store(context.host.now_millis());
    context.host.emit_progress(context.job, VirtualDropState::reading, descriptor.name, copied, descriptor.declared_size);
    // Ends right after the last declared byte, without one more read that might block only to
    // report the end.
    if (descriptor.declared_size && copied >= *descriptor.declared_size) break;
    if (auto late = deadline(context)) return *late;
  }
  log_virtual_drop(context.job.job_id, format_text("IStream read duration={}ms max_read_block={}ms actual_bytes={}",
                                                          millis_since(start), longest, copied));
  return copied;
}

std::variant<std::uint64_t, Failure> copy_tymed_file_contents(WriterContext& context, const std::filesystem::path& partial,
                                                              const VirtualFileDescriptor& descriptor,
                                                              const std::filesystem::path& source) {
  struct stat info {};
  // lstat describes the path itself, so a symbolic link is seen as a link and refused rather than
  // followed to its target.
  if (::lstat(source.c_str(), &info) != 0) return system_failure(errno);
  if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) {
    return failed(format_text("TYMED_FILE path is not a file: {}", source.string()));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  log_virtual_drop(context.job.job_id, format_text("TYMED_FILE source={} size={}", source.string(), size));
  if (size > kVirtualFileLimit) return failed(format_text("TYMED_FILE exceeds file limit: {} > {}", size, kVirtualFileLimit));
  if (auto over = over_job_limit(context.committed, size, "virtual drop total")) return *over;
  const core::Stopwatch start;
  // O_NOFOLLOW makes the open fail if the path became a symbolic link after the lstat above.
  OwnedFile input(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (input.get() < 0) return system_failure(errno);
  // Asked about the open descriptor, not the path, so the answer concerns the very file that is
  // read below. It comes before create_partial, so a refused file leaves no copy.
  if (platform::is_kept_secret(context.host.kept(), input.get()))
    return failed(std::string(platform::kSecretRefusedText));
  auto opened = create_partial(partial);
  if (auto* failure = std::get_if<Failure>(&opened)) return *failure;
  const int fd = std::get<OwnedFile>(opened).get();
  std::vector<std::uint8_t> buffer(kVirtualChunk);
  if (auto late = deadline(context)) return *late;
  std::uint64_t copied = 0;
  while (true) {
    const ssize_t got = ::read(input.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (got == 0) break;
    copied += static_cast<std::uint64_t>(got);
    // The file may grow after lstat measured it, so the limit is tested again on the bytes
    // actually read, before they are written.
    if (copied > kVirtualFileLimit) {
      return failed(format_text("TYMED_FILE copied bytes exceed file limit: {} > {}", copied, kVirtualFileLimit));
    }
    if (auto failure = write_all(fd, buffer.data(), static_cast<std::size_t>(got))) return *failure;
    context.clock->store(context.host.now_millis());
    context.host.emit_progress(context.job, VirtualDropState::writing, descriptor.name, copied,
                                  descriptor.declared_size.value_or(size));
    if (auto late = deadline(context)) return *late;
  }
  log_virtual_drop(context.job.job_id, format_text("copy TYMED_FILE duration={}ms", millis_since(start)));
  return copied;
}

// Returns a copy of a descriptor block once its size is between 1 and `maximum` bytes, so the
// parser gets neither an empty nor an oversized block.
std::variant<std::string, Failure> read_hglobal_bytes(const std::string& block, std::size_t maximum) {
  if (block.empty()) return failed("HGLOBAL is empty");
  if (block.size() > maximum) return failed(format_text("HGLOBAL exceeds limit: {} > {}", block.size(), maximum));
  return block;
}

struct SavedFile {
  std::filesystem::path path;
  std::string name;
  std::uint64_t bytes = 0;
};

// For the log only. The numbers follow the order of the alternatives in FileContentsMedium, so
// reordering that variant means changing the cases too.
std::string_view tymed_name(const FileContentsMedium& medium) {
  switch (medium.index()) {
    case 0: return "TYMED_HGLOBAL";
    case 1: return "TYMED_ISTREAM";
    case 2: return "TYMED_FILE";
    default: return "TYMED_OTHER";
  }
}

// One file of the job, to its final name. Empty optional: the job was timed
// out meanwhile and ends silently (`silent` set).
std::variant<SavedFile, Failure> save_one(WriterContext& context, const VirtualFileDescriptor& descriptor, bool& silent) {
  const auto& job = context.job;
  auto& host = context.host;
  // Tested before the cancel flag, because a job that already has an outcome must not be given a
  // second one. The caller looks at `silent` before the failure, so the empty text is not
  // reported.
  if (host.has_outcome(job.job_id)) {
    silent = true;
    return failed("");
  }
  if (job.cancel->load()) return Failure{Kind::Cancelled, "virtual drop cancelled"};
  if (auto late = deadline(context)) return *late;
  // A declared size that is too large is refused before the source is asked for contents. The
  // declaration is not relied on: the writers check the amounts they really handle.
  if (descriptor.declared_size) {
    const std::uint64_t size = *descriptor.declared_size;
    if (size > kVirtualFileLimit) return failed(format_text("declared file size exceeds limit: {} > {}", size, kVirtualFileLimit));
    if (auto over = over_job_limit(context.committed, size, "declared virtual drop total")) return *over;
  }
  std::error_code error;
  // Created at the first file to be saved, so a job that ends while its descriptors are read makes
  // no folder. For later files the folder exists already, which is no error.
  std::filesystem::create_directories(job.job_folder, error);
  if (error) return failed(error.message());
  const std::filesystem::path target = unique_target_path(job.job_folder / virtual_file_name(descriptor.name, descriptor.index));
  std::filesystem::path partial = target;
  // Appended to the whole name, as in "cat.png.partial", so unfinished data never sits under a
  // final name.
  partial += ".partial";
  storage::remove_quietly(partial);

  const core::Stopwatch asked;
  // May wait on the source for as long as it takes to answer; no deadline check runs in this
  // thread until it returns.
  auto contents = job.data->file_contents(descriptor.index);
  log_virtual_drop(job.job_id, format_text("GetData(FileContents) duration={}ms", millis_since(asked)));
  if (auto* result = std::get_if<HResult>(&contents)) {
    return failed(format_text("IDataObject::GetData(FileContents, lindex={}) failed: HRESULT=0x{}", descriptor.index,
                              hex_digits(static_cast<std::uint32_t>(*result), 8)));
  }
  auto& medium = std::get<FileContentsMedium>(contents);
  std::string line = format_text("reading descriptor index={} name={}", descriptor.index, descriptor.name);
  if (descriptor.declared_size) line += format_text(" declared_size={}", *descriptor.declared_size);
  log_virtual_drop(job.job_id, line + format_text(" tymed={}", tymed_name(medium)));

  std::variant<std::uint64_t, Failure> written = failed("");
  if (auto* memory = std::get_if<MemoryMedium>(&medium)) {
    written = write_hglobal_contents(context, partial, descriptor, *memory);
  } else if (auto* stream = std::get_if<StreamMedium>(&medium)) {
    written = copy_istream_contents(context, partial, descriptor, stream->stream.get());
  } else if (auto* file = std::get_if<FileMedium>(&medium)) {
    if (!file->path || file->path->empty()) return failed("TYMED_FILE did not include a file path");
    written = copy_tymed_file_contents(context, partial, descriptor, *file->path);
  } else {
    return failed(format_text("unsupported FileContents TYMED={}", std::get<OtherMedium>(medium).tymed));
  }
  if (auto* failure = std::get_if<Failure>(&written)) {
    storage::remove_quietly(partial);
    return *failure;
  }
  // A writer can finish without a check after its last chunk, so the time that chunk took is
  // judged here, before the file is accepted.
  if (auto late = deadline(context)) {
    storage::remove_quietly(partial);
    return *late;
  }
  const std::uint64_t bytes = std::get<std::uint64_t>(written);
  if (bytes == 0) {
    storage::remove_quietly(partial);
    return failed("FileContents was empty");
  }
  if (auto failure = flush_file_to_disk(partial)) return *failure;
  auto sniffed = sniff_image_extension(partial);
  if (auto* failure = std::get_if<Failure>(&sniffed)) {
    storage::remove_quietly(partial);
    return *failure;
  }
  // The extension may change here: "cat.png" holding JPEG data becomes "cat.jpg".
  const std::string final_name = apply_sniffed_extension(target.filename().string(), std::get<std::string>(sniffed));
  // The name must be made unique again, since the new extension may meet an earlier file:
  // "cat.jpg" may exist although "cat.png" was free. A rename would silently replace it.
  const std::filesystem::path final_path = unique_target_path(job.job_folder / final_name);
  std::filesystem::rename(partial, final_path, error);
  if (error) return failed(error.message());
  context.committed = context.committed > std::numeric_limits<std::uint64_t>::max() - bytes
                          ? std::numeric_limits<std::uint64_t>::max()
                          : context.committed + bytes;
  log_virtual_drop(job.job_id, format_text("committed file={} actual_bytes={} total_bytes={}", final_path.string(),
                                                  bytes, context.committed));
  return SavedFile{final_path, final_path.filename().string(), bytes};
}

// Prefers the wide format. The narrow one is tried only when the wide block is absent or yields no
// descriptors; a wide block that is empty or over its maximum ends the search with that failure.
std::optional<std::vector<VirtualFileDescriptor>> read_descriptors(const VirtualDropJob& job, Failure& failure) {
  const struct {
    std::string_view format;
    std::size_t maximum;
    std::size_t record;
    bool wide;
  } kinds[] = {{kFormatFileGroupDescriptorW, kMaxWideDescriptorBlock, kWideDescriptorRecord, true},
               {kFormatFileGroupDescriptor, kMaxNarrowDescriptorBlock, kNarrowDescriptorRecord, false}};
  for (const auto& kind : kinds) {
    const auto block = job.data->block(kind.format);
    if (!block) continue;
    auto bytes = read_hglobal_bytes(*block, kind.maximum);
    if (auto* error = std::get_if<Failure>(&bytes)) {
      failure = *error;
      return std::nullopt;
    }
    auto descriptors = parse_file_group_descriptor(std::get<std::string>(bytes), kind.record, kind.wide);
    if (!descriptors.empty()) return descriptors;
  }
  failure = failed("FileGroupDescriptor is empty or unavailable");
  return std::nullopt;
}

}  // namespace

// Reduces a name chosen by the source to one plain file name, or to a numbered fallback when
// nothing usable is left. "..\..\a?b.png" gives "a_b.png", and an empty name at index 0 gives
// "web_image_1".
std::string virtual_file_name(std::string_view descriptor_name, std::uint32_t index) {
  // Widened to 64 bits before adding 1, so the largest index does not wrap to 0.
  const std::string fallback = format_text("web_image_{}", std::uint64_t{index} + 1);
  const std::string_view trimmed = core::trim_unicode(descriptor_name);
  const std::string_view candidate = core::trim_unicode(final_component(trimmed));
  const std::string lower = core::ascii_lower(trimmed);
  // Tested on the whole trimmed name, because final_component has already cut these prefixes off
  // the candidate.
  for (const std::string_view prefix : {"\\\\?\\", "\\\\.\\", "\\??\\", "con:", "nul:"}) {
    if (lower.starts_with(prefix)) return fallback;
  }
  if (candidate.empty()) return fallback;
  std::string cleaned;
  // Repairs invalid UTF-8 first, so the loop below and the final name work on valid text.
  const std::string repaired = core::utf8_lossy(candidate);
  for (std::size_t i = 0; i < repaired.size();) {
    char32_t c = 0;
    // A width of at least 1 guarantees that the loop moves on.
    const std::size_t width = std::max<std::size_t>(core::decode_scalar_lossy(repaired, i, c), 1);
    const bool replace =
        std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos || core::is_control_character(c);
    if (replace) {
      cleaned += '_';
    } else {
      cleaned.append(repaired, i, width);
    }
    i += width;
  }
  std::string name(core::take_scalars(trim_dots(core::trim_unicode(cleaned)), kMaxSavedNameScalars));
  // Every replacement shortens the name by one character, so the loop ends: "a...b" becomes
  // "a_.b", which holds no further pair.
  for (std::size_t at = name.find(".."); at != std::string::npos; at = name.find("..")) name.replace(at, 2, "_");
  if (name.empty() || is_reserved_device_name(stem_of(name))) return fallback;
  // The separators were all replaced above, so the name cannot form a path.
  return name;
}

std::optional<std::string> sniff_image_bytes(std::string_view head) {
  // substr throws when the offset lies beyond the end, so each use with an offset needs the length
  // test placed before it.
  const auto at = [&](std::size_t offset, std::string_view bytes) { return head.substr(offset).starts_with(bytes); };
  const std::size_t n = head.size();
  if (n >= 8 && at(0, "\x89PNG\r\n\x1a\n")) return "png";
  if (n >= 3 && at(0, "\xFF\xD8\xFF")) return "jpg";
  if (n >= 6 && (at(0, "GIF87a") || at(0, "GIF89a"))) return "gif";
  if (n >= 12 && at(0, "RIFF") && at(8, "WEBP")) return "webp";
  if (n >= 2 && at(0, "BM")) return "bmp";
  // In this container the four bytes after "ftyp" name the main brand. Other main brands are
  // accepted too if "avif" or "avis" appears anywhere in the window, as in a list of compatible
  // brands.
  if (n >= 12 && at(4, "ftyp")) {
    const std::string_view brand = head.substr(8, 4);
    if (brand == "mif1" || brand == "msf1" || brand == "avif" || brand == "avis" ||
        head.find("avif") != std::string_view::npos || head.find("avis") != std::string_view::npos) {
      return "avif";
    }
  }
  // SVG is text without a fixed signature, so it is tried last. Lower case lets "<SVG" match as
  // well, and a tag that starts after the first 2048 bytes is not found.
  std::string text = core::ascii_lower(core::utf8_lossy(head.substr(0, std::min(n, kSvgWindow))));
  std::string_view rest = text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  rest = core::trim_unicode_start(rest);
  if (rest.find("<svg") != std::string_view::npos) return "svg";
  return std::nullopt;
}

std::string apply_sniffed_extension(std::string_view name, std::string_view extension) {
  std::string_view wanted = core::trim_unicode(extension);
  while (wanted.starts_with('.')) wanted.remove_prefix(1);
  if (wanted.empty()) return std::string(name);
  const std::string next = core::ascii_lower(wanted);
  const std::string current = core::ascii_lower(extension_of(name).value_or(""));
  // "jpg" and "jpeg" mean the same type, so "photo.jpeg" keeps its name when the data is sniffed
  // as "jpg". Matching ignores case, so "photo.PNG" is kept too.
  if (current == next || (current == "jpeg" && next == "jpg") || (current == "jpg" && next == "jpeg")) {
    return std::string(name);
  }
  const std::string_view component = final_component(name);
  std::string_view stem = component.empty() || !core::is_valid_utf8(component) ? "web_image" : stem_of(component);
  stem = trim_dots(stem);
  // Replaces only the last extension, or adds one: "photo.webp" with "png" gives "photo.png", and
  // "photo" gives the same. A stem of nothing but dots becomes "web_image".
  return format_text("{}.{}", stem.empty() ? "web_image" : stem, next);
}

// Returns the path unchanged if it is free, otherwise tries numbers before the extension: with
// "cat.png" and "cat_1.png" present, the result is "cat_2.png". It only looks and reserves
// nothing, so the caller must create the file before asking for the next name.
std::filesystem::path unique_target_path(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error) && !error) return path;
  const std::string file = path.filename().string();
  const auto extension = extension_of(file);
  std::string stem = extension ? file.substr(0, file.size() - extension->size() - 1) : file;
  if (stem.empty() || !core::is_valid_utf8(stem)) stem = "web_image";
  for (std::uint32_t n = 1; n <= kMaxCollisionNumber; ++n) {
    const std::string name = extension ? format_text("{}_{}.{}", stem, n, *extension) : format_text("{}_{}", stem, n);
    const auto candidate = path.parent_path() / name;
    if (!std::filesystem::exists(candidate, error)) return candidate;
  }
  return path;
}

void read_virtual_drop_files(VirtualDropJobHost& host, VirtualDropJob job, const ActivityClock& clock) {
  if (host.has_outcome(job.job_id)) return;  // the data object is released unread
  host.emit_status(make_status(job.job_id, VirtualDropState::inspecting,
                                  "Inspecting virtual drop formats: " + join_texts(job.formats, ", "), job.source,
                                  job.drop_position));
  log_virtual_drop(job.job_id, "CoGetInterfaceAndReleaseStream duration=0ms");
  const core::Stopwatch descriptors_start;
  Failure failure;
  auto read = read_descriptors(job, failure);
  log_virtual_drop(job.job_id, format_text("read FileGroupDescriptor duration={}ms", millis_since(descriptors_start)));
  if (!read) {
    host.finish_job(job, VirtualDropState::failed, VirtualDropOutcome::Failed, failure.message);
    return;
  }
  std::vector<VirtualFileDescriptor> descriptors;
  // Removing links does not shift the other files, since save_one asks for contents by
  // descriptor.index and not by the place in this list.
  for (auto& descriptor : *read) {
    if (!is_link_file(descriptor.name)) descriptors.push_back(std::move(descriptor));
  }
  // Only links were offered. The text tells the user that a web link was dragged and that the
  // image itself can be dragged instead.
  if (descriptors.empty()) {
    remove_job_folder(job.job_folder);
    host.finish_job(job, VirtualDropState::failed, VirtualDropOutcome::Failed, "拖到的是网页链接，可以从图片本身拖入。");
    return;
  }
  log_virtual_drop(job.job_id, format_text("descriptor_count={} source_formats={}", descriptors.size(), join_texts(job.formats, ",")));
  // Becomes empty for good once the sum would overflow. A file without a declared size adds 0, so
  // the total shown can be lower than what is later saved.
  std::optional<std::uint64_t> declared_total = 0;
  for (const auto& descriptor : descriptors) {
    const std::uint64_t size = descriptor.declared_size.value_or(0);
    if (declared_total && *declared_total > std::numeric_limits<std::uint64_t>::max() - size) {
      declared_total.reset();
    } else if (declared_total) {
      *declared_total += size;
    }
  }
  auto found = make_status(job.job_id, VirtualDropState::inspecting,
                           format_text("Found {} virtual file(s)", descriptors.size()), job.source, job.drop_position);
  found.file_name = descriptors.front().name;
  found.total = declared_total;
  host.emit_status(found);

  WriterContext context{host, job, clock};
  std::vector<SavedFile> saved;
  for (const auto& descriptor : descriptors) {
    bool silent = false;
    auto one = save_one(context, descriptor, silent);
    // Comes before the failure is examined: this job's outcome is already recorded, so only its
    // files are removed and nothing is reported.
    if (silent) {
      remove_job_folder(job.job_folder);
      return;
    }
    if (auto* file_failure = std::get_if<Failure>(&one)) {
      // Removed before the end is reported, together with files saved earlier: if the second of
      // three fails, the first is deleted too and the third is never requested.
      remove_job_folder(job.job_folder);
      switch (file_failure->kind) {
        case Kind::Failed:
          host.finish_job(job, VirtualDropState::failed, VirtualDropOutcome::Failed, file_failure->message);
          break;
        case Kind::Cancelled:
          host.finish_job(job, VirtualDropState::cancelled, VirtualDropOutcome::Cancelled, "virtual drop cancelled");
          break;
        case Kind::TimedOut:
          host.finish_job(job, VirtualDropState::timed_out, VirtualDropOutcome::TimedOut, file_failure->message);
          break;
      }
      return;
    }
    saved.push_back(std::move(std::get<SavedFile>(one)));
  }
  // The job may have received an outcome while its last file was being saved. Its files are then
  // removed and neither a completed status nor a drop event is sent.
  if (host.has_outcome(job.job_id)) {
    remove_job_folder(job.job_folder);
    return;
  }
  // Success does not go through finish_job, because its status also carries the paths and totals.
  // The outcome is recorded here first, and the completion is sent separately at the end.
  host.record_outcome(job.job_id, VirtualDropOutcome::Completed);
  std::uint64_t total = 0;
  std::vector<std::string> paths;
  for (const auto& file : saved) {
    total += file.bytes;
    paths.push_back(file.path.string());
  }
  auto completed = make_status(job.job_id, VirtualDropState::completed,
                               format_text("Completed {} virtual file(s)", saved.size()), job.source, job.drop_position);
  // `saved` cannot be empty here: there was at least one descriptor, and each either added a file
  // or ended the function.
  completed.file_name = saved.front().name;
  completed.loaded = total;
  completed.total = total;
  completed.progress = 1.0;
  completed.path = paths.front();
  completed.paths = paths;
  host.emit_status(completed);
  host.emit_native_drop(job, paths);
  // Sent last, after the completed status and the drop event, so the job is handed on for
  // retirement only once both have gone out.
  host.send_completion(job.job_id, VirtualDropOutcome::Completed);
}

}  // namespace velmora::drop
