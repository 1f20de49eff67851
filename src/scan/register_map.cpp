// The search for a node's register map, and the driver that runs it over a
// Modbus master.
//
// Per function, from the start of the range on: a probe (a read of one
// address) every `step` addresses past the last address known absent, and
// one at the range's last address; a probe that answers has found a block,
// whose first address is found by bisection back to the last address known
// absent, and whose end by large reads forward (as many as a read may ask),
// then bisection once one of them is refused. A read that fails (no answer,
// a broken one, an exception that does not say "not there") is asked once
// more; where it fails again its addresses, up to the next address proven
// present or absent, are unknown.

#include <boardscan/register_map.h>

#include <algorithm>
#include <stdexcept>

#include "modbus/pdu.h"

namespace boardscan {

namespace {

constexpr int illegal_function = 1;
constexpr int illegal_data_address = 2;
constexpr int illegal_data_value = 3;

bool reads_bits(ReadFunction function) {
  return function == ReadFunction::coils || function == ReadFunction::discrete_inputs;
}

int most_at_once(ReadFunction function) {
  return reads_bits(function) ? modbus::most_bits_at_once : modbus::most_registers_at_once;
}

}  // namespace

const char* function_text(ReadFunction function) {
  switch (function) {
    case ReadFunction::coils: return "coils";
    case ReadFunction::discrete_inputs: return "discrete inputs";
    case ReadFunction::holding_registers: return "holding registers";
    case ReadFunction::input_registers: return "input registers";
  }
  return "?";
}

const FunctionMap& RegisterMap::of(ReadFunction function) const {
  for (const FunctionMap& one : functions) {
    if (one.function == function) return one;
  }
  throw std::logic_error("a function missing from the map");
}

bool RegisterMap::mirrored() const {
  const FunctionMap& holding = of(ReadFunction::holding_registers);
  const FunctionMap& input = of(ReadFunction::input_registers);
  if (holding.blocks.empty() || holding.blocks != input.blocks) return false;
  bool compared = false;
  for (const auto& [address, value] : holding.values) {
    const auto other = input.values.find(address);
    if (other == input.values.end()) continue;
    if (other->second != value) return false;
    compared = true;
  }
  return compared;
}

int map_request_estimate(const MapSettings& settings) {
  const int probes = (settings.range.size() + settings.step - 1) / settings.step + 1;
  return static_cast<int>(map_functions.size()) * probes;
}

RegisterMapSearch::RegisterMapSearch(int slave, const MapSettings& settings) : settings_(settings) {
  const AddressRange& range = settings.range;
  if (range.first < 0 || range.last > 65535 || range.first > range.last) {
    throw InvalidValueFailure("the addresses to map, " + std::to_string(range.first) + " to " +
                              std::to_string(range.last) + ", must lie within 0 to 65535, the first before the last");
  }
  if (settings.step < 1 || settings.step > most_map_step) {
    throw InvalidValueFailure("a map's step of " + std::to_string(settings.step) + " addresses is outside 1 to " +
                              std::to_string(most_map_step));
  }
  map_.slave = slave;
  map_.settings = settings;
  for (std::size_t i = 0; i < map_functions.size(); ++i) {
    map_.functions[i].function = map_functions[i];
    map_.functions[i].searched_to = range.first - 1;
  }
  at_.absent = range.first - 1;
  at_.limit_registers = most_at_once(map_functions[0]);
}

int RegisterMapSearch::limit() const { return at_.limit_registers; }

std::optional<MapRequest> RegisterMapSearch::next() const {
  if (at_.phase == Phase::done) return std::nullopt;
  const ReadFunction function = map_functions[function_];
  const int last = settings_.range.last;
  switch (at_.phase) {
    case Phase::first:
    case Phase::probe: {
      // The probe after the last address known absent; the range's last
      // address once the next step lies beyond it.
      const int probe = std::min(at_.absent + settings_.step, last);
      return MapRequest{function, probe, 1};
    }
    case Phase::left_edge: {
      const int middle = at_.edge_low + (at_.known_first - at_.edge_low) / 2;
      const int from = std::max(middle, at_.known_first - limit());
      return MapRequest{function, from, at_.known_first - from};
    }
    case Phase::right_edge: {
      // Large reads until one is refused, then bisection.
      const int to = std::min(at_.known_last + limit(), at_.edge_high);
      const int middle = at_.known_last + (at_.edge_high - at_.known_last + 1) / 2;
      const int upto = at_.edge_high == last ? to : std::min(to, middle);
      return MapRequest{function, at_.known_last + 1, upto - at_.known_last};
    }
    case Phase::done: break;
  }
  return std::nullopt;
}

void RegisterMapSearch::close_unknown(int before) {
  if (!at_.open_unknown) return;
  if (before >= at_.open_unknown->range.first) {
    at_.open_unknown->range.last = before;
    map_.functions[function_].unknown.push_back(*at_.open_unknown);
  }
  at_.open_unknown.reset();
}

void RegisterMapSearch::end_function() {
  close_unknown(settings_.range.last);
  map_.functions[function_].searched_to = settings_.range.last;
  ++function_;
  at_ = Cursor{};
  if (function_ == map_functions.size()) {
    at_.phase = Phase::done;
    map_.complete = true;
    return;
  }
  at_.absent = settings_.range.first - 1;
  at_.limit_registers = most_at_once(map_functions[function_]);
}

void RegisterMapSearch::add_block(int first, int last) {
  std::vector<AddressRange>& blocks = map_.functions[function_].blocks;
  // A block right after the one before (a read that failed between them
  // left none unknown) is the same block.
  if (!blocks.empty() && blocks.back().last + 1 == first) {
    blocks.back().last = last;
  } else {
    blocks.push_back({first, last});
  }
}

void RegisterMapSearch::probe_from(int absent) {
  at_.phase = Phase::probe;
  at_.absent = absent;
  if (absent >= settings_.range.last) end_function();
}

void RegisterMapSearch::after_block() {
  add_block(at_.known_first, at_.known_last);
  // The address after the block was read absent (or the range ends there).
  probe_from(std::min(at_.known_last + 1, settings_.range.last));
}

void RegisterMapSearch::start_right_edge() {
  at_.phase = Phase::right_edge;
  at_.edge_high = settings_.range.last;
  if (at_.known_last == at_.edge_high) after_block();
}

void RegisterMapSearch::failed(const MapRequest& request, const MapUnknownReason& reason) {
  if (!at_.retried) {
    at_.retried = true;  // asked once more
    return;
  }
  at_.retried = false;
  const int last = settings_.range.last;
  switch (at_.phase) {
    case Phase::first:
      // Nothing was ever answered: the whole range is unknown.
      at_.open_unknown = MapUnknown{{settings_.range.first, last}, reason};
      end_function();
      return;
    case Phase::probe:
      if (!at_.open_unknown) at_.open_unknown = MapUnknown{{at_.absent + 1, last}, reason};
      probe_from(request.first);
      return;
    case Phase::left_edge:
      // The block begins where it is known to; before it, unknown.
      map_.functions[function_].unknown.push_back({{at_.edge_low, at_.known_first - 1}, reason});
      start_right_edge();
      return;
    case Phase::right_edge: {
      add_block(at_.known_first, at_.known_last);
      at_.open_unknown = MapUnknown{{at_.known_last + 1, last}, reason};
      probe_from(request.first + request.count - 1);
      return;
    }
    case Phase::done: return;
  }
}

void RegisterMapSearch::answer(const MapVerdict& verdict) {
  const std::optional<MapRequest> asked = next();
  if (!asked) return;
  ++requests_;
  ++map_.requests;
  const MapRequest& request = *asked;
  FunctionMap& here = map_.functions[function_];
  MapUnknownReason reason = verdict.reason;
  bool present = false;
  switch (verdict.kind) {
    case MapVerdict::Kind::read:
      present = true;
      for (std::size_t i = 0; i < verdict.registers.size(); ++i) {
        here.values[request.first + static_cast<int>(i)] = verdict.registers[i];
      }
      break;
    case MapVerdict::Kind::exception:
      if (verdict.exception_code == illegal_function && at_.phase == Phase::first) {
        here.absent = true;
        end_function();
        return;
      }
      if (verdict.exception_code == illegal_data_value && request.count > 1) {
        // Too many at once for this node: fewer from now on.
        at_.limit_registers = std::max(1, request.count / 2);
        at_.retried = false;
        return;
      }
      if (verdict.exception_code != illegal_data_address) {
        reason = {FailureKind::exception, verdict.exception_code, modbus::exception_text(verdict.exception_code)};
        failed(request, reason);
        return;
      }
      break;
    case MapVerdict::Kind::failed:
      failed(request, reason);
      return;
  }
  at_.retried = false;
  const int last_asked = request.first + request.count - 1;
  switch (at_.phase) {
    case Phase::first:
    case Phase::probe:
      if (!present) {
        close_unknown(request.first - 1);
        probe_from(request.first);
        return;
      }
      at_.known_first = at_.known_last = request.first;
      // No search back into addresses just found unknown.
      at_.edge_low = at_.open_unknown ? request.first : at_.absent + 1;
      close_unknown(request.first - 1);
      at_.phase = Phase::left_edge;
      if (at_.edge_low == at_.known_first) start_right_edge();
      return;
    case Phase::left_edge:
      if (present) {
        at_.known_first = request.first;
      } else {
        at_.edge_low = request.first + 1;
      }
      if (at_.edge_low == at_.known_first) start_right_edge();
      return;
    case Phase::right_edge:
      if (present) {
        at_.known_last = last_asked;
      } else {
        at_.edge_high = last_asked - 1;
      }
      if (at_.known_last == at_.edge_high) after_block();
      return;
    case Phase::done: return;
  }
}

RegisterMap RegisterMapSearch::map() const {
  RegisterMap so_far = map_;
  if (at_.phase == Phase::done) return so_far;
  FunctionMap& here = so_far.functions[function_];
  here.searched_to = at_.phase == Phase::probe ? at_.absent : at_.known_last;
  if (at_.phase == Phase::left_edge || at_.phase == Phase::right_edge) {
    if (!here.blocks.empty() && here.blocks.back().last + 1 == at_.known_first) {
      here.blocks.back().last = at_.known_last;
    } else {
      here.blocks.push_back({at_.known_first, at_.known_last});
    }
  }
  if (at_.open_unknown && at_.phase == Phase::probe && at_.absent >= at_.open_unknown->range.first) {
    MapUnknown unknown = *at_.open_unknown;
    unknown.range.last = at_.absent;
    here.unknown.push_back(unknown);
  }
  return so_far;
}

RegisterMap map_registers(const std::string& device, int slave, const MapSettings& settings, ModbusMaster& master,
                          const std::function<bool(const MapProgress&)>& go_on) {
  RegisterMapSearch search(slave, settings);
  const std::unique_ptr<ModbusNode> node = master.open_node(device, slave);
  MapProgress progress;
  progress.slave = slave;
  progress.estimate = map_request_estimate(settings);
  while (const std::optional<MapRequest> request = search.next()) {
    MapVerdict verdict;
    try {
      ReadAnswer answer = node->read(request->function, request->first, request->count);
      if (answer.exception_code != 0) {
        verdict.kind = MapVerdict::Kind::exception;
        verdict.exception_code = answer.exception_code;
      } else {
        verdict.registers = std::move(answer.registers);
      }
    } catch (const PortFailure&) {
      throw;
    } catch (const CommunicationFailure& failure) {
      verdict.kind = MapVerdict::Kind::failed;
      verdict.reason = {failure.kind(), 0, failure.what()};
    }
    search.answer(verdict);
    progress.requests = search.requests();
    progress.estimate = std::max(progress.estimate, progress.requests);
    progress.function = request->function;
    progress.address = request->first;
    if (go_on && !go_on(progress)) break;
  }
  return search.map();
}

}  // namespace boardscan
