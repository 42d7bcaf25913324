#include "platform/process_stat.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace velmora::platform {
namespace {

// A decimal number at `text`; -1 when there is none. Moves `text` past it.
long long stat_number(const char*& text, const char* end) {
  while (text < end && *text == ' ') ++text;
  long long value = -1;
  for (; text < end && *text >= '0' && *text <= '9'; ++text) value = (value < 0 ? 0 : value * 10) + (*text - '0');
  return value;
}

}  // namespace

// "PID (NAME) STATE PPID PGRP SESSION ... STARTTIME (field 22) ...", NAME
// being any bytes, so the fields are read after its last ')'.
bool read_process_stat(pid_t pid, ProcessStat& out) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0) return false;
  const char* end = text + got;
  const char* name_end = end;
  for (const char* c = text; c < end; ++c) {
    if (*c == ')') name_end = c;
  }
  if (name_end == end) return false;
  const char* field = name_end + 1;
  while (field < end && *field == ' ') ++field;
  if (field >= end) return false;
  out.state = *field++;
  const long long parent = stat_number(field, end);
  const long long group = stat_number(field, end);
  const long long session = stat_number(field, end);
  if (parent < 0 || group < 0 || session < 0) return false;
  // Fields 7 to 21 (the terminal's number may be negative: skipped as text).
  for (int skipped = 7; skipped <= 21; ++skipped) {
    while (field < end && *field == ' ') ++field;
    while (field < end && *field != ' ') ++field;
  }
  const long long started = stat_number(field, end);
  if (started < 0) return false;
  out.parent = static_cast<pid_t>(parent);
  out.group = static_cast<pid_t>(group);
  out.session = static_cast<pid_t>(session);
  out.start_time = static_cast<unsigned long long>(started);
  // The name runs from the first '(' to the last ')'.
  const char* name = text;
  while (name < name_end && *name != '(') ++name;
  std::size_t length = 0;
  for (++name; name < name_end && length + 1 < sizeof out.name; ++name) out.name[length++] = *name;
  out.name[length] = '\0';
  return true;
}

}  // namespace velmora::platform
