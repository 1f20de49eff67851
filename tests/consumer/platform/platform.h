#pragma once
// The consumer's own platform header. boardscan's installed headers must
// never pick this one up in place of theirs.

#include <string>

namespace consumer {

struct MyPlatform {
  std::string name = "consumer";
};

}  // namespace consumer
