// The network forms of a port, as pure code: the port names and the
// command line's verdict on them, the Telnet reader of an RFC 2217 device
// server, the Modbus TCP framing, and the texts that name the host.

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include <boardscan/real_platform.h>
#include <boardscan/bus_listening.h>
#include <boardscan/line_detection.h>

#include "app/command_line.h"
#include "modbus_tcp/mbap.h"
#include "rtu/rtu_failure_text.h"
#include "modbus_tcp/gateway_address.h"
#include "serial/network_address.h"
#include "serial/port_failure_text.h"
#include "serial/telnet_options.h"

namespace boardscan {
namespace {

using Kind = NetworkAddress::Kind;

// --- port names -------------------------------------------------------

// What the serial part reads of a name: its own forms only.
struct NameCase {
  const char* name;
  // The result is one of four: nothing for a local device, an address of the serial part's own
  // forms, the scheme of some other form, or the text of a mistake.
  SerialPortName read;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class SerialPortNameReading : public ::testing::TestWithParam<NameCase> {};

TEST_P(SerialPortNameReading, TellsDeviceAddressOtherFormOrMistake) {
  EXPECT_EQ(read_serial_port_name(GetParam().name), GetParam().read);
}

// The brackets of an IPv6 address are taken off while its zone stays in the host, and a closing
// slash is accepted. Any other scheme comes back as an OtherForm, telnet as well as modbus-tcp:
// this reader does not judge whether somebody else knows it. That verdict is port_name_mistake's,
// whose table below refuses telnet and takes modbus-tcp.
INSTANTIATE_TEST_SUITE_P(
    Names, SerialPortNameReading,
    ::testing::Values(
        NameCase{"/dev/ttyUSB0", std::monostate{}}, NameCase{"COM3", std::monostate{}},
        NameCase{"tcp://127.0.0.1:4001", NetworkAddress{Kind::raw_tcp, "127.0.0.1", 4001}},
        NameCase{"rfc2217://moxa-7.plant:950", NetworkAddress{Kind::rfc2217, "moxa-7.plant", 950}},
        NameCase{"tcp://[::1]:4001", NetworkAddress{Kind::raw_tcp, "::1", 4001}},
        NameCase{"rfc2217://[fe80::1%eth0]:950/", NetworkAddress{Kind::rfc2217, "fe80::1%eth0", 950}},
        NameCase{"modbus-tcp://10.0.0.9", OtherForm{"modbus-tcp"}},
        NameCase{"telnet://host:23", OtherForm{"telnet"}},
        NameCase{"tcp://host", std::string("no port number: tcp://HOST:PORT")}));

TEST(GatewayNameReading, Modbus_tcpFormOnly) {
  using Read = std::optional<std::variant<HostAndPort, std::string>>;
  EXPECT_EQ(read_gateway_address("modbus-tcp://10.0.0.9"), Read(HostAndPort{"10.0.0.9", 502}));
  EXPECT_EQ(read_gateway_address("modbus-tcp://10.0.0.9:5020/"), Read(HostAndPort{"10.0.0.9", 5020}));
  EXPECT_EQ(read_gateway_address("modbus-tcp://[fe80::1%2]"), Read(HostAndPort{"fe80::1%2", 502}));
  EXPECT_EQ(read_gateway_address("tcp://10.0.0.9:502"), Read());
  EXPECT_EQ(read_gateway_address("/dev/ttyUSB0"), Read());
}

// The mistake in a name, whichever link's form it has.
struct MistakeCase {
  // Held as a std::string because some rows are joined from long_host when the table is built.
  std::string name;
  std::optional<std::string> mistake;
};

// Cut to 40 characters, since a few rows have names of more than 5000 and would flood the test's
// output.
void PrintTo(const MistakeCase& c, std::ostream* os) { *os << c.name.substr(0, 40); }

class PortNameMistake : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(PortNameMistake, NamedInWordsThatEndASentence) {
  EXPECT_EQ(port_name_mistake(GetParam().name), GetParam().mistake);
}

// Far past the 253 characters a host name may have. The row that adds "!" to it expects the
// complaint about the name and not the one about its length, so the characters have to be checked
// before the length.
const std::string long_host(5000, 'a');

// The port rows sit around the limits, 0 and 65536, and around lenient number parsing: "+80" and
// "80x" would pass a parser that takes a sign or stops at the first non-digit. Advice on brackets
// repeats the name corrected, with its port if it seems to have one. The echo is cut at 60 bytes,
// and in the last row the opening bracket is one of them, so 59 letters follow it.
INSTANTIATE_TEST_SUITE_P(
    Names, PortNameMistake,
    ::testing::Values(
        MistakeCase{"/dev/ttyUSB0", std::nullopt}, MistakeCase{"tcp://127.0.0.1:4001", std::nullopt},
        MistakeCase{"modbus-tcp://[fe80::1%eth0]:5020", std::nullopt},
        MistakeCase{"tcp://:4001", "no host named: tcp://HOST:PORT"},
        MistakeCase{"modbus-tcp://", "no host named: modbus-tcp://HOST[:PORT]"},
        MistakeCase{"tcp://host", "no port number: tcp://HOST:PORT"},
        MistakeCase{"rfc2217://host:", "the port number must be 1 to 65535"},
        MistakeCase{"tcp://host:0", "the port number must be 1 to 65535"},
        MistakeCase{"tcp://host:65536", "the port number must be 1 to 65535"},
        MistakeCase{"tcp://host:+80", "the port number must be 1 to 65535"},
        MistakeCase{"tcp://host:80x", "the port number must be 1 to 65535"},
        MistakeCase{"modbus-tcp://gw:x", "the port number must be 1 to 65535"},
        MistakeCase{"tcp://user@host:80", "'user@host' is not a host name or address"},
        MistakeCase{"tcp://[::1:80", "an IPv6 address needs its closing ']'"},
        MistakeCase{"tcp://[::1]80", "a ':' and the port number go after the IPv6 address"},
        MistakeCase{"tcp://[::g]:80", "'::g' is not an IPv6 address"},
        // An IPv6 address without brackets cannot be told from its port.
        MistakeCase{"rfc2217://::1:5", "write an IPv6 address in brackets: rfc2217://[::1]:5"},
        MistakeCase{"tcp://fe80::1%eth0:4001", "write an IPv6 address in brackets: tcp://[fe80::1%eth0]:4001"},
        MistakeCase{"modbus-tcp://fe80::1", "write an IPv6 address in brackets: modbus-tcp://[fe80::1]"},
        // A zone is an interface's name or number.
        MistakeCase{"tcp://[fe80::1%]:4001", "'' is not a zone (an interface, such as fe80::1%eth0)"},
        MistakeCase{"tcp://[fe80::1%e/0]:4001", "'e/0' is not a zone (an interface, such as fe80::1%eth0)"},
        MistakeCase{"telnet://host:23",
                    "unknown kind of port 'telnet://'; one of tcp://HOST:PORT, rfc2217://HOST:PORT, "
                    "modbus-tcp://HOST[:PORT]"},
        // A long host is not echoed whole: its first 60 bytes, then "...".
        MistakeCase{"tcp://" + long_host + ":1", "a host name has at most 253 characters; this one has 5000"},
        MistakeCase{"tcp://" + long_host + "!:1", "'" + std::string(60, 'a') + "...' is not a host name or address"},
        MistakeCase{"modbus-tcp://" + long_host + "::1",
                    "write an IPv6 address in brackets: modbus-tcp://[" + std::string(59, 'a') + "..."}));

// The reverse of the reading: a host with colons gets its brackets back, since otherwise its last
// group could not be told from the port. The result can be put behind a scheme and read again.
TEST(PortNameText, HostAndPortAsTyped) {
  EXPECT_EQ(host_and_port({"127.0.0.1", 4001}), "127.0.0.1:4001");
  EXPECT_EQ(host_and_port({"::1", 502}), "[::1]:502");
  EXPECT_EQ(host_and_port({"fe80::1%eth0", 502}), "[fe80::1%eth0]:502");
}

// --- what the real master can do through each form -------------------

struct AbilityCase {
  const char* port;
  // The rows fill this by position, so a new member must go at the end or every row shifts its
  // meaning. Rows that give five values leave the sixth, the time-out, at its default, and that
  // default is compared too.
  PortAbilities can;
};

void PrintTo(const AbilityCase& c, std::ostream* os) { *os << c.port; }

class PortAbilitiesByForm : public ::testing::TestWithParam<AbilityCase> {};

// Only the name is passed, so the hosts and devices in the table need not exist.
TEST_P(PortAbilitiesByForm, FromTheNameAlone) { EXPECT_EQ(port_abilities(GetParam().port), GetParam().can); }

// frames_line, sets_line, listens, traces, switches_rs485, the time-out
// taken when none is given: a gateway's covers its own wait for a silent node
INSTANTIATE_TEST_SUITE_P(
    Forms, PortAbilitiesByForm,
    ::testing::Values(AbilityCase{"/dev/ttyUSB0", {true, true, true, true, true}},
                      AbilityCase{"COM3", {true, true, true, true, true}},
                      AbilityCase{"tcp://10.0.0.5:4001", {true, false, false, true, false}},
                      AbilityCase{"rfc2217://[::1]:950", {true, true, true, true, false}},
                      AbilityCase{"modbus-tcp://gw", {false, false, false, false, false, std::chrono::milliseconds{3000}}}));

// The master refuses what the port cannot do before it connects: nothing
// listens at port 9 of the test network, and nothing is reached.
struct RefusalCase {
  const char* port;
  // One text serves both functions, because both would have to set the line. The master's own
  // listen changes no setting and has its own text below.
  const char* detect;  // what detect_line_settings and listen_to_bus say
  const char* listen;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.port; }

class LibraryRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Each call has its own try block and reports with ADD_FAILURE, which does not end the test, so
// one call that wrongly goes ahead does not hide the others. The texts are compared whole, because
// a connection error in place of the refusal would mean that the port had been tried first.
TEST_P(LibraryRefusal, DetectAndListenThroughALineSetElsewhere) {
  RealPlatform real(LineSettings{}, ColourChoice::never);
  ModbusMaster& modbus = real.platform().modbus;
  const std::string port = GetParam().port;
  try {
    (void)detect_line_settings(port, {1, 2}, LineSettings{}, modbus, nullptr);
    ADD_FAILURE() << "detect_line_settings went ahead";
  } catch (const InvalidValueFailure& refusal) {
    EXPECT_EQ(std::string(refusal.what()), GetParam().detect);
  }
  // Whether the user gave the line settings or they are defaults makes no difference to the
  // refusal: both runs expect the same text.
  for (const bool given : {false, true}) {
    try {
      (void)listen_to_bus(port, LineSettings{}, given, std::chrono::milliseconds{100}, modbus, nullptr);
      ADD_FAILURE() << "listen_to_bus went ahead";
    } catch (const InvalidValueFailure& refusal) {
      EXPECT_EQ(std::string(refusal.what()), GetParam().detect);
    }
    // Asks the master directly, without listen_to_bus in front of it, so the master has to refuse
    // by itself. The empty callback is enough, as no frame may be reported before the refusal.
    try {
      (void)modbus.listen(port, std::chrono::milliseconds{100}, nullptr);
      ADD_FAILURE() << "listen went ahead";
    } catch (const InvalidValueFailure& refusal) {
      EXPECT_EQ(std::string(refusal.what()), GetParam().listen);
    }
  }
}

// Ports that cannot set their line are of two kinds, and the texts differ with them: a device
// server is named with its host and port, while a gateway is described in general, with the advice
// to set the line on it.
INSTANTIATE_TEST_SUITE_P(
    Forms, LibraryRefusal,
    ::testing::Values(
        RefusalCase{"tcp://127.0.0.1:9",
                    "cannot set or search the line settings of tcp://127.0.0.1:9: the device server 127.0.0.1:9 sets "
                    "its own line",
                    "cannot listen to the line of tcp://127.0.0.1:9: the device server 127.0.0.1:9 sets its own "
                    "line"},
        RefusalCase{"modbus-tcp://127.0.0.1:9",
                    "a Modbus TCP gateway sets its own line: baud rate, parity and stop bits are set on it",
                    "a Modbus TCP gateway frames its own line: what it carries cannot be heard from here"}));

// A plain test beside the parameterised ones of the same name; those run as Forms/LibraryRefusal,
// so the two do not clash. RS485 mode and the observer belong to the platform and not to the call,
// so what the port cannot do comes to light only when open_node meets its name.
TEST(LibraryRefusal, Rs485AndTraceWhereThePortCannot) {
  LineSettings rs485;
  rs485.rs485 = true;
  // The rfc2217 port is refused as well, although it can set baud rate and parity: switching RS485
  // is an ability of its own, which the table of abilities gives to local devices only.
  for (const char* port : {"tcp://127.0.0.1:9", "rfc2217://127.0.0.1:9"}) {
    RealPlatform real(rs485, ColourChoice::never);
    try {
      (void)real.platform().modbus.open_node(port, 1);
      ADD_FAILURE() << port << ": opened with RS485 mode";
    } catch (const InvalidValueFailure& refusal) {
      EXPECT_EQ(std::string(refusal.what()), "cannot switch RS485 mode through " + std::string(port) +
                                                 ": the device server 127.0.0.1:9 sets its own line");
    }
  }
  RealPlatform gateway(rs485, ColourChoice::never);
  EXPECT_THROW((void)gateway.platform().modbus.open_node("modbus-tcp://127.0.0.1:9", 1), InvalidValueFailure);
  RealPlatform traced(LineSettings{}, ColourChoice::never);
  // The observer has to be in place before the node is opened, since its presence is what the
  // gateway refuses. It does nothing, as no exchange may take place.
  traced.observe_exchanges([](const ExchangeRecord&) {});
  try {
    (void)traced.platform().modbus.open_node("modbus-tcp://127.0.0.1:9", 1);
    ADD_FAILURE() << "a gateway's exchanges were to be traced";
  } catch (const InvalidValueFailure& refusal) {
    EXPECT_EQ(std::string(refusal.what()),
              "cannot show the exchanges through modbus-tcp://127.0.0.1:9: a Modbus TCP gateway frames its own line");
  }
}

// --- the command line -------------------------------------------------

TEST(NetworkPortOptions, LineOptionsTimeTheLineBehindADeviceServer) {
  std::ostringstream out;
  std::ostringstream err;
  // The raw tcp port takes --baud and --parity too, although nothing can be set through it. So the
  // command line must not use the ability to set the line as its test for these options.
  for (const char* port : {"tcp://127.0.0.1:4001", "rfc2217://127.0.0.1:4002"}) {
    const auto result =
        read_command_line({"--port", port, "--baud", "9600", "--parity", "even", "--trace", "t"}, out, err);
    // An ASSERT and not an EXPECT: with another alternative in the variant, the std::get below
    // would throw and hide the parser's message in err.
    ASSERT_TRUE(std::holds_alternative<Options>(result)) << err.str();
    EXPECT_EQ(std::get<Options>(result).line.baud, 9600);
  }
  // A time-out given by the user must arrive as it is, here 1500 ms, and not be replaced by the
  // 3000 ms a gateway has when none is given.
  const auto gateway = read_command_line({"--port", "modbus-tcp://gw", "--timeout", "1500", "--json"}, out, err);
  ASSERT_TRUE(std::holds_alternative<Options>(gateway)) << err.str();
  EXPECT_EQ(std::get<Options>(gateway).line.response_timeout, std::chrono::milliseconds(1500));
  // Detection is accepted through an RFC 2217 server, which is the one network form that can both
  // set its line and listen to it.
  const auto detect = read_command_line({"--port", "rfc2217://127.0.0.1:4002", "--detect"}, out, err);
  ASSERT_TRUE(std::holds_alternative<Options>(detect)) << err.str();
  EXPECT_TRUE(std::get<Options>(detect).mode == ModeKind::detect);
}

// --- Telnet as an RFC 2217 server speaks it ----------------------------

using telnet::Bytes;

struct TelnetCase {
  const char* name;
  // Where one chunk ends and the next begins is part of the case: the reader has to remember a
  // half-read command from one feed to the next.
  std::vector<Bytes> chunks;  // as the connection gave them
  Bytes data;                 // the line's bytes
  Bytes answer;               // what the client says back
  std::vector<telnet::ComPortReply> replies;
  bool refused = false;
};

void PrintTo(const TelnetCase& c, std::ostream* os) { *os << c.name; }

class TelnetReading : public ::testing::TestWithParam<TelnetCase> {};

TEST_P(TelnetReading, SplitsDataNegotiationAndReplies) {
  telnet::Reader reader;
  Bytes data;
  Bytes answer;
  // Data and answers are added to the same buffers over all chunks, so the expected bytes of a row
  // are those of the whole stream, however it was cut.
  for (const Bytes& chunk : GetParam().chunks) reader.feed(chunk, data, answer);
  EXPECT_EQ(data, GetParam().data);
  EXPECT_EQ(answer, GetParam().answer);
  EXPECT_EQ(reader.take_replies(), GetParam().replies);
  // Taking the replies also empties the list. If they stayed, a reply to an earlier setting could
  // be taken for the answer to a later one.
  EXPECT_TRUE(reader.take_replies().empty());
  EXPECT_EQ(reader.com_port_refused(), GetParam().refused);
}

using C = telnet::ComPortCommand;

// 0xFF is the byte that opens a command, so as data it comes doubled, also within a reply: the
// speed 0xFF00 is sent as 0x00, 0x00, 0xFF, 0xFF, 0x00. In settings_replies_among_data the speed
// is 0x2580, or 9600, and the end mark of the third reply is split between two chunks. Refusals
// are said once per option, because two ends that answer every repeat could go on for ever. A
// subnegotiation without end is read past, not stored, and the byte after it is data again.
INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetReading,
    ::testing::Values(
        TelnetCase{"plain_data", {{0x01, 0x04, 0x0A}}, {0x01, 0x04, 0x0A}, {}, {}},
        TelnetCase{"doubled_iac_is_one_data_byte", {{0x01, 0xFF, 0xFF, 0x02}}, {0x01, 0xFF, 0x02}, {}, {}},
        TelnetCase{"doubled_iac_split_between_reads", {{0x01, 0xFF}, {0xFF, 0x02}}, {0x01, 0xFF, 0x02}, {}, {}},
        // ser2net's greeting: WILL SGA, DO SGA, WILL ECHO, DONT ECHO, DO BINARY, WILL BINARY, DO COM-PORT.
        // What the client asked for is acknowledged without a word; only ECHO is refused.
        TelnetCase{"greeting_of_a_device_server",
                   {{0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x01, 0xFF, 0xFE, 0x01, 0xFF, 0xFD, 0x00, 0xFF,
                     0xFB, 0x00, 0xFF, 0xFD, 0x2C}},
                   {},
                   {0xFF, 0xFE, 0x01},
                   {}},
        TelnetCase{"an_option_asked_for_again_and_again_is_refused_once",
                   {{0xFF, 0xFD, 0x18, 0xFF, 0xFD, 0x18}, {0xFF, 0xFB, 0x05, 0xFF, 0xFB, 0x05, 0xFF, 0xFD, 0x18}},
                   {},
                   {0xFF, 0xFC, 0x18, 0xFF, 0xFE, 0x05},
                   {}},
        TelnetCase{"an_agreed_option_withdrawn_is_agreed_off_once",
                   {{0xFF, 0xFD, 0x00, 0xFF, 0xFE, 0x00, 0xFF, 0xFE, 0x00, 0xFF, 0xFD, 0x00}},
                   {},
                   {0xFF, 0xFC, 0x00, 0xFF, 0xFB, 0x00},
                   {}},
        TelnetCase{"com_port_refused", {{0xFF, 0xFE, 0x2C}}, {}, {}, {}, true},
        TelnetCase{"settings_replies_among_data",
                   {{0x01, 0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0, 0x02},
                    {0xFF, 0xFA, 0x2C, 0x66, 0x08, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x67, 0x01, 0xFF},
                    {0xF0, 0xFF, 0xFA, 0x2C, 0x68, 0x02, 0xFF, 0xF0}},
                   {0x01, 0x02},
                   {},
                   {{C::baud, 9600}, {C::data_bits, 8}, {C::parity, telnet::parity_none}, {C::stop_bits, 2}}},
        TelnetCase{"a_speed_holding_0xff_comes_doubled",
                   {{0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xF0}},
                   {},
                   {},
                   {{C::baud, 0xFF00}}},
        TelnetCase{"other_subnegotiations_and_other_com_port_notices_are_passed_over",
                   {{0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x6A, 0x30, 0xFF, 0xF0, 0x07}},
                   {0x07},
                   {},
                   {}},
        TelnetCase{"a_reply_of_the_wrong_length_is_no_reply",
                   {{0xFF, 0xFA, 0x2C, 0x65, 0x25, 0x80, 0xFF, 0xF0}},
                   {},
                   {},
                   {}},
        TelnetCase{"an_endless_subnegotiation_keeps_nothing",
                   {{0xFF, 0xFA, 0x2C, 0x65}, Bytes(100000, 0x41), {0xFF, 0xF0, 0x09}},
                   {0x09},
                   {},
                   {}},
        TelnetCase{"a_command_inside_a_subnegotiation_ends_it",
                   {{0xFF, 0xFA, 0x2C, 0x65, 0xFF, 0xFD, 0x18, 0x05}},
                   {0x05},
                   {0xFF, 0xFC, 0x18},
                   {}},
        TelnetCase{"commands_without_an_option_are_passed_over", {{0xFF, 0xF1, 0x01, 0xFF, 0xF9, 0x02}}, {0x01, 0x02}, {}, {}}));

// Nobody takes the replies while 1000 of them come in, so without a limit a talkative server would
// make the list grow as long as the port is open. Only the number kept is checked, not which ones.
TEST(TelnetReading, KeepsABoundedNumberOfReplies) {
  telnet::Reader reader;
  Bytes data;
  Bytes answer;
  const Bytes reply = {0xFF, 0xFA, 0x2C, 0x66, 0x08, 0xFF, 0xF0};
  for (int i = 0; i < 1000; ++i) reader.feed(reply, data, answer);
  EXPECT_EQ(reader.take_replies().size(), telnet::Reader::kept_replies);
}

// A speed goes as four bytes, high byte first: 9600 is 0x00, 0x00, 0x25, 0x80. Doubling applies to
// the value as well, so the speed 0xFF makes the request 11 bytes long instead of 10; sent single,
// the 0xFF would be read together with the byte after it. The other settings are one byte each.
// The replies in the table above carry these command numbers plus 100, for a speed 0x65 to the
// request's 0x01.
TEST(TelnetWriting, DoublesIacAndEncodesTheCommands) {
  EXPECT_EQ(telnet::escaped(Bytes{0x01, 0xFF, 0x02}), (Bytes{0x01, 0xFF, 0xFF, 0x02}));
  EXPECT_EQ(telnet::com_port_request(C::baud, 9600), (Bytes{0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0}));
  EXPECT_EQ(telnet::com_port_request(C::baud, 0xFF), (Bytes{0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF0}));
  EXPECT_EQ(telnet::com_port_request(C::parity, telnet::parity_even), (Bytes{0xFF, 0xFA, 0x2C, 0x03, 0x03, 0xFF, 0xF0}));
  EXPECT_EQ(telnet::com_port_request(C::stop_bits, 0), (Bytes{0xFF, 0xFA, 0x2C, 0x04, 0x00, 0xFF, 0xF0}));
}

// --- Modbus TCP framing -----------------------------------------------

TEST(MbapRequest, HeaderUnitAndPdu) {
  // After the transaction come two zero bytes for the protocol and then the length, which counts
  // the unit as well as the PDU: 1 + 5 = 6.
  EXPECT_EQ(mbap::request(0x1234, 5, modbus::read_request(modbus::read_input_registers, 0, 5)),
            (mbap::Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x05, 0x04, 0x00, 0x00, 0x00, 0x05}));
}

struct MbapCase {
  const char* name;
  std::vector<mbap::Bytes> chunks;
  std::vector<mbap::Frame> frames;
  bool broken = false;
  // Bytes held of a frame that is not whole yet. The rows with a broken stream expect 0 here, so
  // what was read of it must be let go.
  std::size_t waiting = 0;
};

void PrintTo(const MbapCase& c, std::ostream* os) { *os << c.name; }

class MbapReading : public ::testing::TestWithParam<MbapCase> {};

TEST_P(MbapReading, GivesWholeFramesOrGivesUp) {
  mbap::Reader reader;
  std::vector<mbap::Frame> frames;
  bool fine = true;
  // feed stands before && on purpose: the other way round, the first refusal would stop the calls,
  // and the row that sends a good frame after junk would not test anything.
  for (const auto& chunk : GetParam().chunks) fine = reader.feed(chunk, frames) && fine;
  EXPECT_EQ(frames, GetParam().frames);
  // The refusal must show in both places, in what feed returned and in the state that broken()
  // reports afterwards.
  EXPECT_EQ(!fine, GetParam().broken);
  EXPECT_EQ(reader.broken(), GetParam().broken);
  EXPECT_EQ(reader.waiting(), GetParam().waiting);
}

// The length counts the unit and the PDU: 5 is 1 + 4 in the first row. It may be 2 to 254; 1 would
// leave no PDU, and 255 is one more than the longest of 253 bytes allows. The two rows with a
// length too large stop after the unit byte, so the refusal cannot wait for the body; otherwise a
// length of 65535 would keep the reader collecting. There is no way to find the next frame start
// in a broken stream, so a good frame behind junk gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Streams, MbapReading,
    ::testing::Values(
        MbapCase{"one_answer", {{0, 1, 0, 0, 0, 5, 1, 4, 2, 0, 7}}, {{1, 1, {4, 2, 0, 7}}}},
        MbapCase{"byte_by_byte", {{0}, {1}, {0}, {0}, {0}, {3}, {2}, {0x84}, {0x0B}}, {{1, 2, {0x84, 0x0B}}}},
        MbapCase{"two_in_one_read_and_a_third_begun",
                 {{0, 1, 0, 0, 0, 3, 1, 0x84, 2, 0, 2, 0, 0, 0, 3, 1, 0x84, 2, 0, 3, 0, 0}},
                 {{1, 1, {0x84, 2}}, {2, 1, {0x84, 2}}},
                 false,
                 4},
        MbapCase{"another_protocol", {{0, 1, 0, 1, 0, 3, 1, 0x84, 2}}, {}, true},
        MbapCase{"a_length_of_65535_is_refused_at_the_header", {{0, 1, 0, 0, 0xFF, 0xFF, 1}}, {}, true},
        MbapCase{"a_length_past_the_longest_pdu", {{0, 1, 0, 0, 0x00, 0xFF, 1}}, {}, true},
        MbapCase{"a_length_without_a_pdu", {{0, 1, 0, 0, 0, 1, 1}}, {}, true},
        MbapCase{"nothing_is_read_after_junk", {{'H', 'T', 'T', 'P'}, {0, 1, 0, 0, 0, 3, 1, 0x84, 2}}, {}, true},
        MbapCase{"the_longest_pdu",
                 {[] {
                   // The seven bytes are the header with the unit; resize adds the 253 of the PDU,
                   // 260 in all. The length field says 254, since the unit is counted in it.
                   mbap::Bytes frame = {0, 9, 0, 0, 0, 254, 3};
                   frame.resize(7 + 253, 0x11);
                   return frame;
                 }()},
                 {{9, 3, mbap::Bytes(253, 0x11)}}}));

