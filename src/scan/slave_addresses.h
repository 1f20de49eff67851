#pragma once
// The check a list of slave addresses passes before anything is sent.

#include <vector>

namespace boardscan {

// Throws InvalidValueFailure naming the first address outside 1 to 247: a
// program's own master might take address 0 and broadcast the request.
void check_slave_addresses(const std::vector<int>& addresses);

}  // namespace boardscan
