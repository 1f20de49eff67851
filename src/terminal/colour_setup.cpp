#include "terminal/colour_setup.h"

#include <atomic>

#include <boardscan/colour_console.h>

namespace boardscan {

namespace {
// Written only by set_up_colours, which a program calls when it wants a
// choice of its own; a program that never calls it gets automatic colours.
std::atomic<ColourChoice> chosen{ColourChoice::automatic};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

void set_up_colours(ColourChoice choice) { chosen.store(choice); }

ColourChoice chosen_colours() { return chosen.load(); }

}  // namespace boardscan
