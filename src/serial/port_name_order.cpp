/*
 * Orders names by walking both in step: digit runs meet as numbers, other characters one by one in
 * lower case. Names that read alike are then decided by their bytes, so only identical names tie.
 */
#include "serial/port_name_order.h"

#include <algorithm>

namespace boardscan {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The run of digits at `at`, without its leading zeros; `at` moves past it.
std::string_view number_at(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  // A run of zeros keeps its last one: "000" reads as "0", not as nothing.
  std::string_view digits = text.substr(start, at - start);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// -1, 0 or 1 as `a` reads before, like or after `b`.
int compare_as_read(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      const std::string_view x = number_at(a, i);
      const std::string_view y = number_at(b, j);
      // Without leading zeros the longer run is the larger number: "2" comes before "10". Nothing
      // is converted, so no run is too long.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int order = x.compare(y); order != 0) return order < 0 ? -1 : 1;
      continue;
    }
    const char x = lower(a[i++]);
    const char y = lower(b[j++]);
    // Compared unsigned, so that bytes above 127 come after ASCII even where char is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

bool comes_before_by_name(std::string_view a, std::string_view b) {
  if (const int order = compare_as_read(a, b); order != 0) return order < 0;
  // COM01 comes before COM1 here, as '0' is less than '1'.
  return a < b;
}

void sort_by_name(std::vector<SerialPortInfo>& ports) {
  std::stable_sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return comes_before_by_name(a.device, b.device);
  });
}

}  // namespace boardscan
