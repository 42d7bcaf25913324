// The keyed mutex across two processes sharing one memory file: keys order
// the hand-over, a wrong key times out, and only a held mutex can be released.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "wire/keyed_mutex.hpp"

namespace zandel_pontis {
namespace {

struct SharedWord {
  SharedWord() {
    void* memory = ::mmap(nullptr, sizeof(std::atomic<std::uint32_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(memory, MAP_FAILED);
    word = new (memory) std::atomic<std::uint32_t>(0);
  }
  ~SharedWord() { ::munmap(word, sizeof(*word)); }
  std::atomic<std::uint32_t>* word;
};

TEST(KeyedMutex, FreshMutexIsReleasedWithKeyZeroOnly) {
  SharedWord shared;
  KeyedMutex mutex(shared.word);
  EXPECT_EQ(mutex.acquire(1, 0), KeyedResult::timeout);
  EXPECT_EQ(mutex.acquire(0, 0), KeyedResult::acquired);
  EXPECT_TRUE(mutex.held());
  EXPECT_EQ(mutex.acquire(0, 10), KeyedResult::timeout);  // held: nobody gets it, whatever the key
  EXPECT_TRUE(mutex.release(7));
  EXPECT_FALSE(mutex.release(7));  // not held any more
  EXPECT_EQ(mutex.acquire(0, 0), KeyedResult::timeout);
  EXPECT_EQ(mutex.acquire(7, 0), KeyedResult::acquired);
}

TEST(KeyedMutex, KeysOutOfRangeAreRefused) {
  SharedWord shared;
  KeyedMutex mutex(shared.word);
  EXPECT_EQ(mutex.acquire(std::uint64_t{KeyedMutex::kMaxKey} + 1, 0), KeyedResult::invalid);
  ASSERT_EQ(mutex.acquire(0, 0), KeyedResult::acquired);
  EXPECT_FALSE(mutex.release(std::uint64_t{1} << 40));
  EXPECT_TRUE(mutex.held());
}

// A second process waits for key 1 and answers with key 2: the waiter in
// each process is woken by the other's release, not by polling.
TEST(KeyedMutex, HandsOverBetweenProcessesInKeyOrder) {
  SharedWord shared;
  KeyedMutex mutex(shared.word);
  ASSERT_EQ(mutex.acquire(0, 0), KeyedResult::acquired);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KeyedMutex in_child(shared.word);
    const bool ok = in_child.acquire(1, 60'000) == KeyedResult::acquired && in_child.release(2);
    ::_exit(ok ? 0 : 1);
  }
  EXPECT_TRUE(mutex.release(1));
  EXPECT_EQ(mutex.acquire(2, 60'000), KeyedResult::acquired);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zandel_pontis