// The function comes back with its top bit set, so 4 is answered by 0x84 and 43 by 0xAB. All three
// things must fit: two bytes exactly, the function that was asked, and code 10 or 11. Anything
// else has no value and is left to be read as an ordinary answer.
TEST(MbapGatewayException, TenAndElevenOfTheFunctionAskedOnly) {
  const auto code = [](mbap::Bytes pdu, std::uint8_t function) { return mbap::gateway_exception(pdu, function); };
  EXPECT_EQ(code({0x84, 0x0B}, 4), 11);
  EXPECT_EQ(code({0x84, 0x0A}, 4), 10);
  EXPECT_EQ(code({0xAB, 0x0B}, 43), 11);
  EXPECT_EQ(code({0x84, 0x02}, 4), std::nullopt);        // the node's own refusal
  EXPECT_EQ(code({0x83, 0x0B}, 4), std::nullopt);        // of another function
  EXPECT_EQ(code({0x04, 0x0B}, 4), std::nullopt);        // no exception
  EXPECT_EQ(code({0x84, 0x0B, 0x00}, 4), std::nullopt);  // too long for one
}

// What each frame from a gateway is, among the requests sent and not yet
// answered: steps of sending, a time-out passing and a frame coming.
struct GatewayStep {
  enum class Kind { send, time_out, frame, forget } kind;
  std::uint16_t transaction = 0;  // send: the id it gets; frame: the frame's
  // For a sending step the unit that is asked, for a frame the unit it claims to come from. The
  // two differ in the rows about another unit.
  std::uint8_t unit = 0;
  mbap::Bytes pdu{};  // send: the request's; frame: the answer's
  // Expected of a frame step only; the other kinds leave it and unit_asked at their defaults,
  // which are not looked at.
  mbap::Role role = mbap::Role::stray;
  // The unit of the request the frame was matched to, which need not be the frame's own unit. It
  // stays -1 for a stray, which matches no request.
  int unit_asked = -1;
};

