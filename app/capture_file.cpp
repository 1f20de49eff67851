/*
 * Writes the frames of one or more ports into a single capture, each port under its own interface
 * number. The constructor opens the target and writes the header, start registers a port and
 * returns its number, and watch_line then connects a platform's observers to the add methods. A
 * mutex guards the interface list, the settings last named and the target, since several threads
 * may add frames. A failed write is remembered rather than thrown from add, so the caller has to
 * ask check for it.
 */
#include "app/capture_file.h"

#include <string_view>
#include <system_error>
#include <utility>

#include <boardscan/capture.h>
#include <boardscan/failures.h>
#include <boardscan/library.h>

namespace boardscan {

namespace {

constexpr const char* capture_kind = "capture";

}  // namespace

CaptureFile::CaptureFile(const std::string& path, const std::string& standard_output_holds,
                         const std::vector<std::string>& ports, const std::optional<std::string>& plan)
    : path_(path),
      target_(path == "-" ? open_standard_output_target(path, standard_output_holds, capture_kind)
                          : open_trace_target(path, standard_output_holds,
                                              ports.empty() ? std::nullopt : std::optional(ports.front()), plan,
                                              capture_kind)),
      wall_start_(std::chrono::system_clock::now()),
      steady_start_(std::chrono::steady_clock::now()) {
  // open_trace_target was told of the first port at most, so each port is compared here with the
  // target now open.
  for (const std::string& port : ports) {
    if (target_->is(port)) refuse_trace(path_, "it is the port being scanned", capture_kind);
  }
  write(capture_section_header("boardscan " + std::string(library_version())));
  check();
}

CaptureFile::~CaptureFile() = default;

std::uint32_t CaptureFile::start(const std::string& device) {
  if (target_->is(device)) refuse_trace(path_, "it is the port being scanned", capture_kind);
  const std::lock_guard lock(mutex_);
  for (std::size_t known = 0; known < interfaces_.size(); ++known) {
    if (interfaces_[known] == device) return static_cast<std::uint32_t>(known);
  }
  // A packet refers to its interface by the position of that interface's block in the file. The
  // index in interfaces_ must therefore follow the order of writing, which the lock ensures.
  interfaces_.push_back(device);
  named_.emplace_back();
  write(capture_interface(device));
  // check would lock mutex_ a second time, which a std::mutex does not allow, so the error is
  // tested directly.
  if (error_ != 0) refuse_trace(path_, std::generic_category().message(error_), capture_kind);
  return static_cast<std::uint32_t>(interfaces_.size() - 1);
}

std::chrono::microseconds CaptureFile::since_1970(std::chrono::steady_clock::time_point at) const {
  // The steady distance from the start is added to the wall time at the start: a frame 2.5 s after
  // steady_start_ gets wall_start_ plus 2500000 microseconds. A wall clock set anew during the run
  // does not disturb the order of frames.
  return std::chrono::duration_cast<std::chrono::microseconds>(wall_start_.time_since_epoch()) +
         std::chrono::duration_cast<std::chrono::microseconds>(at - steady_start_);
}

// The caller holds mutex_, and interface must come from start, or at throws.
std::string CaptureFile::settings_comment(std::uint32_t interface, const LineSettings& settings) {
  std::optional<LineSettings>& named = named_.at(interface);
  if (named == settings) return "";
  named = settings;
  return "line settings " + line_text(settings);
}

void CaptureFile::add(std::uint32_t interface, const ExchangeRecord& exchange) {
  const std::lock_guard lock(mutex_);
  std::string settings = settings_comment(interface, exchange.settings);
  bool first = true;
  for (const TracedFrame& frame : exchange.frames) {
    CapturedFrame packet;
    packet.at = since_1970(exchange.sent + frame.at);
    const bool request = frame.role == FrameRole::request;
    packet.direction = request ? CaptureDirection::sent : CaptureDirection::heard;
    packet.bytes = frame.bytes;
    if (first) packet.comment = settings;
    // The request says what came of it, as the trace's heading does.
    if (request && !exchange.failure.empty()) {
      // A request that is also the first packet carries both parts, joined by "; ": the line
      // settings, then the address and its failure.
      packet.comment += (packet.comment.empty() ? "" : "; ") + ("address " + std::to_string(exchange.slave) + ": " +
                                                                 exchange.failure);
    }
    first = false;
    write(capture_packet(interface, packet));
  }
}

void CaptureFile::add(std::uint32_t interface, const HeardFrames& heard) {
  const std::lock_guard lock(mutex_);
  std::string settings = settings_comment(interface, heard.settings);
  for (const HeardFrame& frame : heard.frames) {
    CapturedFrame packet;
    packet.at = since_1970(heard.started + frame.at);
    packet.direction = CaptureDirection::heard;
    packet.bytes = frame.bytes;
    // exchange leaves settings empty, so the packets after the first get no comment.
    packet.comment = std::exchange(settings, std::string());
    write(capture_packet(interface, packet));
  }
}

void CaptureFile::write(const std::vector<std::uint8_t>& block) {
  // After the first failure nothing more is written, and error_ keeps the first cause.
  if (error_ != 0) return;
  error_ = target_->write(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
}

void CaptureFile::check() const {
  const std::lock_guard lock(mutex_);
  if (error_ != 0) refuse_trace(path_, std::generic_category().message(error_), capture_kind);
}

void watch_line(RealPlatform& real, CaptureFile& capture, std::uint32_t interface, TraceFile* trace) {
  // The observers hold references, so capture and trace must outlive their use by real.
  real.observe_exchanges([&capture, interface, trace](const ExchangeRecord& exchange) {
    if (trace) trace->add(exchange);
    capture.add(interface, exchange);
  });
  real.observe_listening([&capture, interface](const HeardFrames& heard) { capture.add(interface, heard); });
}

}  // namespace boardscan
