/*
 * Turns the text of an HTTP Date header into Unix seconds, or into nothing at the first part that
 * does not fit. server_time_from_date_header screens the bytes, then parse_rfc2822 walks them once
 * from left to right through a DateReader, whose position it shares with zone_offset_seconds. Day
 * and time ranges are checked only after the whole text is read, and days_from_civil then supplies
 * the day count for both the weekday check and the result.
 */
#include "cloud/server_time.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/text.hpp"

namespace velmora::cloud {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, so a leap day falls at its end, and January and February
  // belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounded down for negative years too, which keeps yoe within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself: era 4, yoe 369,
  // doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A cursor over text it does not own. Reads only move forward, and a failed number does not give
// back the digits it consumed, so callers give up rather than retry.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  std::string_view word() {
    const std::size_t start = at_;
    while (at_ < text_.size() && ((text_[at_] >= 'A' && text_[at_] <= 'Z') || (text_[at_] >= 'a' && text_[at_] <= 'z'))) {
      ++at_;
    }
    return text_.substr(start, at_ - start);
  }
  // 1 to `max_digits` digits.
  std::optional<int> number(std::size_t min_digits, std::size_t max_digits) {
    const std::size_t start = at_;
    int value = 0;
    while (at_ < text_.size() && at_ - start < max_digits && text_[at_] >= '0' && text_[at_] <= '9') {
      value = value * 10 + (text_[at_++] - '0');
    }
    if (at_ - start < min_digits) return std::nullopt;
    return value;
  }
  std::size_t digits_taken_since(std::size_t start) const { return at_ - start; }
  std::size_t position() const { return at_; }
  bool done() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Whole words only: "Sep" is found among the months, "September" is not; -1 stands for no match.
int index_of(std::string_view word, const std::array<std::string_view, 12>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (core::equals_ignore_ascii_case(word, names[i])) return static_cast<int>(i);
  }
  return -1;
}

std::optional<int> zone_offset_seconds(DateReader& reader) {
  if (reader.take('+')) {
    auto hhmm = reader.number(4, 4);
    if (!hhmm || *hhmm / 100 > 23 || *hhmm % 100 > 59) return std::nullopt;
    // "+0530" is read as 530: 5 hours and 30 minutes, 19800 seconds.
    return (*hhmm / 100) * 3600 + (*hhmm % 100) * 60;
  }
  if (reader.take('-')) {
    auto hhmm = reader.number(4, 4);
    if (!hhmm || *hhmm / 100 > 23 || *hhmm % 100 > 59) return std::nullopt;
    return -((*hhmm / 100) * 3600 + (*hhmm % 100) * 60);
  }
  const std::string lower = core::ascii_lower(reader.word());
  static constexpr std::pair<std::string_view, int> kZones[] = {
      {"gmt", 0}, {"ut", 0}, {"utc", 0}, {"z", 0},       {"edt", -4}, {"est", -5}, {"cdt", -5},
      {"cst", -6}, {"mdt", -6}, {"mst", -7}, {"pdt", -7}, {"pst", -8},
  };
  for (const auto& [name, hours] : kZones) {
    if (lower == name) return hours * 3600;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_rfc2822(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  static constexpr std::array<std::string_view, 12> kDays = {"sun", "mon", "tue", "wed", "thu", "fri",
                                                             "sat", "",    "",    "",    "",    ""};
  DateReader reader(text);
  reader.skip_space();
  // A day name is optional; when given it is followed by a comma and must match the date.
  int weekday = -1;
  if (const std::string_view name = reader.word(); !name.empty()) {
    weekday = index_of(name, kDays);
    if (weekday < 0 || weekday > 6) return std::nullopt;
    reader.skip_space();
    if (!reader.take(',')) return std::nullopt;
  }
  reader.skip_space();
  const auto day = reader.number(1, 2);
  if (!day) return std::nullopt;
  reader.skip_space();
  const int month = index_of(reader.word(), kMonths);
  if (month < 0) return std::nullopt;
  reader.skip_space();
  // The digit count is needed because the value loses leading zeros: "26" becomes 2026, while
  // "0026" stays 26.
  const std::size_t year_start = reader.position();
  auto year = reader.number(2, 4);
  if (!year) return std::nullopt;
  const std::size_t year_digits = reader.digits_taken_since(year_start);
  if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;
  if (year_digits == 3) *year += 1900;
  reader.skip_space();
  const auto hour = reader.number(2, 2);
  if (!hour || !reader.take(':')) return std::nullopt;
  const auto minute = reader.number(2, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  if (reader.take(':')) {
    const auto seconds = reader.number(2, 2);
    if (!seconds) return std::nullopt;
    second = *seconds;
  }
  reader.skip_space();
  const auto offset = zone_offset_seconds(reader);
  if (!offset) return std::nullopt;
  reader.skip_space();
  // Text after the zone, such as a comment in parentheses, refuses the whole date.
  if (!reader.done()) return std::nullopt;

  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month counts from 0 here, so 1 is February.
  const int month_days = kMonthDays[month] + (month == 1 && is_leap(*year) ? 1 : 0);
  // 60 seconds stands for a leap second, read as the next second as HTTP dates allow.
  if (*day < 1 || *day > month_days || *hour > 23 || *minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(month + 1), static_cast<unsigned>(*day));
  // 1970-01-01 was a Thursday, index 4 in kDays, hence the 4; the added 7 keeps the remainder from
  // going negative for earlier dates.
  if (weekday >= 0 && ((days % 7 + 7 + 4) % 7) != weekday) return std::nullopt;
  // The offset is how far the zone is ahead of UTC, so it is subtracted: 12:00 +0530 is 06:30 UTC.
  return days * 86'400 + *hour * 3600 + *minute * 60 + second - *offset;
}

}  // namespace

std::optional<std::int64_t> server_time_from_date_header(const net::HttpHeaders& headers) {
  const std::string* value = net::find_header(headers, "date");
  if (value == nullptr) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  return parse_rfc2822(*value);
}

}  // namespace velmora::cloud