// The transaction is what the test expects and not what it hands over: Requests numbers by itself,
// from 1 on. The request is the same read of five input registers each time, so the answers below
// can be shared.
GatewayStep send(std::uint16_t transaction, std::uint8_t unit) {
  return {GatewayStep::Kind::send, transaction, unit, modbus::read_request(modbus::read_input_registers, 0, 5)};
}
GatewayStep time_out() { return {GatewayStep::Kind::time_out}; }
// The connection is gone, and with it whatever was still owed on it. The numbering goes on, as the
// last row of the table shows.
GatewayStep forget() { return {GatewayStep::Kind::forget}; }
GatewayStep frame(std::uint16_t transaction, std::uint8_t unit, mbap::Bytes pdu, mbap::Role role, int unit_asked = -1) {
  return {GatewayStep::Kind::frame, transaction, unit, std::move(pdu), role, unit_asked};
}

// A fitting answer to the read that send() makes: function 4 and 10 bytes for five registers.
const mbap::Bytes registers = {4, 10, 0, 1, 0, 1, 0, 8, 0, 8, 0, 8};
// This and the next are the gateway speaking for itself, with codes 11 and 10. The one after them,
// code 2, is the node's own refusal, so coming late it still proves that the node is there.
const mbap::Bytes node_silent = {0x84, 0x0B};
const mbap::Bytes no_path = {0x84, 0x0A};
const mbap::Bytes refused = {0x84, 0x02};
const mbap::Bytes other_function = {3, 2, 0, 0};

