// The wire layer: endpoint and connection-id parsing, the hello check, the
// producer's refusal wording and the Linux channel's stamping and checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "open_copies.hpp"
#include "wire/channel.hpp"
#include "wire/packet.hpp"
#include "wire/sim_texture.hpp"
#include "wire/surface.hpp"

namespace zandel_pontis {
namespace {

const std::string kCredential(64, 'a');

std::string parse_error(const std::string& text) {
  try {
    parse_endpoint(text);
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "";
}

TEST(PontisEndpoint, ParsesTheFourFieldsAndKeepsBarsInTheName) {
  const Endpoint endpoint = parse_endpoint("1|42|" + kCredential + "|name|with|bars");
  EXPECT_EQ(endpoint.pid, 42u);
  EXPECT_EQ(endpoint.credential, kCredential);
  EXPECT_EQ(endpoint.name, "name|with|bars");
  EXPECT_EQ(endpoint_text(endpoint), "1|42|" + kCredential + "|name|with|bars");
  EXPECT_EQ(parse_endpoint("1|4294967295|" + kCredential + "|" + std::string(200, 'n')).name.size(), 200u);
}

TEST(PontisEndpoint, RefusesMalformedTexts) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"2|42|" + kCredential + "|n", "Unsupported pontis endpoint"},
      {"1|42|" + kCredential, "Unsupported pontis endpoint"},
      {"", "Unsupported pontis endpoint"},
      {"1|0|" + kCredential + "|n", "Invalid pontis endpoint"},
      {"1|4294967296|" + kCredential + "|n", "Invalid pontis endpoint"},
      {"1|42x|" + kCredential + "|n", "Invalid pontis endpoint"},
      {"1|42|" + kCredential.substr(1) + "|n", "Invalid pontis endpoint"},
      {"1|42|" + kCredential + "a|n", "Invalid pontis endpoint"},
      {"1|42|" + kCredential + "|", "Invalid pontis endpoint"},
      {"1|42|" + kCredential + "|" + std::string(201, 'n'), "Invalid pontis endpoint"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(parse_error(text), error) << text;
  EXPECT_THROW(parse_endpoint("1||" + kCredential + "|n"), std::invalid_argument);  // the conversion's own error
}

TEST(PontisEndpoint, ConnectionIdsAreDecimalWithoutLeadingZerosBelowTwoToThe53) {
  const struct {
    const char* text;
    std::uint64_t id;
  } cases[] = {{"", 0}, {"0", 0}, {"01", 0}, {"1a", 0}, {"12345678901234567", 0}, {"9007199254740992", 0},
               {"9007199254740991", 9007199254740991ull}, {"1", 1}, {"42", 42}};
  for (const auto& [text, id] : cases) {
    char field[kCredentialSize] = {};
    std::strcpy(field, text);
    EXPECT_EQ(parse_connection(field), id) << text;
  }
  char unterminated[kCredentialSize];
  std::memset(unterminated, '1', sizeof unterminated);
  EXPECT_EQ(parse_connection(unterminated), 0u);
}

Packet hello(std::uint32_t flags, const std::string& credential = kCredential) {
  Packet packet = blank_packet(PacketType::hello);
  packet.flags = flags;
  std::memcpy(packet.credential, credential.data(), std::min(credential.size(), kCredentialSize));
  return packet;
}

TEST(PontisHello, ChecksInOrderMagicVersionCredentialThenFlags) {
  Packet wrong_magic = hello(6);
  wrong_magic.magic[0] = 'X';
  Packet wrong_type = hello(6);
  wrong_type.type = 2;
  Packet unterminated = hello(6);
  std::memset(unterminated.text, 'x', kTextSize);
  Packet version_two = hello(6, std::string(64, 'b'));  // the version is tested before the credential
  version_two.version = 2;
  Packet no_nul = hello(6);
  std::memset(no_nul.credential, 'a', kCredentialSize);
  const struct {
    Packet packet;
    std::string code;
  } cases[] = {
      {wrong_magic, "invalid-credential"},
      {wrong_type, "invalid-credential"},
      {unterminated, "invalid-credential"},
      {version_two, "protocol-mismatch: producer version 2, receiver version 1"},
      {hello(6, kCredential.substr(0, 63) + "b"), "invalid-credential"},
      {hello(6, kCredential.substr(0, 63)), "invalid-credential"},
      {no_nul, "invalid-credential"},
      {hello(4), "transferable-tx-required"},
      {hello(1), "transferable-tx-required"},
      {hello(2), "producer-local-handles-required"},
      {hello(6), ""},
      {hello(7), ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(hello_refusal(cases[i].packet, kCredential), cases[i].code) << "case " << i;
}

TEST(PontisHello, RefusalCodesBecomeTheProducersMessages) {
  const struct {
    const char* code;
    const char* message;
  } cases[] = {
      {"channel-busy", "channel-busy: the pontis channel already has a producer or a waiting successor"},
      {"channel-busy ", "Pontis receiver rejected handshake"},
      {"", "Pontis receiver rejected handshake"},
      {"transferable-tx-required", "Pontis receiver requires a transferable TX producer"},
      {"producer-local-handles-required", "Pontis receiver requires a producer that names only its own handles"},
      {"invalid-credential", "Pontis TX credential was rejected"},
      {"channel-closed", "Pontis channel is closed"},
      {"protocol-mismatch", "Pontis protocol-mismatch"},
      {"protocol-mismatch: producer version 2, receiver version 1",
       "Pontis protocol-mismatch: producer version 2, receiver version 1"},
  };
  for (const auto& [code, message] : cases) EXPECT_EQ(refusal_message(code), message) << code;
}

// A listener and a connected channel on a fresh endpoint of this process.
struct Link {
  Endpoint endpoint{process_id(), token(), transport_name(token())};
  std::unique_ptr<Listener> listener = listen(endpoint, 5000);
  std::unique_ptr<Channel> producer = connect_channel(endpoint, {});
  Candidate candidate;

  Link() {
    producer->send(hello(6), 0);
    EXPECT_EQ(listener->accept(candidate, 5000), 1);
  }
};

TEST(PontisChannel, BoundChannelsStampAndCheckTheConnectionId) {
  Link link;
  EXPECT_EQ(link.candidate.received.peer_pid, process_id());
  EXPECT_EQ(std::string(link.candidate.received.packet.credential), kCredential);  // unbound: sent untouched
  Channel& receiver = *link.candidate.channel;
  receiver.bind_connection(7);
  link.producer->bind_connection(7);
  Packet control = hello(0, "leaked");
  control.type = static_cast<std::uint32_t>(PacketType::control);
  ASSERT_TRUE(link.producer->send(control, 0));
  Received got;
  ASSERT_EQ(receiver.receive(got, 5000), 1);
  EXPECT_EQ(std::string(got.packet.credential), "7");  // every byte of the credential was overwritten

  // A packet stamped for connection 8 carries a surface: it is freed and the channel refuses from then on.
  link.producer->bind_connection(8);
  const int surface = create_surface(4096);
  ASSERT_GE(surface, 0);
  ASSERT_TRUE(link.producer->send(blank_packet(PacketType::frame), static_cast<std::uint64_t>(surface)));
  got.reset();
  EXPECT_EQ(receiver.receive(got, 5000), -1);
  EXPECT_EQ(got.resource, 0u);
  EXPECT_TRUE(receiver.foreign_connection.load());
  EXPECT_EQ(receiver.receive(got, 0), -1);
  EXPECT_FALSE(receiver.send(blank_packet(), 0));
  release_resource(static_cast<std::uint64_t>(surface));
}

// What is waiting is read in one call and in order. A bad message ends the
// batch: the packets before it come out as if read one by one, no surface
// from it on is kept, and the next read fails as a one-by-one read of the
// bad message would have.
TEST(PontisChannel, AWaitingBatchEndsAtABadMessage) {
  const struct {
    const char* bad;
    bool foreign;
  } cases[] = {{"a packet for another connection", true}, {"a message of another size", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    Link link;
    Channel& receiver = *link.candidate.channel;
    receiver.bind_connection(7);
    link.producer->bind_connection(7);
    const int surface = create_surface(4096);
    ASSERT_GE(surface, 0);
    const auto resource = static_cast<std::uint64_t>(surface);
    Received slots[4];
    Received* batch[4] = {&slots[0], &slots[1], &slots[2], &slots[3]};
    EXPECT_EQ(receiver.receive_waiting(batch), 0);  // nothing waiting

    Packet control = blank_packet(PacketType::control);
    ASSERT_TRUE(link.producer->send(control, 0));
    ASSERT_TRUE(link.producer->send(blank_packet(PacketType::frame), resource));
    if (c.foreign) {
      link.producer->bind_connection(8);
      ASSERT_TRUE(link.producer->send(blank_packet(PacketType::frame), resource));
      link.producer->bind_connection(7);
    } else {
      ASSERT_EQ(::send(link.producer->descriptor(), "short", 5, MSG_NOSIGNAL), 5);
    }
    ASSERT_TRUE(link.producer->send(blank_packet(PacketType::frame), resource));

    ASSERT_EQ(receiver.receive_waiting(batch), 2);
    EXPECT_EQ(slots[0].packet.type, static_cast<std::uint32_t>(PacketType::control));
    EXPECT_EQ(slots[0].resource, 0u);
    EXPECT_EQ(slots[1].packet.type, static_cast<std::uint32_t>(PacketType::frame));
    ASSERT_NE(slots[1].resource, 0u);
    EXPECT_FALSE(receiver.foreign_connection.load());  // not before the frame ahead of it is handled
    EXPECT_EQ(receiver.receive_waiting(batch), -1);
    EXPECT_EQ(receiver.foreign_connection.load(), c.foreign);
    EXPECT_EQ(receiver.receive(slots[2], 0), -1);
    EXPECT_EQ(open_copies(surface), 2);  // ours and the frame handed out: none of the rest kept
    release_resource(slots[1].resource);
    release_resource(resource);
  }
}

// A producer that closes with packets of ours unread leaves a reset error in
// front of its own last packets: they are still read, in order, one by one
// or in a batch, and only then does the channel end.
TEST(PontisChannel, APeerClosingWithOurPacketsUnreadIsReadToItsEnd) {
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "in a batch" : "one by one");
    Link link;
    Channel& receiver = *link.candidate.channel;
    ASSERT_TRUE(receiver.send(blank_packet(PacketType::returned), 0));  // never read
    ASSERT_TRUE(link.producer->send(blank_packet(PacketType::control), 0));
    ASSERT_TRUE(link.producer->send(blank_packet(PacketType::close), 0));
    link.producer.reset();
    EXPECT_TRUE(receiver.readable_now());
    Received slots[4];
    Received* waiting[4] = {&slots[0], &slots[1], &slots[2], &slots[3]};
    if (batch) {
      ASSERT_EQ(receiver.receive_waiting(waiting), 2);
    } else {
      ASSERT_EQ(receiver.receive(slots[0], 0), 1);
      ASSERT_EQ(receiver.receive(slots[1], 0), 1);
    }
    EXPECT_EQ(slots[0].packet.type, static_cast<std::uint32_t>(PacketType::control));
    EXPECT_EQ(slots[1].packet.type, static_cast<std::uint32_t>(PacketType::close));
    EXPECT_EQ(batch ? receiver.receive_waiting(waiting) : receiver.receive(slots[2], 0), -1);
  }
}

// A receiver's packet carries the time it reached the socket, however long
// it then waits there unread.
TEST(PontisChannel, APacketsArrivalIsWhenItReachedTheReceiver) {
  Link link;
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(link.producer->send(blank_packet(PacketType::control), 0));
  const auto sent = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Received got;
  ASSERT_EQ(link.candidate.channel->receive(got, 0), 1);
  const auto read = std::chrono::steady_clock::now();
  // The stamp is on the wall clock: converting it reads both clocks, a moment apart.
  const auto slack = std::chrono::milliseconds(20);
  EXPECT_GE(got.arrival, before - slack);
  EXPECT_LE(got.arrival, sent + slack);
  EXPECT_LT(got.arrival, read - std::chrono::milliseconds(50));
}

TEST(PontisChannel, SurfacesTravelAsSealedMemoryFiles) {
  Link link;
  const std::uint64_t size = surface_size(64, 32);
  const int surface = create_surface(size);
  ASSERT_GE(surface, 0);
  ASSERT_TRUE(link.producer->send(blank_packet(PacketType::frame), static_cast<std::uint64_t>(surface)));
  Received got;
  ASSERT_EQ(link.candidate.channel->receive(got, 5000), 1);
  ASSERT_NE(got.resource, 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Inspection fits;
  EXPECT_TRUE(resource_dimensions(got.resource, 64, 32, 256, false, deadline, fits)) << fits.error;
  EXPECT_EQ(fits.adapter_id, "memfd");
  EXPECT_FALSE(fits.keyed_mutex);
  EXPECT_EQ(resource_bytes(got.resource), size);
  Inspection too_small;
  EXPECT_FALSE(resource_dimensions(got.resource, 64, 64, 256, false, deadline, too_small));
  EXPECT_EQ(too_small.error, "Shared surface format, dimensions or sealing differ; adapter=memfd");
  release_resource(got.resource);
  release_resource(static_cast<std::uint64_t>(surface));
}

// A file found sealed is not checked again for its allocation, but any other
// file in the same allocation is: an unsealed one is refused.
TEST(PontisSurface, SealedSurfacesCheckEachNewFileOfAnAllocation) {
  const std::uint64_t size = surface_size(8, 8);
  const int sealed = create_surface(size);
  const int unsealed = ::memfd_create("unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(sealed, 0);
  ASSERT_GE(unsealed, 0);
  ASSERT_EQ(::ftruncate(unsealed, static_cast<off_t>(size)), 0);
  SealedSurfaces surfaces;
  const auto check = [&](std::uint64_t allocation, int fd, std::uint32_t height, std::string expected_error) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);  // each frame brings a descriptor of its own
    SurfaceFile file;
    ASSERT_TRUE(surface_file(static_cast<std::uint64_t>(copy), file));
    Inspection result;
    EXPECT_EQ(surfaces.check(allocation, static_cast<std::uint64_t>(copy), file, 8, height, 32, result),
              expected_error.empty());
    EXPECT_EQ(result.error, expected_error);
    ::close(copy);
  };
  const std::string not_sealed = "Shared surface is not a sealed memory file";
  check(1, sealed, 8, "");
  check(1, sealed, 8, "");
  check(1, sealed, 200, "Shared surface format, dimensions or sealing differ; adapter=memfd");
  check(1, unsealed, 8, not_sealed);
  check(2, unsealed, 8, not_sealed);
  check(1, sealed, 8, "");
  surfaces.forget(1);
  check(1, unsealed, 8, not_sealed);
  ::close(sealed);
  ::close(unsealed);
}

// What a surface is follows from the producer's hello, never from its bytes:
// pixels that happen to spell a texture header stay pixels on the memory-file
// path, and a plain memory file is no texture on the simulated path.
TEST(PontisSurface, TheProducersPathDecidesHowASurfaceIsRead) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const int texture = create_sim_texture("0:2", 8, 8, true);
  const int plain = create_surface(surface_size(8, 8));
  ASSERT_GE(texture, 0);
  ASSERT_GE(plain, 0);
  Inspection as_pixels;
  EXPECT_TRUE(resource_dimensions(static_cast<std::uint64_t>(texture), 8, 8, 32, false, deadline, as_pixels));
  EXPECT_EQ(as_pixels.adapter_id, "memfd");
  EXPECT_FALSE(as_pixels.keyed_mutex);
  Inspection as_texture;
  EXPECT_TRUE(resource_dimensions(static_cast<std::uint64_t>(texture), 8, 8, 32, true, deadline, as_texture))
      << as_texture.error;
  EXPECT_EQ(as_texture.adapter_id, "0:2");
  EXPECT_TRUE(as_texture.keyed_mutex);
  Inspection wrong_size;
  EXPECT_FALSE(resource_dimensions(static_cast<std::uint64_t>(texture), 8, 4, 32, true, deadline, wrong_size));
  EXPECT_EQ(wrong_size.error, "Shared D3D11 texture format, dimensions or sharing flags differ; adapter=0:2");
  Inspection not_texture;
  EXPECT_FALSE(resource_dimensions(static_cast<std::uint64_t>(plain), 8, 8, 32, true, deadline, not_texture));
  EXPECT_EQ(not_texture.error, "Cannot identify shared texture adapter");
  EXPECT_EQ(resource_adapter(static_cast<std::uint64_t>(plain)), "memfd");
  release_resource(static_cast<std::uint64_t>(texture));
  release_resource(static_cast<std::uint64_t>(plain));
}

TEST(PontisListener, ASilentConnectionDoesNotHoldUpTheListenersInterrupt) {
  Endpoint endpoint{process_id(), token(), transport_name(token())};
  auto listener = listen(endpoint, 0xFFFFFFFFu);  // a hello wait without end of its own
  auto silent = connect_channel(endpoint, {});
  Candidate candidate;
  auto accepting = std::async(std::launch::async, [&] { return listener->accept(candidate, 0xFFFFFFFFu); });
  EXPECT_EQ(accepting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  listener->interrupt();
  EXPECT_EQ(accepting.get(), -1);
}

TEST(PontisChannel, ConnectingRequiresTheEndpointsProcess) {
  Endpoint endpoint{process_id(), token(), transport_name(token())};
  auto listener = listen(endpoint, 5000);
  Endpoint impostor = endpoint;
  impostor.pid = process_id() + 1;
  try {
    connect_channel(impostor, {});
    FAIL() << "connected to a listener of another process id";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "Pontis receiver identity mismatch");
  }
  Endpoint nobody{process_id(), token(), transport_name(token())};
  EXPECT_THROW(connect_channel(nobody, {}), std::runtime_error);
}

}  // namespace
}  // namespace zandel_pontis
