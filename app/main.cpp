#include "app/program.h"

int main(int argc, char** argv) { return boardscan::boardscan_main({argv + 1, argv + argc}, std::nullopt); }