struct GatewayCase {
  const char* name;
  std::vector<GatewayStep> steps;
  // Requests without an answer when the steps are done, those that timed out and the one still
  // being waited for alike.
  std::size_t owed_at_end = 0;
};

void PrintTo(const GatewayCase& c, std::ostream* os) { *os << c.name; }

class GatewayAnswers : public ::testing::TestWithParam<GatewayCase> {};

TEST_P(GatewayAnswers, ByTransactionAndUnit) {
  using mbap::Role;
  mbap::Requests requests;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const GatewayStep& step = GetParam().steps[i];
    switch (step.kind) {
      case GatewayStep::Kind::send:
        // Only the unit and the function are recorded, which is all that place needs later to tell
        // whether an answer fits its request.
        EXPECT_EQ(requests.sent(step.unit, step.pdu.front()), step.transaction) << "step " << i;
        break;
      case GatewayStep::Kind::time_out: requests.timed_out(); break;
      case GatewayStep::Kind::forget: requests.forget(); break;
      case GatewayStep::Kind::frame: {
        // The transaction finds the request, and only then are unit and function held against it.
        // That is why a frame from the wrong unit can still name the unit that was asked.
        const mbap::Placed placed = requests.place({step.transaction, step.unit, step.pdu});
        EXPECT_EQ(placed.role, step.role) << "step " << i;
        EXPECT_EQ(placed.unit_asked, step.unit_asked) << "step " << i;
        break;
      }
    }
  }
  EXPECT_EQ(requests.owed(), GetParam().owed_at_end);
}

