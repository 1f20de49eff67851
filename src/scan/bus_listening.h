#pragma once
// The judgement of what listening at one setting heard, from the placed
// frames alone: no I/O here.

#include <boardscan/bus_listening.h>
#include <boardscan/line_detection.h>
#include <boardscan/modbus_master.h>

namespace boardscan {

// What listening at one setting says of it: answered when a request and its
// answer were heard, or valid frames outnumbering the bursts of bytes that
// form none (at another speed such bytes now and then form a frame whose CRC
// holds; an answer broken after its request, and a burst at either end of
// the listening, which the start or the end may have cut, do not count);
// heard_garbage when anything else was heard, silent without bytes.
SettingOutcome listening_outcome(const Listened& listened);

// Adds what was heard at the settings to `report`: the requests, the
// addresses with their answers, times and faults, the frames not placed.
void add_heard(const Listened& listened, BusListening& report);

}  // namespace boardscan
