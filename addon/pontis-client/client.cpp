// The flat client interface over the Linux transport: a SOCK_SEQPACKET
// channel to the receiver and sealed memory files as surfaces.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pontis-client/pontis_client.h"
#include "wire/channel.hpp"
#include "wire/keyed_mutex.hpp"
#include "wire/sim_texture.hpp"
#include "wire/surface.hpp"

using namespace zandel_pontis;

namespace {

// Connects a producer to a receiver and takes each surface through a cycle of states under the
// client's mutex. A surface starts as requested, becomes granted when the receiver answers, gets
// its memory and becomes acquired in the next acquire call, and is in flight from submission until
// the receiver returns it, after which it is idle and can be handed out again. Grants and returns
// take effect only inside the poll calls, so a producer has to keep polling for acquire to make
// progress. A latest-only frame can also wait as queued, and a later one replaces it. Failure
// texts stay in the client's error, which later polls report.
enum class SurfaceState : std::uint32_t { requested, granted, idle, acquired, in_flight, queued };

constexpr std::uint32_t kMaxDimension = 16384;

// The devices of the simulated GPU backend, one per adapter and keyed-mutex choice.
struct SimDevice {
  std::string_view adapter;
  bool keyed;
};
constexpr SimDevice kSimDevices[] = {{kSimulatedAdapters[0], false}, {kSimulatedAdapters[0], true},
                                     {kSimulatedAdapters[1], false}, {kSimulatedAdapters[1], true}};

// Matches by address and does not read through the pointer, so a foreign pointer yields null. Only
// pointers into kSimDevices, as zandel_pontis_simulated_device returns them, are found.
const SimDevice* find_device(const void* device) {
  for (const SimDevice& known : kSimDevices)
    if (device == &known) return &known;
  return nullptr;
}

}  // namespace

// One surface, owned by its client's list. `bytes` is fixed when the surface is requested and
// later serves as the mapping's length and as its share of the byte budget. Descriptor, mapping
// and pixels stay unset until acquire finds the surface granted.
struct zandel_pontis_surface {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::uint64_t bytes = 0;
  std::uint64_t frame_id = 0;
  std::uint64_t allocation_id = 0;
  SurfaceState state = SurfaceState::requested;
  std::string metadata;
  // Set before the surface enters the client's list and not changed afterwards, so owned_by can
  // read it without the mutex.
  zandel_pontis_client* client = nullptr;
  int fd = -1;
  void* mapping = nullptr;  // the whole memory file
  void* pixels = nullptr;   // inside `mapping`, behind a simulated texture's header
  std::atomic<std::uint32_t>* keyed_mutex = nullptr;

  ~zandel_pontis_surface() {
    unmap_surface(mapping, bytes);
    // A surface dropped while still requested or granted has fd -1, which becomes 0 here instead
    // of a huge unsigned value.
    release_resource(fd > 0 ? static_cast<std::uint64_t>(fd) : 0);
  }
};

// The mutex guards the surfaces, the error and the kept frame packet. `closed` is atomic because
// interrupt sets it, and several calls test it, without taking that mutex.
struct zandel_pontis_client {
  std::unique_ptr<Channel> channel;
  std::mutex mutex;
  std::vector<std::unique_ptr<zandel_pontis_surface>> surfaces;
  std::uint32_t frame_limit = 0;
  std::uint64_t byte_budget = 0;
  // Counts up from 1 and is not reused, so a grant is matched to exactly one request.
  std::uint64_t next_allocation_id = 1;
  const SimDevice* device = nullptr;
  std::string error;
  std::atomic<bool> closed{false};
  // The frame packet, reused under the mutex: a frame costs no 16 KB blank
  // packet. text_length: its text's length, whose bytes a shorter text clears.
  KeptPacket frame = kept_packet(PacketType::frame);
  std::size_t text_length = 0;
};