using mbap::Role;

// In queued_behind_silent_units three requests have timed out when their answers come. The two
// gateway exceptions are passed over, the registers of unit 4 count as a late answer, and only
// transaction 4 is the answer being waited for. A frame settles its request even if it does not
// fit: after answer_for_the_next_unit nothing is owed. A stray settles nothing, so never_sent ends
// with 1 still owed.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, GatewayAnswers,
    ::testing::Values(
        GatewayCase{"answer_in_time", {send(1, 1), frame(1, 1, registers, Role::answer, 1)}},
        GatewayCase{"gateway_silence_in_time_is_the_answer", {send(1, 2), frame(1, 2, node_silent, Role::answer, 2)}},
        // A gateway that waits longer than the time-out for a silent unit,
        // one request at a time: each answer comes in turn, after its own
        // request's time-out, while later ones are asked.
        GatewayCase{"queued_behind_silent_units",
                    {send(1, 2), time_out(), send(2, 3), time_out(), send(3, 4), time_out(), send(4, 5),
                     frame(1, 2, node_silent, Role::passed_over, 2), frame(2, 3, no_path, Role::passed_over, 3),
                     frame(3, 4, registers, Role::late_answer, 4), frame(4, 5, registers, Role::answer, 5)}},
        GatewayCase{"owed_after_the_last_request",
                    {send(1, 2), time_out(), send(2, 4), time_out(), frame(1, 2, node_silent, Role::passed_over, 2)},
                    1},
        GatewayCase{"a_late_refusal_is_the_nodes",
                    {send(1, 2), time_out(), send(2, 3), frame(1, 2, refused, Role::late_answer, 2)},
                    1},
        GatewayCase{"answer_for_the_next_unit", {send(1, 2), frame(1, 3, registers, Role::other_unit, 2)}},
        GatewayCase{"answer_for_unit_0", {send(1, 2), frame(1, 0, registers, Role::other_unit, 2)}},
        GatewayCase{"a_late_answer_for_another_unit_is_not_the_nodes",
                    {send(1, 2), time_out(), send(2, 3), frame(1, 3, registers, Role::passed_over, 2)},
                    1},
        GatewayCase{"a_late_answer_of_another_function_is_not_the_nodes",
                    {send(1, 2), time_out(), send(2, 3), frame(1, 2, other_function, Role::passed_over, 2)},
                    1},
        GatewayCase{"answered_twice", {send(1, 1), frame(1, 1, registers, Role::answer, 1), frame(1, 1, registers, Role::stray)}},
        GatewayCase{"never_sent", {send(1, 1), frame(7, 1, registers, Role::stray)}, 1},
        GatewayCase{"nothing_owed_on_a_closed_connection",
                    {send(1, 1), time_out(), forget(), frame(1, 1, registers, Role::stray), send(2, 1),
                     frame(2, 1, registers, Role::answer, 1)}}));

