// A producer process over the flat client library for the add-on's Node
// tests, every step ordered by the test: one command per line on standard
// input, one answer per line on standard output ("ok", or "error: " and the
// client's text). It reads its socket only while acquiring, so whatever the
// receiver sends meanwhile stays unread.
//   connect TX     connect to the receiver's endpoint
//   acquire N      hold N more 64 x 32 surfaces (allocating and waiting for grants)
//   submit ID      submit the oldest held surface as frame ID
//   close          zandel_pontis_close
//   mark PATH      create the file PATH (a sign the steps before it are done)
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "pontis-client/pontis_client.h"

namespace {

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 32;

zandel_pontis_client* client = nullptr;
std::deque<zandel_pontis_surface*> held;

std::string acquire(long count) {
  const std::vector<unsigned char> pixels(std::size_t{kWidth} * kHeight * 4, 0x5a);
  zandel_pontis_activity activity;
  for (long got = 0; got < count;) {
    zandel_pontis_surface* surface = zandel_pontis_acquire(client, kWidth, kHeight);
    if (!surface) {
      if (zandel_pontis_poll(client, 100, &activity) < 0) return std::string("error: ") + activity.text;
      continue;
    }
    if (!zandel_pontis_write_bgra(surface, pixels.data(), kWidth * 4)) return "error: write";
    held.push_back(surface);
    ++got;
  }
  return "ok";
}

std::string run(const std::string& op, const std::string& argument) {
  if (op == "connect") {
    char error[256] = {};
    client = zandel_pontis_connect(argument.c_str(), error, sizeof error);
    return client ? "ok" : std::string("error: ") + error;
  }
  if (!client) return "error: not connected";
  if (op == "acquire") return acquire(std::stol(argument));
  if (op == "submit") {
    if (held.empty()) return "error: no surface held";
    const int submitted = zandel_pontis_submit(client, held.front(), std::stoull(argument), "");
    held.pop_front();
    return submitted ? "ok" : "error: submit";
  }
  if (op == "close") {
    zandel_pontis_close(client);
    client = nullptr;
    held.clear();
    return "ok";
  }
  return "error: unknown command " + op;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string op = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    std::string answer;
    if (op == "mark") {
      std::FILE* file = std::fopen(argument.c_str(), "w");
      answer = file && std::fclose(file) == 0 ? "ok" : "error: mark";
    } else {
      answer = run(op, argument);
    }
    std::cout << answer << std::endl;
  }
  if (client) zandel_pontis_close(client);
  return 0;
}
