// The exact bytes of answer heads: the fields, their order and how the
// connection is kept or closed, which browsers and the front end rely on;
// and answers that reach a page late, whichever thread gave them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_fixture.hpp"
#include "core/clock.hpp"
#include "core/json/write.hpp"
#include "shell/event_loop.hpp"

namespace velmora::test {
namespace {

using AnswersTest = BridgeTest;

struct Answer {
  std::string head;  // up to and with the blank line
  std::string body;
};

// Cuts what one connection received into its answers by their Content-Length.
std::vector<Answer> split_answers(std::string bytes) {
  std::vector<Answer> answers;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) {
      ADD_FAILURE() << "an unfinished head: " << bytes;
      break;
    }
    Answer answer{bytes.substr(0, end + 4), {}};
    const std::size_t at = answer.head.find("Content-Length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(answer.head.substr(at + 16));
    answer.body = bytes.substr(end + 4, length);
    bytes.erase(0, end + 4 + length);
    answers.push_back(std::move(answer));
  }
  return answers;
}

constexpr std::string_view kCommonFields =
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: frame-ancestors 'none'\r\nX-Frame-Options: DENY\r\n";

TEST_F(AnswersTest, HeadsCarryTheirFieldsInOrderOnOneConnection) {
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, "CmdOrCtrl+K"); });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string token(kTestToken);
  RawConnection connection(port_);
  // A page load that shows the token in its address (and so gets the
  // cookie), an HTTP/1.0 call that asks to keep the connection, then a
  // refused request, which closes it: all written at once.
  connection.send("GET /note?window=main&token=" + token + " HTTP/1.1\r\n" + host + "\r\n" +
                  "POST /__velmora/invoke/get_shortcut?window=main HTTP/1.0\r\n" + host + "Velmora-Token: " + token +
                  "\r\nConnection: keep-alive\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}" +
                  "GET /?token=wrong HTTP/1.1\r\n" + host + "\r\n");
  const std::vector<Answer> answers = split_answers(connection.read_until_closed());
  ASSERT_EQ(answers.size(), 3U);

  EXPECT_EQ(answers[0].head, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nReferrer-Policy: no-referrer\r\n" +
                                 std::string(kCommonFields) + "Set-Cookie: " + cookie() +
                                 "; Path=/; HttpOnly; SameSite=Strict\r\nContent-Length: " +
                                 std::to_string(answers[0].body.size()) + "\r\n\r\n");
  EXPECT_NE(answers[0].body.find("the note page"), std::string::npos);

  EXPECT_EQ(answers[1].head, "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nConnection: keep-alive\r\n" +
                                 std::string(kCommonFields) + "Content-Length: 13\r\n\r\n");
  EXPECT_EQ(answers[1].body, "\"CmdOrCtrl+K\"");

  EXPECT_EQ(answers[2].head, "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n" +
                                 std::string(kCommonFields) + "Content-Length: " + std::to_string(answers[2].body.size()) +
                                 "\r\n\r\n");
  EXPECT_TRUE(answers[2].body.ends_with("\n"));
}

// The cookie goes with the answer to the page load that showed the token,
// not with a refusal that follows it on the same connection.
TEST_F(AnswersTest, ARefusalAfterAPageLoadCarriesNoCookie) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  RawConnection connection(port_);
  connection.send("GET /note?window=main&token=" + std::string(kTestToken) + " HTTP/1.1\r\n" + host + "\r\n" +
                  "GET /?token=wrong HTTP/1.1\r\n" + host + "\r\n");
  const std::vector<Answer> answers = split_answers(connection.read_until_closed());
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_NE(answers[0].head.find("Set-Cookie: "), std::string::npos);
  EXPECT_TRUE(answers[1].head.starts_with("HTTP/1.1 403 Forbidden\r\n"));
  EXPECT_EQ(answers[1].head.find("Set-Cookie"), std::string::npos) << answers[1].head;
}