TEST(GatewayAnswers, AGatewayThatNeverAnswersIsOwedABoundedNumber) {
  mbap::Requests requests;
  // Ten more than may be owed, so the first ten have to go. The units run from 1 to 247 and start
  // over: i = 246 gives 247, and i = 247 gives 1 again.
  for (std::size_t i = 0; i < mbap::Requests::most_owed + 10; ++i) {
    (void)requests.sent(static_cast<std::uint8_t>(1 + i % 247), modbus::read_input_registers);
    // Every request is given up before the next is sent, so all of them would still be owed if
    // there were no limit.
    requests.timed_out();
  }
  EXPECT_EQ(requests.owed(), mbap::Requests::most_owed);
  // The oldest are given up; the newest are still placed as late.
  EXPECT_EQ(requests.place({1, 1, registers}).role, mbap::Role::stray);
  // The last request: i was most_owed + 9, its transaction is one more because the numbering
  // starts at 1, and its unit follows from the same sum as in the loop. Change both together, or
  // the frame no longer fits and is not placed as late.
  EXPECT_EQ(requests.place({mbap::Requests::most_owed + 10, (mbap::Requests::most_owed + 9) % 247 + 1, registers}).role,
            mbap::Role::late_answer);
}

// --- texts naming the host --------------------------------------------