namespace {

// Cuts the message to fit and ends it with a NUL: with a size of 8, a 20-byte message keeps its
// first 7 bytes. A null or empty buffer is left alone.
void copy_error(const std::string& message, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return;
  std::memset(buffer, 0, size);
  std::memcpy(buffer, message.data(), std::min(message.size(), size - 1));
}

// Shared body of the three connect calls. Every failure inside is thrown, caught at the end,
// copied to the caller's buffer and reported as null; the unique_ptr frees a half-made client on
// the way out.
zandel_pontis_client* connect_impl(const char* endpoint_text_in, void* device,
                                   const zandel_pontis_connect_options* options, char* error, std::size_t error_size) {
  std::unique_ptr<zandel_pontis_client> client;
  try {
    if (!endpoint_text_in) throw std::runtime_error("Missing pontis TX credential");
    const Endpoint endpoint = parse_endpoint(endpoint_text_in);
    client = std::make_unique<zandel_pontis_client>();
    // Taken before the channel is opened, so one timeout covers both the opening and the
    // handshake.
    const auto start = std::chrono::steady_clock::now();
    auto cancelled = [&]() {
      return (options->cancelled && options->cancelled(options->user_data) != 0) ||
             std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(options->timeout_ms);
    };
    // Stays empty without options, because the lambda dereferences `options`. The loop below tests
    // `options` first for the same reason.
    std::function<bool()> cancel_test;
    if (options) cancel_test = cancelled;
    client->channel = connect_channel(endpoint, cancel_test);
    Packet hello = blank_packet(PacketType::hello);
    // Copies at most kCredentialSize - 1 bytes, which leaves the field's last byte as the blank
    // packet had it.
    std::memcpy(hello.credential, endpoint.credential.data(), std::min(endpoint.credential.size(), kCredentialSize - 1));
    hello.flags = HelloFlag::transferable_tx | HelloFlag::producer_local_handles;
    if (device) {
      client->device = find_device(device);
      if (!client->device) throw std::runtime_error("Memory-file producer does not accept a graphics device");
      set_text(hello, client->device->adapter);
      if (client->device->keyed) hello.flags |= HelloFlag::keyed_mutex;
    }
    if (!client->channel->send(hello, 0)) throw std::runtime_error("Cannot send pontis handshake");
    Received answer;
    for (;;) {
      if (options && cancelled()) throw std::runtime_error("Pontis connection cancelled or timed out");
      answer.reset();
      // Waits in slices of 100 ms, so cancellation and the deadline are tested between slices.
      // Without options the loop goes on until the receiver answers or the channel fails.
      const int got = client->channel->receive(answer, 100);
      if (got == 0) continue;
      if (got < 0 || !magic_ok(answer.packet) || answer.packet.version != kVersion)
        throw std::runtime_error("Pontis receiver rejected handshake");
      // The handshake has no use for a resource sent with the answer, so it is given back before
      // the checks below can throw.
      release_resource(answer.resource);
      if (answer.packet.type == static_cast<std::uint32_t>(PacketType::close))
        throw std::runtime_error(refusal_message(packet_text(answer.packet)));
      const std::uint64_t id = parse_connection(answer.packet.credential);
      // An accept packet reuses general fields: `flags` carries the frame limit, `bytes` the byte
      // budget and `stride` the receiver's HelloFlag bits. A zero limit or budget would allow no
      // surface at all, so it counts as a rejection.
      if (answer.packet.type != static_cast<std::uint32_t>(PacketType::accept) || answer.packet.flags == 0 ||
          answer.packet.bytes == 0)
        throw std::runtime_error("Pontis receiver rejected handshake");
      if (id == 0) throw std::runtime_error("Pontis receiver does not support transferable TX credentials");
      if (!(answer.packet.stride & HelloFlag::producer_local_handles))
        throw std::runtime_error("Pontis receiver does not accept producer-local handles");
      client->channel->bind_connection(id);
      client->frame_limit = answer.packet.flags;
      client->byte_budget = answer.packet.bytes;
      // Ownership passes to the caller, who ends it with zandel_pontis_close.
      return client.release();
    }
  } catch (const std::exception& failure) {
    copy_error(failure.what(), error, error_size);
  } catch (...) {
    copy_error("Pontis connection failed", error, error_size);
  }
  return nullptr;
}

// Walks the surface list, so the caller must hold the client's mutex.
std::size_t count_in(const zandel_pontis_client& client, SurfaceState state) {
  return static_cast<std::size_t>(std::count_if(client.surfaces.begin(), client.surfaces.end(),
                                                [&](const auto& surface) { return surface->state == state; }));
}

// Keeps one surface of the limit out of flight so that the producer has one to draw into: a frame
// limit of 3 allows 2 in flight. Limits of 0 and 1 both give 1, since otherwise no latest-only
// frame could be sent.
std::size_t in_flight_limit(const zandel_pontis_client& client) {
  return std::max<std::size_t>(client.frame_limit > 1 ? client.frame_limit - 1 : 1, 1);
}

bool owned_by(const zandel_pontis_client* client, const zandel_pontis_surface* surface) {
  return client && surface && surface->client == client;
}

// Client's mutex held. Gives back every surface that is neither acquired nor
// in flight; true when every release packet went out.
bool release_idle(zandel_pontis_client& client) {
  bool all_sent = true;
  std::erase_if(client.surfaces, [&](const std::unique_ptr<zandel_pontis_surface>& surface) {
    if (surface->state == SurfaceState::acquired || surface->state == SurfaceState::in_flight) return false;
    Packet release = blank_packet(PacketType::release);
    release.allocation_id = surface->allocation_id;
    // The send stands before `&&`, so a release packet is still tried for the remaining surfaces
    // after one has failed. The surface is erased whether or not its packet went out.
    all_sent = client.channel->send(release, 0) && all_sent;
    return true;
  });
  return all_sent;
}

// Fills the kept packet and sends it with the surface's descriptor; the caller holds the client's
// mutex. State and frame ID change only after a successful send, so a failed submit leaves the
// surface acquired.
bool send_frame(zandel_pontis_client& client, zandel_pontis_surface& surface, std::uint64_t frame_id,
                std::string_view text, bool latest) {
  if (text.size() >= kTextSize) return false;
  Packet& frame = *client.frame;
  frame.width = surface.width;
  frame.height = surface.height;
  frame.stride = surface.stride;
  frame.flags = latest ? 1 : 0;
  frame.frame_id = frame_id;
  frame.allocation_id = surface.allocation_id;
  // Wipes the tail of the previous text, which would otherwise travel behind the new one. After a
  // 10-byte text, a 4-byte text clears the 6 bytes from offset 4.
  if (client.text_length > text.size())
    std::memset(frame.text + text.size(), 0, client.text_length - text.size());
  set_text(frame, text);
  client.text_length = text.size();
  if (!client.channel->send(frame, static_cast<std::uint64_t>(surface.fd))) return false;
  surface.frame_id = frame_id;
  surface.state = SurfaceState::in_flight;
  return true;
}

// Client's mutex held; runs after every returned frame.
void send_queued(zandel_pontis_client& client) {
  // At the limit nothing is sent; the queued frame waits for a further return.
  if (client.surfaces.empty() || count_in(client, SurfaceState::in_flight) >= in_flight_limit(client)) return;
  for (auto& surface : client.surfaces) {
    // At most one surface is queued, because submit_latest turns an older one idle first. That is
    // why the loop returns after the first match.
    if (surface->state != SurfaceState::queued) continue;
    if (!send_frame(client, *surface, surface->frame_id, surface->metadata, true))
      client.error = "Pontis frame channel closed";
    surface->metadata.clear();
    return;
  }
}

// Tests what needs no lock. The surface's state is left to the callers, who must read it under the
// mutex. The length limit equals the one in send_frame, so a text accepted here is not refused
// there, even when the frame is sent much later.
bool submit_checks(zandel_pontis_client* client, zandel_pontis_surface* surface, std::uint64_t frame_id,
                   const char* metadata) {
  return client && surface && frame_id >= 1 && frame_id <= kMaxId && owned_by(client, surface) && metadata &&
         !client->closed.load(std::memory_order_acquire) && std::strlen(metadata) < kTextSize;
}

}  // namespace