// A page that sends its calls at once and reads the answers late. Short
// answers are written by the thread that gives them, here the connection's
// own or a thread of the answer's own; once the socket is full, the rest of
// an answer is written on as the page reads, every answer whole and in its
// order.
TEST_F(AnswersTest, AnswersToALateReaderArriveWholeAndInOrder) {
  constexpr int kCalls = 400;
  const auto text_of = [](int n) { return std::string(15'000, static_cast<char>('a' + n % 26)); };
  std::mutex mutex;
  std::vector<std::thread> answerers;
  host_.answer_with([&](shell::IncomingCall& call) {
    const int n = std::stoi(call.command.substr(1));
    if (n % 2 == 0) return resolve_call(call, text_of(n));
    std::lock_guard lock(mutex);
    answerers.emplace_back(
        [answer = std::move(call.answer), text = text_of(n)]() mutable { answer(true, core::Json(text)); });
  });
  std::string requests;
  for (int n = 0; n < kCalls; ++n) {
    requests += "POST /__velmora/invoke/c" + std::to_string(n) + "?window=main HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(port_) + "\r\nVelmora-Token: " + std::string(kTestToken) +
                (n + 1 == kCalls ? "\r\nConnection: close" : "") +
                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  }
  // A small receive buffer; still, the bridge's socket may hold some MiB
  // before it is full, which the answers here pass.
  RawConnection connection(port_, 4096);
  connection.send(requests);
  // Answers pile up until the socket is full before this reads any.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<Answer> answers = split_answers(connection.read_until_closed());
  {
    std::lock_guard lock(mutex);
    for (std::thread& answerer : answerers) answerer.join();
  }
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  for (int n = 0; n < kCalls; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(answers[n].head.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(answers[n].body, "\"" + text_of(n) + "\"");
  }
}

// Calls from many connections at once, routed as the application routes
// them: run as loop work on whichever io thread finds the loop's role free,
// which then also runs the calls of other connections queued meanwhile and
// writes their answers once it is done (or hands them to their own io
// thread). Every connection gets exactly its own answers, in the order it
// asked, with the default io threads, one io thread, and more io threads
// than the default, whatever the processors of the machine.
TEST_F(AnswersTest, CallsRunForOtherConnectionsAnswerTheirOwnCallers) {
  // Stopped however the test ends.
  struct RunningLoop {
    shell::EventLoop loop{core::system_clock()};
    std::thread thread{[this] { loop.run(); }};
    ~RunningLoop() {
      loop.stop();
      thread.join();
    }
  } running;
  shell::EventLoop& loop = running.loop;
  host_.answer_with([&](shell::IncomingCall& call) {
    loop.run_here_or_post([payload = std::get<core::Json>(call.payload), answer = std::move(call.answer)]() mutable {
      answer(true, payload);
    });
  });
  constexpr int connections = 16;
  constexpr int calls = 40;
  const auto body_of = [](int connection, int call) {
    return core::write_json(core::Json{{"c", connection}, {"i", call}});
  };
  for (const std::size_t io_threads : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(io_threads);
    bridge_.stop();
    shell::BridgeOptions with_threads = options();
    with_threads.io_threads = io_threads;
    start_bridge(std::move(with_threads));
    const std::string head_start = "POST /__velmora/invoke/echo?window=main HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(port_) + "\r\nVelmora-Token: " + std::string(kTestToken) +
                                   "\r\nContent-Type: application/json\r\n";
    std::vector<std::vector<Answer>> received(connections);
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
      clients.emplace_back([&, c] {
        RawConnection connection(port_);
        std::string requests;
        for (int i = 0; i < calls; ++i) {
          const std::string body = body_of(c, i);
          requests += head_start + (i + 1 == calls ? "Connection: close\r\n" : "") +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        }
        connection.send(requests);
        received[static_cast<std::size_t>(c)] = split_answers(connection.read_until_closed());
      });
    }
    for (auto& client : clients) client.join();
    for (int c = 0; c < connections; ++c) {
      const auto& answers = received[static_cast<std::size_t>(c)];
      ASSERT_EQ(answers.size(), static_cast<std::size_t>(calls)) << c;
      for (int i = 0; i < calls; ++i) {
        ASSERT_EQ(answers[static_cast<std::size_t>(i)].body, body_of(c, i)) << c << " " << i;
      }
    }
  }
}

// An io thread held up (here by a call whose dispatch does not return until
// the test lets it: as a thread off the processor, or a slow command) holds
// up only the connection it serves: the other io thread serves every other
// connection meanwhile. With a readiness loop per thread, the connections
// dealt to the held thread waited for it.
TEST_F(AnswersTest, AHeldIoThreadLeavesTheOtherConnectionsServed) {
  bridge_.stop();
  shell::BridgeOptions two_threads = options();
  two_threads.io_threads = 2;
  start_bridge(std::move(two_threads));
  std::promise<void> held_entered, release;
  std::shared_future<void> released = release.get_future().share();
  host_.answer_with([&, released](shell::IncomingCall& call) {
    if (call.command == "held") {
      held_entered.set_value();
      released.wait();
    }
    resolve_call(call, call.command);
  });
  auto held = std::async(std::launch::async, [&] { return invoke("held", "main", "{}"); });
  held_entered.get_future().wait();
  // Each on a connection of its own, dealt to either thread with the loops apart.
  constexpr int others = 4;
  std::vector<std::future<HttpReply>> replies;
  for (int i = 0; i < others; ++i) {
    replies.push_back(std::async(std::launch::async, [&, i] { return invoke("other" + std::to_string(i), "main", "{}"); }));
  }
  // Long enough for any machine; a connection left behind waits for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<bool> answered;
  for (auto& reply : replies) answered.push_back(reply.wait_until(deadline) == std::future_status::ready);
  release.set_value();
  for (int i = 0; i < others; ++i) {
    EXPECT_TRUE(answered[static_cast<std::size_t>(i)]) << "connection " << i << " waited for the held io thread";
    const HttpReply reply = replies[static_cast<std::size_t>(i)].get();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "\"other" + std::to_string(i) + "\"");
  }
  EXPECT_EQ(held.get().body, R"("held")");
}

}  // namespace
}  // namespace velmora::test