struct TroubleCase {
  const char* name;
  PortTrouble::Event event;
  const char* device;
  // An errno value. For a network port it may stand for something other than its usual text:
  // ENOENT, for example, is a host that was not found.
  int error;
  const char* text;
};

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

class NetworkTrouble : public ::testing::TestWithParam<TroubleCase> {};

// A serial line's texts are the link's verdict on the port; a gateway's
// are the Modbus TCP link's own.
TEST_P(NetworkTrouble, NamesTheHost) {
  const std::string device = GetParam().device;
  // The device's name decides which link's wording is tested, so both kinds of row can share one
  // table.
  if (gateway_address(device)) {
    // The gateway's text knows two situations only, failed while open or not opened, so the event
    // is reduced to a yes or no.
    EXPECT_EQ(gateway_trouble_text(device, GetParam().event == PortTrouble::Event::failed, GetParam().error),
              GetParam().text);
    return;
  }
  // Only the fields that the port's text depends on are filled in; the rest of the verdict stays
  // at its defaults.
  LinkVerdict verdict;
  verdict.kind = FailureKind::port;
  verdict.port.event = GetParam().event;
  verdict.port.device = device;
  verdict.port.error_number = GetParam().error;
  EXPECT_EQ(describe(verdict), GetParam().text);
}

