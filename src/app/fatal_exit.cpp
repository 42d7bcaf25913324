/*
 * Ends the process with a one-line reason when an uncaught exception means that memory or threads
 * ran out. The handler rethrows the current exception to learn its type, and hands whatever it
 * does not recognise to the handler installed before it.
 */
#include "app/fatal_exit.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "app/held_startup_errors.hpp"
#include "app/startup.hpp"

namespace velmora::app {
namespace {

// No allocation: memory is what ran out.
void write_text(const char* text) { (void)!::write(user_error_fd(), text, std::strlen(text)); }

bool is_resource_exhaustion(const std::system_error& error) {
  const std::error_code code = error.code();
  const bool of_the_system = code.category() == std::generic_category() || code.category() == std::system_category();
  // The numbers mean EAGAIN and ENOMEM only in these two categories.
  return of_the_system && (code.value() == EAGAIN || code.value() == ENOMEM);
}

std::terminate_handler previous_handler = nullptr;

[[noreturn]] void end_on_uncaught_exception() noexcept {
  const char* why = nullptr;
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      why = "not enough memory";
    } catch (const std::system_error& error) {
      if (is_resource_exhaustion(error)) why = "not enough memory for another thread";
    } catch (...) {
    }
  }
  // Also reached when terminate was called with no exception in flight.
  if (!why) {
    if (previous_handler) previous_handler();
    std::abort();
  }
  write_text("velmora: the program cannot go on: ");
  write_text(why);
  write_text("\n");
  ::_exit(kFatalStartupExit);
}

}  // namespace

// To be called once: a second call would record this handler as its own predecessor.
void end_uncaught_exhaustion_with_its_reason() { previous_handler = std::set_terminate(end_on_uncaught_exception); }

}  // namespace velmora::app
