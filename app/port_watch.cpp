/*
 * Passes calls on to a Modbus master and remembers whether the port itself failed. PortWatch
 * guards opening a node, changing the line settings and listening; the nodes it hands out are
 * wrapped, so that a failure during a later request sets the same flag. The exception is rethrown
 * each time, so callers still have to handle it. Nothing here clears the flag: once set, it stays
 * so for the life of the PortWatch.
 */
#include "app/port_watch.h"

#include <type_traits>

#include <boardscan/failures.h>

namespace boardscan {

class WatchedNode final : public ModbusNode {
 public:
  // Owns the wrapped node but only refers to the watch, which must outlive the nodes it opened.
  WatchedNode(std::unique_ptr<ModbusNode> node, PortWatch& watch) : node_(std::move(node)), watch_(watch) {}

  // What `request` returns; a PortFailure it throws is noted on its way.
  template <typename Request>
  std::invoke_result_t<Request> watched(Request request) {
    try {
      return request();
    } catch (const PortFailure&) {
      watch_.port_failed_ = true;
      throw;
    }
  }

  std::vector<std::uint16_t> read_input_registers(int first, int count) override {
    return watched([&] { return node_->read_input_registers(first, count); });
  }
  NodeAnswer read_device_identification(int read_code, int object_id) override {
    return watched([&] { return node_->read_device_identification(read_code, object_id); });
  }
  ReadAnswer read(ReadFunction function, int first, int count) override {
    return watched([&] { return node_->read(function, first, count); });
  }
  NodeAnswer report_server_id() override {
    return watched([&] { return node_->report_server_id(); });
  }
  std::optional<std::chrono::microseconds> answer_time() const override { return node_->answer_time(); }

 private:
  std::unique_ptr<ModbusNode> node_;
  PortWatch& watch_;
};

std::unique_ptr<ModbusNode> PortWatch::open_node(const std::string& device, int slave) {
  try {
    return std::make_unique<WatchedNode>(master_.open_node(device, slave), *this);
  } catch (const PortFailure&) {
    port_failed_ = true;
    throw;
  }
}

bool PortWatch::use_line_settings(const std::string& device, const LineSettings& settings) {
  try {
    // A false result is passed on without counting as a failure; only a thrown PortFailure does.
    return master_.use_line_settings(device, settings);
  } catch (const PortFailure&) {
    port_failed_ = true;
    throw;
  }
}

Listened PortWatch::listen(const std::string& device, std::chrono::milliseconds duration,
                           const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>& go_on) {
  try {
    return master_.listen(device, duration, go_on);
  } catch (const PortFailure&) {
    port_failed_ = true;
    throw;
  }
}

}  // namespace boardscan
