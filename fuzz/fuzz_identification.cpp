// Arbitrary answers to Read Device Identification and Report Server ID, as
// a node (or a master other than boardscan's) may give them: reading them
// must never crash, loop or ask without end, and what it keeps must hold
// together. Input: answers in turn, each [kind][length][bytes]; kind 0 is an
// answer, 1 an exception (its code the first byte), 2 a failure.

#include <cstdint>
#include <cstdlib>
#include <set>

#include <boardscan/failures.h>
#include "modbus/identification_answer.h"
#include "scan/identification.h"

namespace {

using boardscan::NodeAnswer;

class FuzzedNode final : public boardscan::ModbusNode {
 public:
  FuzzedNode(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int asked = 0;

  std::vector<std::uint16_t> read_input_registers(int, int) override { return {}; }
  NodeAnswer read_device_identification(int read_code, int object_id) override {
    if (read_code != 1 || object_id < 0 || object_id > 2) std::abort();
    return next();
  }
  NodeAnswer report_server_id() override { return next(); }

 private:
  NodeAnswer next() {
    ++asked;
    if (at_ + 2 > size_) throw boardscan::CommunicationFailure("no answer", boardscan::FailureKind::no_answer);
    const std::uint8_t kind = data_[at_] % 3;
    const std::size_t length = std::min<std::size_t>(data_[at_ + 1], size_ - at_ - 2);
    const std::uint8_t* bytes = data_ + at_ + 2;
    at_ += 2 + length;
    if (kind == 2) throw boardscan::CommunicationFailure("garbled", boardscan::FailureKind::garbled);
    if (kind == 1) return {{}, length > 0 ? std::max<int>(bytes[0], 1) : 1};
    return {std::vector<std::uint8_t>(bytes, bytes + length), 0};
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One answer read alone: every object lies within it.
  const auto page = boardscan::modbus::parse_identification_page(std::span(data, size));
  if (const auto* read = std::get_if<boardscan::modbus::IdentificationPage>(&page)) {
    std::size_t held = 6;
    for (const auto& object : read->objects) held += 2 + object.value.size();
    if (held != size) std::abort();
  } else if (std::get<std::string>(page).empty()) {
    std::abort();
  }

  // Answers in turn: three questions of function 43 at most, then one of 17.
  FuzzedNode node(data, size);
  const boardscan::DeviceIdentification identification = boardscan::identify_node(node);
  if (node.asked > 4) std::abort();
  std::set<int> ids;
  for (const auto& object : identification.objects) {
    if (!ids.insert(object.id).second) std::abort();
  }
  using Kind = boardscan::IdentificationKind;
  if ((identification.kind == Kind::failed) == identification.failure.empty()) std::abort();
  if (identification.kind != Kind::server_id && !identification.server_id.empty()) std::abort();
  if ((identification.kind == Kind::server_id || identification.kind == Kind::none) && !identification.objects.empty()) {
    std::abort();
  }
  return 0;
}
