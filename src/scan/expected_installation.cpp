/*
 * Turns the text of a JSON report or plan into an ExpectedInstallation, or into a sentence telling
 * the user what is wrong with it. The text is parsed first, then the nodes are read and after them
 * the settings. The helpers check that a key is there and of the right type before they read it,
 * and throw NotAReport at the first mistake. The one public function catches that and returns its
 * reason, so a caller gets a whole installation or a reason, never a part of one.
 */
#include <boardscan/boards.h>
#include <boardscan/device_identification.h>
#include <boardscan/installation_plan.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include <nlohmann/json.hpp>

namespace boardscan {

namespace {

using nlohmann::json;

// Carries the whole text the caller will see, so whoever throws it has to name the node or the key
// itself.
struct NotAReport {
  std::string reason;
};

// Comparing a JSON value with a text is false for any other type, so a "kind" that is a number or
// null ends at the same message as an unknown word.
BoardReport board_of(const json& board, int node) {
  const std::string where = "node " + std::to_string(node) + ": ";
  if (!board.is_object() || !board.contains("kind") || !board.contains("address")) {
    throw NotAReport{where + "a board needs a \"kind\" and an \"address\""};
  }
  const json& kind = board["kind"];
  if (kind != "input" && kind != "output") throw NotAReport{where + "a board's \"kind\" is \"input\" or \"output\""};
  const json& address = board["address"];
  // Passing this test also proves the address to be a string. The conversion below therefore
  // cannot throw the JSON library's own exception, which the catch for NotAReport would let
  // through.
  if (address != "00" && address != "01" && address != "10" && address != "11") {
    throw NotAReport{where + "a board's \"address\" is \"00\", \"01\", \"10\" or \"11\""};
  }
  return {kind == "input" ? BoardKind::analog_input : BoardKind::analog_output, address.get<std::string>()};
}

// Reads pairs until one is not hexadecimal and leaves it to the length to show the mistake: "0AFF"
// gives 10 and 255, "0AF" gives one byte and 2 is not 3, "0AZZ" gives one byte and 2 is not 4. An
// empty text is taken as no bytes.
std::vector<std::uint8_t> bytes_of_hex(const json& text, const std::string& where) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // A value that is not text becomes a single character, which can form no pair and so is refused
  // by the length check below.
  const std::string hex = text.is_string() ? text.get<std::string>() : std::string("?");
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (digit(hex[i]) < 0 || digit(hex[i + 1]) < 0) break;
    bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  if (bytes.size() * 2 != hex.size()) throw NotAReport{where + "\"server_id\" is bytes in hexadecimal, two digits each"};
  return bytes;
}

// A node's "identification", as json_report writes it.
DeviceIdentification identification_of(const json& entry, int node) {
  const std::string where = "node " + std::to_string(node) + ": identification: ";
  if (!entry.is_object() || !entry.contains("kind")) throw NotAReport{where + "needs a \"kind\""};
  const json& kind = entry["kind"];
  DeviceIdentification identification;
  if (kind == "objects") {
    identification.kind = IdentificationKind::objects;
  } else if (kind == "server_id") {
    identification.kind = IdentificationKind::server_id;
  } else if (kind == "none") {
    identification.kind = IdentificationKind::none;
  } else if (kind == "failed") {
    identification.kind = IdentificationKind::failed;
  } else {
    throw NotAReport{where + "\"kind\" is \"objects\", \"server_id\", \"none\" or \"failed\""};
  }
  // Read whatever the kind is, because an identification that failed part of the way still holds
  // the objects that came before the failure.
  if (entry.contains("objects")) {
    if (!entry["objects"].is_object()) throw NotAReport{where + "\"objects\" is not an object"};
    const auto mistake = [&](const char* before, const std::string& name, const char* after) {
      return NotAReport{where + before + name + after};
    };
    for (const auto& [name, value] : entry["objects"].items()) {
      // Takes the names identification_object_name writes: a standard name, or "0x80" for an id
      // without one. As each id has exactly one such name, no two keys can give the same id.
      const auto id = object_id_of_name(name);
      if (!id) throw mistake("no object is named \"", name, "\"");
      if (!value.is_string()) throw mistake("object \"", name, "\" is not text");
      identification.objects.push_back({*id, value.get<std::string>()});
    }
    // The document's order of names is not kept: in the order of their ids.
    std::sort(identification.objects.begin(), identification.objects.end(),
              [](const IdentificationObject& a, const IdentificationObject& b) { return a.id < b.id; });
  }
  if (identification.kind == IdentificationKind::server_id) {
    if (!entry.contains("server_id")) throw NotAReport{where + "a server id needs its \"server_id\""};
    identification.server_id = bytes_of_hex(entry["server_id"], where);
  }
  return identification;
}

// One bad node refuses the whole document. An empty "nodes" list is accepted and expects nothing.
std::vector<ExpectedNode> nodes_of(const json& document) {
  if (!document.is_object() || !document.contains("nodes") || !document["nodes"].is_array()) {
    throw NotAReport{"no \"nodes\" list: not a boardscan report"};
  }
  std::vector<ExpectedNode> nodes;
  std::set<int> seen;
  for (const json& node : document["nodes"]) {
    if (!node.is_object() || !node.contains("address") || !node["address"].is_number_integer()) {
      throw NotAReport{"every node needs a whole-number \"address\""};
    }
    // Read wide and checked before it is narrowed: 4294967297 cut to 32 bits would pass for
    // address 1.
    const auto address = node["address"].get<long long>();
    if (address < 1 || address > 247) {
      throw NotAReport{"node address " + std::to_string(address) + " is outside 1 to 247"};
    }
    const int slave = static_cast<int>(address);
    // Done before silent addresses are skipped, so an address listed once with boards and once
    // with a failure is refused too.
    if (!seen.insert(slave).second) throw NotAReport{"node " + std::to_string(slave) + " is listed twice"};
    // A node with an empty "boards" list does not come in here: it is expected to answer, with no
    // boards.
    if (!node.contains("boards")) {
      // A silent address of an earlier report: no node expected there.
      if (node.contains("failure")) continue;
      throw NotAReport{"node " + std::to_string(slave) + ": no \"boards\" list"};
    }
    if (!node["boards"].is_array()) throw NotAReport{"node " + std::to_string(slave) + ": \"boards\" is not a list"};
    ExpectedNode expected{slave, {}, std::nullopt};
    for (const json& board : node["boards"]) expected.boards.push_back(board_of(board, slave));
    if (node.contains("identification")) expected.identification = identification_of(node["identification"], slave);
    nodes.push_back(std::move(expected));
  }
  return nodes;
}

// The longest time-out --timeout takes.
constexpr long long longest_timeout_ms = 60000;

// A whole number from `low` to `high` named `name` in `settings`, if there.
std::optional<long long> setting_number(const json& settings, const char* name, long long low, long long high,
                                        const std::string& mistake) {
  if (!settings.contains(name)) return std::nullopt;
  const json& value = settings[name];
  // The type is tested first because reading a text as a number would throw the JSON library's
  // exception. A null or 9600.0 is a mistake here, not a setting left out.
  if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high) {
    throw NotAReport{"settings: " + mistake};
  }
  return value.get<long long>();
}

