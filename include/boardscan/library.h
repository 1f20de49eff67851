#pragma once
// The library itself: its version, and the mark on what it exports.

// BOARDSCAN_API marks every function and class of these headers that a
// program links to: a shared libboardscan exports those and nothing else
// (its insides stay hidden). A static library needs no mark; on Windows a
// program that uses the DLL is compiled with BOARDSCAN_SHARED defined (the
// CMake package and the pkg-config file say so).
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(BOARDSCAN_SHARED) && defined(BOARDSCAN_BUILDING_LIBRARY)
#define BOARDSCAN_API __declspec(dllexport)
#elif defined(BOARDSCAN_SHARED)
#define BOARDSCAN_API __declspec(dllimport)
#else
#define BOARDSCAN_API
#endif
#elif defined(__GNUC__)
#define BOARDSCAN_API __attribute__((visibility("default")))
#else
#define BOARDSCAN_API
#endif

namespace boardscan {

// The version of the boardscan library in use, "0.1.0": what a program
// built on it names in its reports (ScanReport::tool_version) and traces.
BOARDSCAN_API const char* library_version();

}  // namespace boardscan