extern "C" {

zandel_pontis_client* zandel_pontis_connect(const char* endpoint, char* error, size_t error_size) {
  return connect_impl(endpoint, nullptr, nullptr, error, error_size);
}

zandel_pontis_client* zandel_pontis_connect_with_device(const char* endpoint, void* device, char* error,
                                                        size_t error_size) {
  return connect_impl(endpoint, device, nullptr, error, error_size);
}

zandel_pontis_client* zandel_pontis_connect_with_options(const char* endpoint,
                                                         const zandel_pontis_connect_options* options, char* error,
                                                         size_t error_size) {
  // Also guarantees that connect_impl gets non-null options here. A timeout of 0 would count as
  // expired at the first test.
  if (!options || options->timeout_ms == 0) {
    copy_error("Connection requires a positive timeout", error, error_size);
    return nullptr;
  }
  return connect_impl(endpoint, options->device, options, error, error_size);
}

// Does not wait for the receiver: null without an error means try again after polling. For a first
// 1920x1080 surface, one call sends the request and returns null, a poll takes in the grant, and
// the next call creates the memory with a stride of 7680 and returns it. Once its frame has come
// back, a further call finds it idle and reuses it.
zandel_pontis_surface* zandel_pontis_acquire(zandel_pontis_client* client, uint32_t width, uint32_t height) {
  if (!client || client->closed.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(client->mutex);
  try {
    if (width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension) {
      client->error = "Pontis dimensions outside supported range";
      return nullptr;
    }
    zandel_pontis_surface* granted = nullptr;
    zandel_pontis_surface* queued = nullptr;
    bool requested = false;
    for (auto& surface : client->surfaces) {
      if (surface->width != width || surface->height != height) continue;
      // An idle surface of the right size already has its memory, so it wins over the other
      // candidates, which are only remembered during the walk.
      if (surface->state == SurfaceState::idle) {
        surface->state = SurfaceState::acquired;
        return surface.get();
      }
      if (surface->state == SurfaceState::granted && !granted) granted = surface.get();
      if (surface->state == SurfaceState::queued) queued = surface.get();
      if (surface->state == SurfaceState::requested) requested = true;
    }
    // Memory is created only now, after the receiver has granted the bytes. The grant handler
    // itself just changes the state.
    if (granted) {
      const SimDevice* device = client->device;
      const int fd = device ? create_sim_texture(device->adapter, width, height, device->keyed)
                            : create_surface(granted->bytes);
      void* mapping = fd >= 0 ? map_surface(fd, granted->bytes) : nullptr;
      if (!mapping) {
        release_resource(fd > 0 ? static_cast<std::uint64_t>(fd) : 0);
        client->error = device ? "D3D11 shared texture allocation failed" : "Memory-file surface allocation failed";
        return nullptr;
      }
      granted->fd = fd;
      granted->mapping = mapping;
      // A simulated texture begins with its header, so the pixels start behind it; a plain
      // surface's pixels start at the mapping itself.
      granted->pixels = static_cast<unsigned char*>(mapping) + (device ? sim_pixel_offset() : 0);
      if (device && device->keyed) granted->keyed_mutex = &static_cast<SimTextureHeader*>(mapping)->mutex;
      granted->stride = width * 4;
      granted->state = SurfaceState::acquired;
      return granted;
    }
    // Takes back a frame that has not been sent yet. It is dropped in favour of the newer picture
    // the caller is about to draw.
    if (queued) {
      queued->metadata.clear();
      queued->state = SurfaceState::acquired;
      return queued;
    }
    // A request of this size is still unanswered; asking again would claim the budget twice.
    if (requested) return nullptr;
    // Surfaces of this size that could be given back have led to a return above, so this drops
    // those of other sizes. It must precede the sums below, which would otherwise still count
    // them.
    release_idle(*client);
    std::uint64_t held = 0;
    for (const auto& surface : client->surfaces) held += surface->bytes;
    const std::uint64_t size = client->device ? sim_texture_size(width, height) : surface_size(width, height);
    // A size over the whole budget can't ever fit, so it is an error. A size that merely doesn't
    // fit now returns a plain null and may succeed later: with a budget of 20,000,000 and surfaces
    // of 8,294,400 bytes, a second fits (16,588,800) but a third (24,883,200) has to wait.
    if (size > client->byte_budget) {
      client->error = "Pontis texture exceeds view byte budget";
      return nullptr;
    }
    if (client->surfaces.size() >= client->frame_limit || held + size > client->byte_budget) return nullptr;
    auto surface = std::make_unique<zandel_pontis_surface>();
    surface->width = width;
    surface->height = height;
    surface->bytes = size;
    surface->allocation_id = client->next_allocation_id++;
    surface->client = client;
    Packet allocate = blank_packet(PacketType::allocate);
    allocate.allocation_id = surface->allocation_id;
    allocate.bytes = size;
    // The surface joins the list only once its request is out. Otherwise it is freed here, and no
    // entry is left waiting for a grant that can't come.
    if (client->channel->send(allocate, 0))
      client->surfaces.push_back(std::move(surface));
    else
      client->error = "Pontis allocation channel closed";
  } catch (const std::bad_alloc&) {
    client->error = "Pontis client is out of memory";
  }
  return nullptr;
}

void* zandel_pontis_surface_native(zandel_pontis_surface* surface) { return surface ? surface->pixels : nullptr; }

void* zandel_pontis_surface_shared_handle(zandel_pontis_surface* surface) {
  return surface && surface->fd >= 0 ? reinterpret_cast<void*>(static_cast<std::intptr_t>(surface->fd)) : nullptr;
}

void* zandel_pontis_surface_keyed_mutex(zandel_pontis_surface* surface) {
  return surface ? surface->keyed_mutex : nullptr;
}

void* zandel_pontis_device(zandel_pontis_client* client) {
  return client && client->device ? const_cast<SimDevice*>(client->device) : nullptr;
}

// Compares the adapter by its characters, unlike find_device, and treats any non-zero `keyed` as
// true.
void* zandel_pontis_simulated_device(const char* adapter, int keyed) {
  if (!adapter) return nullptr;
  for (const SimDevice& known : kSimDevices)
    if (known.adapter == adapter && known.keyed == (keyed != 0)) return const_cast<SimDevice*>(&known);
  return nullptr;
}

// Copies the picture row by row into an acquired surface. The client's mutex stays held during the
// wait for the keyed mutex and the copy, so other calls that need it wait too.
int zandel_pontis_write_bgra_with_timeout(zandel_pontis_surface* surface, const void* pixels, size_t stride,
                                          uint32_t timeout_ms) {
  if (timeout_ms == 0) return 0;
  // The source stride may be larger than a row but not smaller, or rows would overlap.
  if (!surface || !pixels || stride > 0xFFFFFFFFu || stride < std::size_t{surface->width} * 4) return 0;
  std::lock_guard lock(surface->client->mutex);
  if (surface->state != SurfaceState::acquired || surface->client->closed.load(std::memory_order_acquire)) return 0;
  // A keyed texture is written only while its keyed mutex (key 0) is held,
  // so a receiver inspecting it never sees a half-written frame.
  std::optional<KeyedMutex> keyed;
  if (surface->keyed_mutex) {
    keyed.emplace(surface->keyed_mutex);
    if (keyed->acquire(0, timeout_ms) != KeyedResult::acquired) {
      surface->client->error = "Producer write keyed mutex acquisition failed or timed out";
      return 0;
    }
  }
  const auto* source = static_cast<const unsigned char*>(pixels);
  auto* target = static_cast<unsigned char*>(surface->pixels);
  const std::size_t row = std::size_t{surface->width} * 4;
  // Only the visible bytes of a row are copied. For width 640 and a source stride of 2816, each
  // row copies 2560 bytes and skips 256 bytes of padding.
  for (std::uint32_t r = 0; r < surface->height; ++r)
    std::memcpy(target + r * std::size_t{surface->stride}, source + r * stride, row);
  // Released with the same key 0 that the next write acquires with.
  if (keyed && !keyed->release(0)) {
    surface->client->error = "Producer write keyed mutex release failed";
    return 0;
  }
  return 1;
}

int zandel_pontis_write_bgra(zandel_pontis_surface* surface, const void* pixels, size_t stride) {
  return zandel_pontis_write_bgra_with_timeout(surface, pixels, stride, 0xFFFFFFFFu);
}

// Sends at once, without regard to in_flight_limit; only submit_latest holds frames back.
int zandel_pontis_submit(zandel_pontis_client* client, zandel_pontis_surface* surface, uint64_t frame_id,
                         const char* metadata) {
  if (!submit_checks(client, surface, frame_id, metadata)) return 0;
  std::lock_guard lock(client->mutex);
  if (surface->state != SurfaceState::acquired) return 0;
  // Returned packets name their frame by ID alone, so two live frames with one ID could not be
  // told apart.
  for (const auto& other : client->surfaces)
    if ((other->state == SurfaceState::in_flight || other->state == SurfaceState::queued) && other->frame_id == frame_id)
      return 0;
  return send_frame(*client, *surface, frame_id, metadata, false) ? 1 : 0;
}

// Sends the frame or, at the limit, keeps it as the single queued one. With a frame limit of 3,
// frames 1 and 2 go out, 3 is queued, 4 replaces 3, and 4 is sent when 1 comes back. A result of 1
// therefore means accepted, not sent.
int zandel_pontis_submit_latest(zandel_pontis_client* client, zandel_pontis_surface* surface, uint64_t frame_id,
                                const char* metadata) {
  if (!submit_checks(client, surface, frame_id, metadata)) return 0;
  std::lock_guard lock(client->mutex);
  if (surface->state != SurfaceState::acquired) return 0;
  // A queued frame with the same ID doesn't matter here, since it is dropped just below.
  for (const auto& other : client->surfaces)
    if (other->state == SurfaceState::in_flight && other->frame_id == frame_id) return 0;
  for (auto& other : client->surfaces)
    if (other->state == SurfaceState::queued) {
      other->metadata.clear();
      other->state = SurfaceState::idle;
    }
  if (count_in(*client, SurfaceState::in_flight) >= in_flight_limit(*client)) {
    try {
      // The copy comes before any change to the surface, so running out of memory leaves it
      // acquired and usable.
      surface->metadata = metadata;
    } catch (const std::bad_alloc&) {
      return 0;
    }
    surface->frame_id = frame_id;
    surface->state = SurfaceState::queued;
    return 1;
  }
  return send_frame(*client, *surface, frame_id, metadata, true) ? 1 : 0;
}

// Makes the surface idle without telling the receiver. It keeps counting against the budget until
// it is reused or released by trim or a later acquire.
void zandel_pontis_discard(zandel_pontis_client* client, zandel_pontis_surface* surface) {
  if (!owned_by(client, surface)) return;
  std::lock_guard lock(client->mutex);
  if (surface->state == SurfaceState::acquired) surface->state = SurfaceState::idle;
}

int zandel_pontis_trim(zandel_pontis_client* client) {
  if (!client || client->closed.load(std::memory_order_acquire)) return 0;
  std::lock_guard lock(client->mutex);
  if (release_idle(*client)) return 1;
  client->error = "Pontis allocation channel closed";
  return 0;
}

// Handles at most one packet. Grants and returns are dealt with here and give 0, control text
// gives 1, and failure or the end gives -1. `received` separates a handled packet from a timeout,
// as both give 0.
int zandel_pontis_poll_activity(zandel_pontis_client* client, uint32_t timeout_ms, zandel_pontis_activity* activity,
                                uint8_t* received) {
  if (received) *received = 0;
  if (!client || !activity) return -1;
  activity->kind = 0;
  activity->text[0] = '\0';
  auto fail = [&]() {
    activity->kind = -1;
    return -1;
  };
  {
    std::lock_guard lock(client->mutex);
    // The error is not cleared after being reported, so from the first failure on every poll fails
    // before it reads the channel.
    if (!client->error.empty()) {
      const std::size_t length = std::min(client->error.size(), sizeof activity->text - 1);
      std::memcpy(activity->text, client->error.data(), length);
      activity->text[length] = '\0';
      return fail();
    }
  }
  Received packet(Received::unfilled);
  // Runs without the mutex, so other threads can acquire and submit meanwhile. The wait is cut to
  // 100 ms; a caller wanting longer calls again.
  const int got = client->channel->receive(packet, std::min<std::uint32_t>(timeout_ms, 100));
  release_resource(packet.resource);
  // An interrupt sets `closed` before it stops the channel, so a receive ended by it is reported
  // as a failure even when it yielded a packet.
  if (got < 0 || client->closed.load(std::memory_order_acquire)) return fail();
  if (got == 0) return 0;
  if (received) *received = 1;
  if (!magic_ok(packet.packet) || packet.packet.version != kVersion) return fail();
  switch (static_cast<PacketType>(packet.packet.type)) {
    case PacketType::returned: {
      std::lock_guard lock(client->mutex);
      for (auto& surface : client->surfaces)
        if (surface->state == SurfaceState::in_flight && surface->frame_id == packet.packet.frame_id) {
          surface->state = SurfaceState::idle;
          break;
        }
      // The return may have freed a place in flight, so the queued frame can go out now.
      send_queued(*client);
      return 0;
    }
    case PacketType::control: {
      // The text's end must be certain before packet_text measures it for the copy.
      if (!text_terminated(packet.packet)) return fail();
      const std::string_view text = packet_text(packet.packet);
      std::memcpy(activity->text, text.data(), text.size());
      activity->text[text.size()] = '\0';
      activity->kind = 1;
      return 1;
    }
    case PacketType::close:
      client->closed.store(true, std::memory_order_release);
      return fail();
    case PacketType::grant: {
      std::lock_guard lock(client->mutex);
      for (auto& surface : client->surfaces)
        if (surface->state == SurfaceState::requested && surface->allocation_id == packet.packet.allocation_id) {
          surface->state = SurfaceState::granted;
          break;
        }
      return 0;
    }
    default:
      return fail();
  }
}

int zandel_pontis_poll(zandel_pontis_client* client, uint32_t timeout_ms, zandel_pontis_activity* activity) {
  uint8_t received = 0;
  return zandel_pontis_poll_activity(client, timeout_ms, activity, &received);
}

int zandel_pontis_send(zandel_pontis_client* client, const char* text) {
  if (!client || client->closed.load(std::memory_order_acquire) || !text) return 0;
  Packet control = blank_packet(PacketType::control);
  if (!set_text(control, text)) return 0;
  return client->channel->send(control, 0) ? 1 : 0;
}

void zandel_pontis_interrupt(zandel_pontis_client* client) {
  if (!client) return;
  // Set before the channel is interrupted, so a poll that wakes up finds it true.
  client->closed.store(true, std::memory_order_release);
  client->channel->interrupt();
}

// Sends a farewell, whose failure is ignored, then frees the client with its surfaces and
// mappings. No other thread may still be inside a call on this client; end such calls with
// interrupt first.
void zandel_pontis_close(zandel_pontis_client* client) {
  if (!client) return;
  client->channel->send(blank_packet(PacketType::close), 0);
  client->closed.store(true, std::memory_order_release);
  client->channel->interrupt();
  delete client;
}

}  // extern "C"
