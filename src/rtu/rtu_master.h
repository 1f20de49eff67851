#pragma once
// The real Modbus master: Modbus RTU over a serial port, framed by boardscan
// itself so that echoes, other masters and noise on a shared line are passed
// over rather than taken for an answer.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boardscan/exchange_record.h>
#include <boardscan/line_settings.h>
#include <boardscan/modbus_master.h>
#include "modbus/modbus_link.h"
#include "rtu/answer_finder.h"
#include "rtu/byte_stream.h"
#include "rtu/rtu_frames.h"

namespace boardscan {

class SerialPort;

// Everything the master saw of one request: what it heard while waiting for
// a quiet line before sending (times before 0), and the request, echo,
// answer and other traffic after it, each frame with what it was taken for.
// A program sees it as an ExchangeRecord (exchange_trace.h).
struct RtuExchange {
  int slave = 0;
  LineSettings settings;  // the line settings in force
  std::chrono::steady_clock::time_point sent;  // the request handed to the port: the frames' times count from it
  std::vector<rtu::Frame> before;
  std::vector<rtu::Frame> frames;
  std::string failure;  // empty when the request got its answer
  // Bytes of a flood heard but not kept, before the request and after it:
  // a record holds at most rtu::AnswerFinder::kept_bytes of each.
  std::size_t bytes_not_kept = 0;
};

// Keeps the port open from the first handle until close() or destruction,
// and holds it for this program alone while it is open. One thread at a time.
class RtuMaster final : public modbus::Link {
 public:
  // How a port is opened: open_serial_port, unless the master is given
  // another way (a test's, which watches the line it simulates).
  using PortOpener = std::function<std::unique_ptr<SerialPort>(const std::string&, const LineSettings&)>;

  explicit RtuMaster(LineSettings settings = {}, PortOpener open = {});
  ~RtuMaster() override;

  // Any serial line: what it lets the master change (line_control).
  PortAbilities abilities(const std::string& device) const override;
  void close() override;
  // An open port is set at once; a closed one is opened at `settings`.
  bool use_line_settings(const std::string& device, const LineSettings& settings) override;
  // Reads the port for `duration`, never writing to it.
  Listened listen(const std::string& device, std::chrono::milliseconds duration,
                  const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>& go_on) override;

  std::size_t times_other_master_heard() const override { return other_master_heard_; }
  std::size_t times_echo_heard() const override { return echoes_heard_; }

  // Hears of every exchange once it is over, e.g. to write a trace.
  void observe_exchanges(std::function<void(const RtuExchange&)> observer) { observer_ = std::move(observer); }
  // Hears of the frames listen places, as it hands them on.
  void observe_listening(std::function<void(const HeardFrames&)> observer) { heard_observer_ = std::move(observer); }

  // A node handle's requests (modbus::Link) read through the open port,
  // opening it again first if an earlier failure closed it.

 protected:
  void reach(const std::string& device) override { open_port(device); }
  // Frames `request` for `slave`, sends it and listens for its answer.
  modbus::Bytes transact(const std::string& device, int slave, const modbus::Bytes& request) override;

 private:
  void open_port(const std::string& device);
  // False: the port cannot take the settings in force, and stays closed.
  bool try_open_port(const std::string& device);
  rtu::ByteStream wait_for_quiet_line(std::size_t longest_answer, std::chrono::steady_clock::time_point start);
  template <typename Listener>
  bool read_port(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point deadline,
                 Listener& heard);
  // Sends `request` and listens for its answer, through the open port,
  // opening it again first if an earlier failure closed it.
  rtu::Reading exchange_on(const std::string& device, const rtu::Bytes& request, std::size_t longest_answer);
  rtu::Reading exchange(const rtu::Bytes& request, std::size_t longest_answer);
  void learn_from(const std::vector<rtu::Frame>& frames);

  PortOpener open_;
  std::function<void(const RtuExchange&)> observer_;
  std::function<void(const HeardFrames&)> heard_observer_;
  std::string device_;
  std::unique_ptr<SerialPort> port_;
  std::set<rtu::Bytes> sent_;  // requests sent since the port was opened
  // What the port has shown of its echo since it was opened, and another
  // master's request that ended what was heard last.
  rtu::HeardBefore heard_;
  std::size_t other_master_heard_ = 0;  // exchanges that heard another master
  std::size_t echoes_heard_ = 0;  // requests whose echo was heard
  std::chrono::steady_clock::time_point last_heard_{};
};

}  // namespace boardscan
