/*
 * Turns the text of a slave address list into sorted numbers, and such numbers back into short
 * text. read_address_list cuts the text at its commas, and add_item expands each item into one
 * vector that the items share, so sorting and dropping repeats wait until the last item is read. A
 * mistake in an item is thrown as NoList, caught in read_address_list and handed to the caller as
 * a string.
 */
#include "app/address_list.h"

#include <algorithm>
#include <optional>

#include "terminal/quoted_text.h"

namespace boardscan {

namespace {

constexpr int highest_address = 247;

// The most of a list, or of one of its items, that a message repeats.
constexpr std::size_t shown_bytes = 40;

// Why the text is no list: thrown while reading it, returned by read_address_list.
struct NoList {
  std::string why;
};

std::string_view without_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal address, or none when `text` is not digits alone.
std::optional<int> address(std::string_view text) {
  text = without_blanks(text);
  // None means that the text is no number, which add_item words as a malformed item; a number out
  // of range throws from here instead. all_of accepts an empty text, so that case is tested apart.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Any longer run of digits is far above the highest address.
  if (text.size() > 4) throw NoList{"address " + shown_list_text(text) + " is outside 1 to 247"};
  // Four digits at most are left here, so the value stays within 9999 and cannot overflow. "0247"
  // has become "247" and passes.
  int value = 0;
  for (const char digit : text) value = value * 10 + (digit - '0');
  if (value == 0) throw NoList{"address 0 is the broadcast address, never asked; addresses are 1 to 247"};
  if (value > highest_address) throw NoList{"address " + std::to_string(value) + " is outside 1 to 247"};
  return value;
}

void add_item(std::string_view item, std::vector<int>& addresses) {
  const auto malformed = [&] {
    return NoList{"'" + escape_quoted(shown_list_text(without_blanks(item))) +
                  "' is neither an address (N) nor a range (A-B)"};
  };
  // The first dash splits the item. "5-" leaves an empty second half and "1-2-3" leaves "2-3";
  // address gives none for both, so the item is malformed. Without a dash, substr(0, npos) is the
  // whole item.
  const auto dash = item.find('-');
  const std::optional<int> first = address(item.substr(0, dash));
  if (!first) throw malformed();
  if (dash == std::string_view::npos) {
    addresses.push_back(*first);
    return;
  }
  const std::optional<int> last = address(item.substr(dash + 1));
  if (!last) throw malformed();
  if (*first > *last) {
    throw NoList{"the range " + std::to_string(*first) + "-" + std::to_string(*last) + " runs backwards (write " +
                 std::to_string(*last) + "-" + std::to_string(*first) + ")"};
  }
  for (int slave = *first; slave <= *last; ++slave) addresses.push_back(slave);
}

}  // namespace

std::variant<std::vector<int>, std::string> read_address_list(const std::string& text) {
  if (without_blanks(text).empty()) return std::string("no address given (a list such as 1-16 or 1,3,10-20)");
  std::vector<int> addresses;
  try {
    std::string_view rest = text;
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      if (without_blanks(item).empty()) throw NoList{"an empty item: items are separated by single commas"};
      add_item(item, addresses);
      // A comma at the end leaves an empty rest, so "1," goes round once more and fails as an
      // empty item.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } catch (const NoList& no_list) {
    return no_list.why;
  }
  std::sort(addresses.begin(), addresses.end());
  // unique drops equal neighbours alone, so the sort must come first: "3,1-3" is read as 3,1,2,3,
  // sorted to 1,2,3,3 and ends as 1,2,3.
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

std::string shown_list_text(std::string_view text) {
  if (text.size() <= shown_bytes) return std::string(text);
  // With a three-byte character in bytes 39 to 41, text[40] is a continuation byte, so end steps
  // back to 39 and 39 bytes are kept.
  std::size_t end = shown_bytes;
  // Back to the first byte of the character the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

std::string address_list_text(const std::vector<int>& addresses) {
  if (addresses.empty()) return "none";
  std::string text;
  for (std::size_t start = 0; start < addresses.size();) {
    std::size_t end = start + 1;  // one past the run that begins at `start`
    while (end < addresses.size() && addresses[end] == addresses[end - 1] + 1) ++end;
    if (!text.empty()) text += ',';
    // A pair is no shorter as a range: 1,2,5 stays "1,2,5", while 10,11,12 becomes "10-12".
    if (end - start >= 3) {
      text += std::to_string(addresses[start]) + "-" + std::to_string(addresses[end - 1]);
    } else {
      for (std::size_t i = start; i < end; ++i) text += (i > start ? "," : "") + std::to_string(addresses[i]);
    }
    start = end;
  }
  return text;
}

}  // namespace boardscan
