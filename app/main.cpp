#include "app/entry.h"
#include "console/colour_setup.h"
#include "platform/real_platform.h"

int main() {
  boardscan::set_up_colours();
  boardscan::RealPlatform real;
  return boardscan::run_boardscan(real.platform());
}
