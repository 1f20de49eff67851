/*
 * Reads a growing QEMU trace file piece by piece and keeps the last line setting found in it.
 * latest() calls read_new(), which lets open_file() open or replace the file, reads from offset_
 * to the end and hands each complete line to parse_trace_line(). An unfinished rest stays in
 * partial_, and while there is one, latest() waits on inotify and reads again. offset_, partial_
 * and latest_ describe the same file, so they are reset together when it is replaced or truncated.
 */
#include "qemu_trace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

namespace boardscan::sim {

namespace {

constexpr std::string_view event_name = "serial_update_parameters ";
// A half-written line is waited for this long at most, in steps.
constexpr std::chrono::milliseconds line_end_wait{20};
// Ten waits of at most 20 ms each bound one latest() call to about 200 ms of polling.
constexpr int line_end_waits = 10;

// "NAME=" followed by a whole number; moves `text` past it.
std::optional<long long> field(std::string_view& text, std::string_view name) {
  if (text.substr(0, name.size()) != name) return std::nullopt;
  text.remove_prefix(name.size());
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// "PID@SECONDS.MICROS:" -> the time it names.
std::optional<std::chrono::microseconds> stamp_of(std::string_view prefix) {
  const auto at = prefix.find('@');
  const auto dot = prefix.find('.', at);
  // back() needs a prefix that is not empty, which the caller ensures by testing name > 0.
  if (at == std::string_view::npos || dot == std::string_view::npos || prefix.back() != ':') return std::nullopt;
  long long pid = 0;
  long long seconds = 0;
  long long micros = 0;
  auto whole = [](std::string_view text, long long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
  };
  // The fraction lies between the dot and the closing colon. It is read as whole microseconds, so
  // all six digits are needed: "982327" is 982327, but "98" would count as 98 and not as 980000.
  const std::string_view fraction = prefix.substr(dot + 1, prefix.size() - dot - 2);
  if (!whole(prefix.substr(0, at), pid) || !whole(prefix.substr(at + 1, dot - at - 1), seconds) ||
      fraction.size() != 6 || !whole(fraction, micros)) {
    return std::nullopt;
  }
  return std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
}

}  // namespace

std::optional<TraceEvent> parse_trace_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto name = line.find(event_name);
  if (name == std::string_view::npos) return std::nullopt;
  TraceEvent event;
  if (name > 0) {
    event.stamp = stamp_of(line.substr(0, name));
    if (!event.stamp) return std::nullopt;
  }
  std::string_view rest = line.substr(name + event_name.size());
  const auto baud = field(rest, "baudrate=");
  // The text " parity='" takes nine characters, so the letter is at index 9 and its closing quote
  // at 10.
  if (!baud || rest.substr(0, 9) != " parity='" || rest.size() < 11 || rest[10] != '\'') return std::nullopt;
  const char parity = rest[9];
  rest.remove_prefix(11);
  const auto data_bits = field(rest, " data=");
  const auto stop_bits = field(rest, " stop=");
  // Text left over after the stop bits rejects the line, and the upper limit keeps the baud rate
  // within an int.
  if (!data_bits || !stop_bits || !rest.empty() || *baud <= 0 || *baud > 1'000'000'000) return std::nullopt;
  if (parity != 'N' && parity != 'E' && parity != 'O') return std::nullopt;
  event.line = MasterLine{static_cast<int>(*baud), static_cast<int>(*data_bits), static_cast<Parity>(parity),
                          static_cast<int>(*stop_bits)};
  return event;
}

TraceFollower::TraceFollower(std::string path) : path_(std::move(path)) {
  notify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

TraceFollower::~TraceFollower() {
  close_file();
  if (notify_fd_ >= 0) close(notify_fd_);
}

void TraceFollower::close_file() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  offset_ = 0;
  partial_.clear();
  latest_.reset();
}

void TraceFollower::open_file() {
  struct stat named {};
  // While the path names no file, the last event is forgotten too, so latest() returns none.
  if (stat(path_.c_str(), &named) != 0) return close_file();
  if (fd_ >= 0 && named.st_ino == inode_) return;
  close_file();  // a new file in its place
  fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat opened {};
  if (fstat(fd_, &opened) == 0) inode_ = opened.st_ino;
  if (notify_fd_ >= 0) (void)inotify_add_watch(notify_fd_, path_.c_str(), IN_MODIFY);
}

void TraceFollower::read_new() {
  open_file();
  if (fd_ < 0) return;
  struct stat now {};
  if (fstat(fd_, &now) == 0 && now.st_size < offset_) {  // truncated: begun anew
    offset_ = 0;
    partial_.clear();
    latest_.reset();
  }
  char buffer[8192];
  for (;;) {
    // Reading at offset_ continues where the last call ended; end of file and an error both end
    // the loop.
    const ssize_t count = pread(fd_, buffer, sizeof buffer, offset_);
    if (count <= 0) break;
    offset_ += count;
    partial_.append(buffer, static_cast<std::size_t>(count));
  }
  std::size_t start = 0;
  for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n', start)) {
    if (const auto event = parse_trace_line(std::string_view(partial_).substr(start, end - start))) latest_ = event;
    start = end + 1;
  }
  partial_.erase(0, start);
}

std::optional<TraceEvent> TraceFollower::latest() {
  read_new();
  for (int wait = 0; wait < line_end_waits && !partial_.empty() && notify_fd_ >= 0; ++wait) {
    const auto before = std::chrono::steady_clock::now();
    pollfd change{notify_fd_, POLLIN, 0};
    if (poll(&change, 1, static_cast<int>(line_end_wait.count())) > 0) {
      char events[4096];
      // Empties the queue until the non-blocking read fails; events left in it would make the next
      // poll() return at once.
      while (read(notify_fd_, events, sizeof events) > 0) {
      }
    }
    waited_ += std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    read_new();
  }
  return latest_;
}

}  // namespace boardscan::sim