using E = PortTrouble::Event;

INSTANTIATE_TEST_SUITE_P(
    Texts, NetworkTrouble,
    ::testing::Values(
        TroubleCase{"refused", E::open_refused, "tcp://10.0.0.5:4001", ECONNREFUSED,
                    "cannot open tcp://10.0.0.5:4001: connection refused: nothing listens at that port"},
        TroubleCase{"no_such_host", E::open_refused, "rfc2217://moxa:950", ENOENT, "cannot open rfc2217://moxa:950: no such host"},
        TroubleCase{"connect_timed_out", E::open_refused, "rfc2217://moxa:950", ETIMEDOUT,
                    "cannot open rfc2217://moxa:950: the host did not answer in time"},
        TroubleCase{"not_rfc2217", E::open_refused, "rfc2217://moxa:950", EPROTO,
                    "cannot open rfc2217://moxa:950: the device server does not take line settings (it does not "
                    "speak RFC 2217)"},
        TroubleCase{"settings_unanswered", E::open_refused, "rfc2217://moxa:950", ETIME,
                    "cannot open rfc2217://moxa:950: the device server did not answer the line settings in time (does "
                    "it speak RFC 2217?)"},
        TroubleCase{"dropped", E::failed, "tcp://10.0.0.5:4001", ECONNRESET,
                    "device server 10.0.0.5:4001 failed: the other end closed the connection"},
        TroubleCase{"gateway_junk", E::failed, "modbus-tcp://gw", EPROTO, "gateway gw:502 failed: the other end does not speak Modbus TCP"},
        TroubleCase{"unreachable", E::open_refused, "modbus-tcp://[::1]:5020", EHOSTUNREACH,
                    "cannot open modbus-tcp://[::1]:5020: the host cannot be reached"}));

}  // namespace
}  // namespace boardscan
