#pragma once
// The slave addresses of --addresses LIST: "1-16", "5", "1,3,10-20".

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace boardscan {

// Reads a list of items separated by commas, each an address N or a range
// A-B (A no higher than B), in decimal; blanks around the numbers are
// allowed ("1, 3, 10 - 20"). Items may come in any order and overlap. Every
// address is 1 to 247: 0 is the broadcast address, which no node answers.
// Returns the addresses ascending, each once, or why the text is no such
// list, as one phrase naming the mistake.
std::variant<std::vector<int>, std::string> read_address_list(const std::string& text);

// `text` as a message shows it: whole up to 40 bytes; a longer text cut to
// its first 40 bytes or fewer (never in the middle of a UTF-8 character)
// and "..." (a list of a hundred kilobytes is not echoed whole).
std::string shown_list_text(std::string_view text);

// Ascending addresses as a list of that form, runs of three or more as a
// range: "1-16", "1,2,5", "1,3,10-20"; "none" for no address.
std::string address_list_text(const std::vector<int>& addresses);

}  // namespace boardscan