// Fields the document does not name stay empty, so the caller can tell them from named ones.
// "data_bits" is checked but not handed on, as 8 is the one value accepted.
PlanSettings settings_of(const json& document) {
  PlanSettings line;
  if (!document.contains("settings")) return line;
  const json& settings = document["settings"];
  if (!settings.is_object()) throw NotAReport{"\"settings\" is not an object"};
  // The upper bound, 1073741824, fits an int, so the cast below loses nothing.
  if (const auto baud = setting_number(settings, "baud", 1, 1LL << 30, "\"baud\" is a whole number of baud")) {
    line.baud = static_cast<int>(*baud);
  }
  (void)setting_number(settings, "data_bits", 8, 8, "\"data_bits\" is 8, the only character size boardscan drives");
  if (settings.contains("parity")) {
    const json& parity = settings["parity"];
    if (parity != "none" && parity != "even" && parity != "odd") {
      throw NotAReport{"settings: \"parity\" is \"none\", \"even\" or \"odd\""};
    }
    line.parity = parity == "none" ? Parity::none : parity == "even" ? Parity::even : Parity::odd;
  }
  if (const auto stop_bits = setting_number(settings, "stop_bits", 1, 2, "\"stop_bits\" is 1 or 2")) {
    line.stop_bits = static_cast<int>(*stop_bits);
  }
  if (const auto timeout = setting_number(settings, "timeout_ms", 1, longest_timeout_ms,
                                          "\"timeout_ms\" is a whole number from 1 to 60000")) {
    line.response_timeout = std::chrono::milliseconds(*timeout);
  }
  return line;
}

}  // namespace

std::variant<ExpectedInstallation, std::string> read_expected_installation(const std::string& text) {
  // The parser would take a NUL byte for the end of the text and leave
  // whatever follows it unread.
  if (text.find('\0') != std::string::npos) return std::string("not JSON");
  // With exceptions switched off, broken syntax or bytes after the value come back as a discarded
  // value, which the next line turns into a reason.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::string("not JSON");
  try {
    ExpectedInstallation installation;
    installation.nodes = nodes_of(document);
    installation.settings = settings_of(document);
    return installation;
  } catch (const NotAReport& mistake) {
    return mistake.reason;
  }
}

}  // namespace boardscan
