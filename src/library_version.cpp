#include <boardscan/library.h>

namespace boardscan {

// BOARDSCAN_VERSION comes from the project's version in CMakeLists.txt.
const char* library_version() { return BOARDSCAN_VERSION; }

}  // namespace boardscan
