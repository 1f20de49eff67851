/*
 * Checks how a list of arguments turns into either an exit status or a set of options, without
 * running a scan. read_command_line returns a variant: an int ends the run, 2 with a message on
 * the error stream or 0 with the requested text on the output stream, while Options lets the scan
 * go ahead. Tables of rows drive the refusals and the answers through parameterised tests, and
 * options_of unwraps the successful case for the tests of single settings. Address lists are also
 * read and written back directly, through read_address_list and address_list_text. Both output
 * streams are string streams made afresh for each call, so a test sees only what its own call
 * printed.
 */
#include "app/command_line.h"

#include "app/address_list.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace boardscan {
namespace {

// A row of the refusal tables: arguments as typed after the program name, and the message they
// must produce. The message is compared whole, so a change of wording in the program has to be
// made in these rows too.
struct Refusal {
  std::vector<std::string> arguments;
  std::string first_line;  // on standard error
};

// Names a failing row by its arguments; without it googletest would fall back on dumping the bytes
// of the struct.
void PrintTo(const Refusal& c, std::ostream* os) {
  for (const auto& argument : c.arguments) *os << argument << ' ';
}

// The fixture is empty and exists to carry the rows. It is instantiated twice, as Cases and as
// NetworkForms further down, so that the network port names go through the very same checks.
class CommandLineMistake : public ::testing::TestWithParam<Refusal> {};

TEST_P(CommandLineMistake, IsOneLineAndTheUsageOnStandardErrorThenStatusTwo) {
  std::ostringstream out;
  std::ostringstream err;
  const auto result = read_command_line(GetParam().arguments, out, err);
  // ASSERT, not EXPECT: std::get<int> on the next line would throw if the arguments had been
  // accepted and the variant held Options.
  ASSERT_TRUE(std::holds_alternative<int>(result));
  EXPECT_EQ(std::get<int>(result), 2);
  // Nothing may reach standard output on a mistake, so that a reader of a JSON or CSV document
  // never receives a usage text in its place.
  EXPECT_EQ(out.str(), "");
  const std::string printed = err.str();
  // Cuts at the first newline, so the row holds only the message. The usage is looked for
  // separately, with a newline before it, which proves that it begins a line of its own.
  EXPECT_EQ(printed.substr(0, printed.find('\n')), GetParam().first_line);
  EXPECT_NE(printed.find("\nusage: boardscan"), std::string::npos);
}

// Several rows hold two mistakes or a boundary. Three ports with COM3 repeated give the duplicate
// message, and --port with --find is refused however many ports there are. With even parity and 2
// stop bits a character is 1 + 8 + 1 + 2 = 12 bits, so 3.5 characters are 42 bits, exactly 35 ms
// at 1200 baud: 35 is refused and 36 is named as the shortest. A list echoed in a message keeps 40
// bytes: "1," and 38 times 'a', then the dots.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineMistake,
    ::testing::Values(
        Refusal{{"-V"}, "boardscan: unknown option '-V'"},
        Refusal{{"--scan"}, "boardscan: unknown option '--scan'"},
        Refusal{{"/dev/ttyUSB0"}, "boardscan: unexpected argument '/dev/ttyUSB0' (to scan that port: --port /dev/ttyUSB0)"},
        Refusal{{"--port"}, "boardscan: --port needs a value"},
        Refusal{{"--port="}, "boardscan: --port needs a device name"},
        Refusal{{"--port", "COM3", "--find", "USB Serial Port"},
                "boardscan: --port and --find each name the port: give one of them"},
        Refusal{{"--port", "COM3", "--port", "COM4", "--find", "USB Serial Port"},
                "boardscan: --port and --find each name the port: give one of them"},
        Refusal{{"--port", "COM3", "--port="}, "boardscan: --port needs a device name"},
        // One port twice would have two runs race for it: a mistake, found
        // before anything is sent.
        Refusal{{"--port", "COM3", "--port", "COM4", "--port", "COM3"},
                "boardscan: --port 'COM3' is given twice: give each port once"},
        Refusal{{"--port", "/dev/ttyUSB0", "--port", "/dev/../dev/ttyUSB0"},
                "boardscan: --port '/dev/ttyUSB0' and --port '/dev/../dev/ttyUSB0' are the same port: give each "
                "port once"},
        Refusal{{"--port", "tcp://Server.local:4001", "--port", "rfc2217://server.LOCAL:4001"},
                "boardscan: --port 'tcp://Server.local:4001' and --port 'rfc2217://server.LOCAL:4001' are the same "
                "port: give each port once"},
        Refusal{{"--port", "modbus-tcp://gw", "--port", "modbus-tcp://gw:502"},
                "boardscan: --port 'modbus-tcp://gw' and --port 'modbus-tcp://gw:502' are the same port: give each "
                "port once"},
        Refusal{{"--detect", "--listen"},
                "boardscan: --listen sends nothing and asks no address: it takes no --detect"},
        Refusal{[] {
                  // Built by a lambda called on the spot, because the row needs 34 arguments: 17
                  // times --port with a name.
                  std::vector<std::string> seventeen;
                  // 17 is one more than the limit of 16, the smallest count that must be refused.
                  for (int port = 1; port <= 17; ++port) {
                    seventeen.push_back("--port");
                    // Each name differs, COM1 to COM17, so the refusal can only come from the
                    // count and not from the rule against giving a port twice.
                    seventeen.push_back("COM" + std::to_string(port));
                  }
                  return seventeen;
                }(),
                "boardscan: at most 16 ports at once: give --port up to 16 times"},
        Refusal{{"--port", "COM3", "--port", "COM4", "--expect", "plan.json"},
                "boardscan: --expect compares one installation: give one --port with it"},
        Refusal{{"--port", "COM3", "--port", "COM4", "--trace", "trace.txt"},
                "boardscan: --trace follows one bus: give one --port with it"},
        Refusal{{"--rs485=yes"}, "boardscan: --rs485 takes no value"},
        Refusal{{"--json=yes"}, "boardscan: --json takes no value"},
        Refusal{{"--csv=yes"}, "boardscan: --csv takes no value"},
        Refusal{{"--json", "--csv"}, "boardscan: --json and --csv each choose the output: give one of them"},
        Refusal{{"--csv", "--port", "COM3", "--json"},
                "boardscan: --json and --csv each choose the output: give one of them"},
        Refusal{{"--color=sometimes"}, "boardscan: --color 'sometimes': not one of always, auto, never"},
        Refusal{{"--baud", "fast"}, "boardscan: --baud 'fast': not a whole number from 1 to 1073741824"},
        Refusal{{"--baud=-9600"}, "boardscan: --baud '-9600': not a whole number from 1 to 1073741824"},
        // An option is never taken for another option's value.
        Refusal{{"--baud", "--port", "/dev/ttyUSB0"}, "boardscan: --baud needs a value"},
        Refusal{{"--port", "--json"}, "boardscan: --port needs a value"},
        Refusal{{"--trace", "-h"}, "boardscan: --trace needs a value"},
        Refusal{{"--find", "--port=/dev/ttyUSB0"}, "boardscan: --find needs a value"},
        Refusal{{"--parity", "mark"}, "boardscan: --parity 'mark': not one of even, none, odd"},
        Refusal{{"--stop-bits", "1.5"}, "boardscan: --stop-bits '1.5': not one of 1, 2"},
        Refusal{{"--timeout", "0"}, "boardscan: --timeout '0': not a whole number from 1 to 60000"},
        Refusal{{"--timeout", "100ms"}, "boardscan: --timeout '100ms': not a whole number from 1 to 60000"},
        Refusal{{"--timeout", "1"},
                "boardscan: --timeout 1: at 19200 baud a node may not begin its answer that soon; the shortest "
                "time-out there is 3 ms"},
        Refusal{{"--timeout", "32", "--baud", "1200"},
                "boardscan: --timeout 32: at 1200 baud a node may not begin its answer that soon; the shortest "
                "time-out there is 33 ms"},
        Refusal{{"--baud", "1200", "--parity", "even", "--stop-bits", "2", "--timeout", "35"},
                "boardscan: --timeout 35: at 1200 baud a node may not begin its answer that soon; the shortest "
                "time-out there is 36 ms"},
        Refusal{{"--help=me"}, "boardscan: --help takes no value"},
        Refusal{{"--detect=yes"}, "boardscan: --detect takes no value"},
        Refusal{{"--identify=yes"}, "boardscan: --identify takes no value"},
        Refusal{{"--detect", "--timeout", "1"},
                "boardscan: --timeout 1: at 19200 baud a node may not begin its answer that soon; the shortest "
                "time-out there is 3 ms"},
        // --addresses: the first mistake in the list, named.
        Refusal{{"--addresses", "0-16"},
                "boardscan: --addresses '0-16': address 0 is the broadcast address, never asked; addresses are 1 to 247"},
        Refusal{{"--addresses", "1-248"}, "boardscan: --addresses '1-248': address 248 is outside 1 to 247"},
        Refusal{{"--addresses", "1,99999999999999999999"},
                "boardscan: --addresses '1,99999999999999999999': address 99999999999999999999 is outside 1 to 247"},
        Refusal{{"--addresses", "16-1"}, "boardscan: --addresses '16-1': the range 16-1 runs backwards (write 1-16)"},
        Refusal{{"--addresses", "abc"},
                "boardscan: --addresses 'abc': 'abc' is neither an address (N) nor a range (A-B)"},
        Refusal{{"--addresses", "1,3-x,5"},
                "boardscan: --addresses '1,3-x,5': '3-x' is neither an address (N) nor a range (A-B)"},
        Refusal{{"--addresses", "1-"}, "boardscan: --addresses '1-': '1-' is neither an address (N) nor a range (A-B)"},
        Refusal{{"--addresses=-3"}, "boardscan: --addresses '-3': '-3' is neither an address (N) nor a range (A-B)"},
        Refusal{{"--addresses", "1--2"},
                "boardscan: --addresses '1--2': '1--2' is neither an address (N) nor a range (A-B)"},
        Refusal{{"--addresses", "1-2-3"},
                "boardscan: --addresses '1-2-3': '1-2-3' is neither an address (N) nor a range (A-B)"},
        Refusal{{"--addresses", "+5"}, "boardscan: --addresses '+5': '+5' is neither an address (N) nor a range (A-B)"},
        Refusal{{"--addresses", "0x10"},
                "boardscan: --addresses '0x10': '0x10' is neither an address (N) nor a range (A-B)"},
        Refusal{{"--addresses", "1 3"}, "boardscan: --addresses '1 3': '1 3' is neither an address (N) nor a range (A-B)"},
        Refusal{{"--addresses", "1;3"}, "boardscan: --addresses '1;3': '1;3' is neither an address (N) nor a range (A-B)"},
        Refusal{{"--addresses", "1,,2"},
                "boardscan: --addresses '1,,2': an empty item: items are separated by single commas"},
        Refusal{{"--addresses", "1,"}, "boardscan: --addresses '1,': an empty item: items are separated by single commas"},
        // A long list is cut short where it is repeated: 40 bytes and "...",
        // never in the middle of a character.
        Refusal{{"--addresses", std::string(100000, '1') + ",2"},
                "boardscan: --addresses '1111111111111111111111111111111111111111...': "
                "address 1111111111111111111111111111111111111111... is outside 1 to 247"},
        Refusal{{"--addresses", "1," + std::string(100000, 'a')},
                "boardscan: --addresses '1,aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...': "
                "'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...' is neither an address (N) nor a range (A-B)"},
        Refusal{{"--addresses", "1,éééééééééééééééééééééééééééééé"},
                "boardscan: --addresses '1,ééééééééééééééééééé...': "
                "'éééééééééééééééééééé...' is neither an address (N) nor a range (A-B)"},
        Refusal{{"--addresses", ""},
                "boardscan: --addresses '': no address given (a list such as 1-16 or 1,3,10-20)"},
        Refusal{{"--addresses= "},
                "boardscan: --addresses ' ': no address given (a list such as 1-16 or 1,3,10-20)"},
        Refusal{{"--addresses"}, "boardscan: --addresses needs a value"}));

// The shortest time-out must be longer than the quiet time of 3.5 characters, not equal to it. At
// 110 baud, 3.5 characters of 11 bits are 38.5 bits, exactly 350 ms, so 351 is the first value
// accepted. At 250000 baud the same sum gives about 0.15 ms, yet 2 ms is the least: above 19200
// baud Modbus uses a fixed quiet time of 1.75 ms.
TEST(CommandLineMistakeText, TimeOutTooShortForAnOddSpeed) {
  // An empty second member marks arguments that must be accepted. The first row gives no --timeout
  // at all, which shows that the default of 100 ms is held against the speed as well.
  for (const auto& [arguments, line] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--baud", "110"},
            "boardscan: --timeout 100: at 110 baud a node may not begin its answer that soon; the shortest time-out "
            "there is 351 ms"},
           {{"--baud", "110", "--timeout", "351"}, ""},
           {{"--baud", "250000", "--timeout", "1"},
            "boardscan: --timeout 1: at 250000 baud a node may not begin its answer that soon; the shortest time-out "
            "there is 2 ms"},
           {{"--baud", "250000", "--timeout", "2"}, ""},
           {{"--baud", "0"}, "boardscan: --baud '0': not a whole number from 1 to 1073741824"},
           {{"--baud", "9600.5"}, "boardscan: --baud '9600.5': not a whole number from 1 to 1073741824"}}) {
    std::ostringstream out;
    std::ostringstream err;
    const auto result = read_command_line(arguments, out, err);
    // For accepted arguments the error stream is empty: find returns npos, substr gives the whole
    // empty text, and that equals the empty line of the row.
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), line);
    // Ties the message to the result: a status must be returned exactly when a message is
    // expected, so neither a silent refusal nor a warning with accepted options passes.
    EXPECT_EQ(std::holds_alternative<int>(result), !line.empty());
  }
}

TEST(CommandLineMistakeText, ControlBytesInAnArgumentAreShownEscaped) {
  std::ostringstream out;
  std::ostringstream err;
  // The bytes after "odd" are the terminal sequence that clears the screen; echoed raw, they would
  // wipe the message that is meant to explain the mistake.
  read_command_line({"--parity", "odd\x1b[2J"}, out, err);
  EXPECT_EQ(err.str().find('\x1b'), std::string::npos);
  // The doubled backslash is one character in the output, so the escape byte must appear as the
  // four visible characters \x1B while the printable rest stays as it was.
  EXPECT_NE(err.str().find("'odd\\x1B[2J'"), std::string::npos) << err.str();
}

// A row for the options that are answered at once instead of starting a scan. Only the first line
// is held, because the rest of the help has tests of its own.
struct Answer {
  std::vector<std::string> arguments;
  const char* first_line;  // on standard output
};

void PrintTo(const Answer& c, std::ostream* os) {
  for (const auto& argument : c.arguments) *os << argument << ' ';
}

class CommandLineAnswer : public ::testing::TestWithParam<Answer> {};

// The mirror of the test for mistakes: status 0, text on standard output and an empty error
// stream, so that the help or the version can be piped.
TEST_P(CommandLineAnswer, GoesToStandardOutputWithStatusZero) {
  std::ostringstream out;
  std::ostringstream err;
  const auto result = read_command_line(GetParam().arguments, out, err);
  // Stops here if Options came back, since std::get<int> would throw.
  ASSERT_TRUE(std::holds_alternative<int>(result));
  EXPECT_EQ(std::get<int>(result), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str().substr(0, out.str().find('\n')), GetParam().first_line);
}

// The version row joins two string literals, so BOARDSCAN_TEST_VERSION must be defined as a quoted
// string when this is compiled. The last row shows that --help is answered even when another valid
// option comes before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineAnswer,
    ::testing::Values(Answer{{"--version"}, "boardscan " BOARDSCAN_TEST_VERSION},
                      Answer{{"--help"}, "usage: boardscan [--port DEVICE... | --find TEXT] [--json | --csv]"},
                      Answer{{"-h"}, "usage: boardscan [--port DEVICE... | --find TEXT] [--json | --csv]"},
                      Answer{{"--json", "--help"}, "usage: boardscan [--port DEVICE... | --find TEXT] [--json | --csv]"}));

// --help is short: a line per option, every line within 80 columns; the
// long explanations are the manual page's.
TEST(CommandLineHelp, ALinePerOptionWithinEightyColumns) {
  std::ostringstream out;
  std::ostringstream err;
  read_command_line({"--help"}, out, err);
  const std::string help = out.str();
  std::istringstream lines(help);
  // getline drops the newline, so size() is the length of the text alone. It counts bytes, which
  // equal columns as long as the help stays plain ASCII.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // The blank that ends each entry belongs to the check: without it "--map" would also be found in
  // the line of --map-range or --map-step, and a missing entry would go unnoticed. A new option
  // has to be added here by hand.
  for (const char* option : {"  --port DEVICE ", "  --find TEXT ", "  --json ", "  --csv ", "  --color=WHEN ",
                             "  --baud N ", "  --parity P ", "  --stop-bits N ", "  --rs485 ", "  --timeout MS ",
                             "  --addresses LIST ", "  --detect ", "  --listen [SECONDS] ", "  --map ADDRESS ",
                             "  --map-range FIRST-LAST ", "  --map-step N ", "  --trace FILE ",
                             "  --expect FILE ", "  --identify ", "  -h, --help ", "  --version "}) {
    // The newline in front requires the option to begin its line, so a mention inside another
    // option's explanation does not count.
    EXPECT_NE(help.find("\n" + std::string(option)), std::string::npos) << option;
  }
  for (const char* part : {"19200 baud, 8 data bits, no parity, 1 stop bit", "100 ms", "Exit status",
                           "man boardscan"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  // A screen's worth: every option on one line, the modes' among them.
  EXPECT_LT(std::count(help.begin(), help.end(), '\n'), 45);
}

// The usage after a mistake fits 80 columns too.
TEST(CommandLineHelp, UsageWithinEightyColumns) {
  std::ostringstream out;
  std::ostringstream err;
  // An unknown option is the shortest way to have the usage printed on the error stream.
  read_command_line({"--bogus"}, out, err);
  std::istringstream lines(err.str());
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 tests whether the line starts with the text. The message itself is
    // left out of the limit because it repeats the user's argument and can be as long as that is.
    if (line.rfind("boardscan:", 0) != 0) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
}

// Reads arguments that must be accepted and returns their options. A refusal is reported as a
// failure of the calling test, with the message that was printed.
Options options_of(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  auto result = read_command_line(arguments, out, err);
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and can't be used in a
  // function that returns one.
  EXPECT_TRUE(std::holds_alternative<Options>(result)) << err.str();
  // Accepted arguments must print nothing on either stream; the two texts are joined to check both
  // at once.
  EXPECT_EQ(out.str() + err.str(), "");
  // After a refusal a default Options is handed back, so the caller's checks go on and fail
  // normally instead of std::get throwing.
  return std::holds_alternative<Options>(result) ? std::get<Options>(result) : Options{};
}

// Pins every default that the other tests rely on when they leave an option out, such as 19200
// baud and 100 ms.
TEST(CommandLineOptions, NoneGiveTheInteractiveScanWithTheDefaultLine) {
  const Options options = options_of({});
  EXPECT_TRUE(options.ports.empty());
  EXPECT_FALSE(options.line.rs485);
  EXPECT_EQ(options.find, std::nullopt);
  EXPECT_EQ(options.format, OutputFormat::text);
  EXPECT_EQ(options.colour, ColourChoice::automatic);
  EXPECT_EQ(options.line.baud, 19200);
  EXPECT_EQ(options.line.data_bits, 8);
  EXPECT_EQ(options.line.parity, Parity::none);
  EXPECT_EQ(options.line.stop_bits, 1);
  EXPECT_EQ(options.line.response_timeout, std::chrono::milliseconds(100));
  EXPECT_EQ(options.scan.addresses, default_addresses());
  EXPECT_EQ(options.mode, ModeKind::scan);
  // The line already holds usable values here, yet none counts as given. line_given is the only
  // way to tell a default from the same value typed by the user.
  EXPECT_FALSE(options.line_given.baud || options.line_given.parity || options.line_given.stop_bits ||
               options.line_given.timeout);
}

// Every --port is a bus, in the order given.
TEST(CommandLineOptions, SeveralPortsInTheOrderGiven) {
  // Mixes the separate and the attached form and puts another option between the ports: neither
  // may change their order or drop one.
  const Options options = options_of({"--port", "/dev/ttyUSB1", "--port=/dev/ttyS4", "--rs485", "--port", "COM3"});
  EXPECT_EQ(options.ports, (std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyS4", "COM3"}));
  EXPECT_TRUE(options.line.rs485);
  // --expect is refused with two ports, so this checks that it is still accepted with one.
  EXPECT_EQ(options_of({"--port", "A", "--expect", "plan.json"}).ports, std::vector<std::string>{"A"});
}

// Any whole number is a speed to try: the port takes it or refuses it when
// it is opened. The shortest time-out follows the speed, odd ones included.
TEST(CommandLineOptions, AnySpeedWithATimeOutItAllows) {
  // Includes speeds that are not standard rates. The time-out of 1000 ms is well above the 351 ms
  // needed at 110 baud, so a refusal could only be about the speed itself.
  for (const int baud : {110, 300, 1000, 12345, 250000, 256000, 1000000}) {
    SCOPED_TRACE(baud);
    const Options options = options_of({"--baud", std::to_string(baud), "--timeout", "1000"});
    EXPECT_EQ(options.line.baud, baud);
  }
}

// A link to a port is that port: found by the files' identity, not the names.
TEST(CommandLineOptions, ALinkToAPortGivenBesideItIsAMistake) {
  // The process id in the name keeps test processes that run at the same time from using, and then
  // removing, each other's directory.
  const auto directory = std::filesystem::temp_directory_path() / ("boardscan-link-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto device = directory / "ttyUSB0";
  // An ordinary file stands in for the device. It must exist, since two names can be found to be
  // the same file only if there is a file behind them.
  std::ofstream(device).put('x');
  std::error_code no_link;
  // The form with an error code does not throw, so a system that refuses symbolic links leads to a
  // skipped test rather than a failed one.
  std::filesystem::create_symlink(device, directory / "modbus", no_link);
  if (no_link) {
    // Cleans up before GTEST_SKIP, which returns from the test at once.
    std::filesystem::remove_all(directory);
    GTEST_SKIP() << "this system makes no symbolic link here: " << no_link.message();
  }
  std::ostringstream out;
  std::ostringstream err;
  const auto result = read_command_line({"--port", device.string(), "--port", (directory / "modbus").string()}, out, err);
  // Removed as soon as the result is known, because a failing ASSERT below would leave the test
  // and the directory behind. The paths used further down therefore no longer name existing files,
  // and two such names must still be accepted as two ports.
  std::filesystem::remove_all(directory);
  ASSERT_TRUE(std::holds_alternative<int>(result));
  EXPECT_EQ(std::get<int>(result), 2);
  EXPECT_EQ(err.str().substr(0, err.str().find('\n')), "boardscan: --port '" + device.string() + "' and --port '" +
                                                            (directory / "modbus").string() +
                                                            "' are the same port: give each port once");
  // Two ports that are not the same are two buses.
  EXPECT_EQ(options_of({"--port", device.string(), "--port", (directory / "ttyUSB1").string()}).ports.size(), 2u);
  // The same host with two port numbers is two buses, for instance two lines of one device server.
  EXPECT_EQ(options_of({"--port", "tcp://host:4001", "--port", "tcp://host:4002"}).ports.size(), 2u);
}

TEST(CommandLineOptions, OneOutputFormat) {
  EXPECT_EQ(options_of({"--json"}).format, OutputFormat::json);
  EXPECT_EQ(options_of({"--csv"}).format, OutputFormat::csv);
  // Repeating the same format is accepted; only --json together with --csv is a conflict.
  EXPECT_EQ(options_of({"--csv", "--csv"}).format, OutputFormat::csv);
  // document() must be true for CSV and false for the plain text that is the default.
  EXPECT_TRUE(options_of({"--csv"}).document());
  EXPECT_FALSE(options_of({}).document());
}

// The plan of --expect fills in the settings the command line leaves out.
TEST(CommandLineOptions, NamesTheLineSettingsGiven) {
  // Two calls cover the four flags between them, each flag once set and once clear, so a flag
  // wired to the wrong option would show.
  const Options options = options_of({"--parity", "even", "--timeout", "40"});
  EXPECT_FALSE(options.line_given.baud);
  EXPECT_TRUE(options.line_given.parity);
  EXPECT_FALSE(options.line_given.stop_bits);
  EXPECT_TRUE(options.line_given.timeout);
  const Options others = options_of({"--baud", "9600", "--stop-bits", "2"});
  EXPECT_TRUE(others.line_given.baud && others.line_given.stop_bits);
  EXPECT_FALSE(others.line_given.parity || others.line_given.timeout);
}

// A plan that holds identification has the nodes identified, to compare it.
TEST(CommandLineOptions, IdentifyOrAPlanWithIdentification) {
  EXPECT_FALSE(options_of({}).scan.identifies());
  EXPECT_TRUE(options_of({"--identify"}).scan.identifies());
  // The nodes of the plan are filled in by hand below, so the test depends on no plan file and its
  // contents.
  Options planned = options_of({"--expect", "plan.json"});
  // Address 1 has no identification, so a plan alone does not turn identifying on.
  planned.scan.expected = std::vector<ExpectedNode>{{1, {}, std::nullopt}};
  EXPECT_FALSE(planned.scan.identifies());
  // The second node holds an identification with nothing filled in. That it is present is enough:
  // one such node among several makes identifies() true.
  planned.scan.expected->push_back({2, {}, DeviceIdentification{}});
  EXPECT_TRUE(planned.scan.identifies());
}

TEST(CommandLineOptions, DetectKeepsTheGivenSettingsToTryFirst) {
  // Detection changes the mode and nothing else here: the speed, parity and time-out given beside
  // it must arrive unchanged and not fall back to the defaults.
  const Options options = options_of({"--detect", "--baud", "9600", "--parity", "even", "--timeout", "40"});
  EXPECT_EQ(options.mode, ModeKind::detect);
  EXPECT_EQ(options.line.baud, 9600);
  EXPECT_EQ(options.line.parity, Parity::even);
  EXPECT_EQ(options.line.response_timeout, std::chrono::milliseconds(40));
}

TEST(CommandLineOptions, ValuesComeAttachedOrAsTheNextArgument) {
  // The same settings written in both forms; one set of checks for both shows that they are read
  // alike. All values but the port differ from the defaults, so an option that was ignored would
  // be noticed.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--port", "/dev/ttyUSB0", "--json", "--color", "never", "--baud", "9600", "--parity", "even",
            "--stop-bits", "2", "--timeout", "250"},
           {"--port=/dev/ttyUSB0", "--json", "--color=never", "--baud=9600", "--parity=even", "--stop-bits=2",
            "--timeout=250"}}) {
    const Options options = options_of(arguments);
    EXPECT_EQ(options.ports, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(options.format, OutputFormat::json);
    EXPECT_EQ(options.colour, ColourChoice::never);
    EXPECT_EQ(options.line.baud, 9600);
    EXPECT_EQ(options.line.parity, Parity::even);
    EXPECT_EQ(options.line.stop_bits, 2);
    EXPECT_EQ(options.line.response_timeout, std::chrono::milliseconds(250));
  }
}

// Accepts the very values that the refusals name as the shortest, so the two tables hold the limit
// from both sides.
TEST(CommandLineOptions, TimeOutsFromTheShortestASpeedAllows) {
  // A node keeps 3.5 characters quiet, of 11 bits as Modbus counts them.
  EXPECT_EQ(options_of({"--timeout", "3"}).line.response_timeout, std::chrono::milliseconds(3));
  // Here 3.5 characters of 11 bits would last only about 1.003 ms, but the fixed 1.75 ms of the
  // faster speeds applies; both round up to 2.
  EXPECT_EQ(options_of({"--baud", "38400", "--timeout", "2"}).line.response_timeout, std::chrono::milliseconds(2));
  // 38.5 bits at 9600 baud last about 4.01 ms, so 5 is the first whole number that is long enough.
  EXPECT_EQ(options_of({"--baud", "9600", "--timeout", "5"}).line.response_timeout, std::chrono::milliseconds(5));
  EXPECT_EQ(options_of({"--baud", "1200", "--timeout", "33"}).line.response_timeout, std::chrono::milliseconds(33));
  // With 33 ms needed at this speed, the default of 100 still fits and must not be altered.
  EXPECT_EQ(options_of({"--baud", "1200"}).line.response_timeout, std::chrono::milliseconds(100));
}

TEST(CommandLineOptions, FindKeepsItsTextExactly) {
  // The blanks at both ends are part of the text to look for and must not be trimmed, unlike the
  // blanks in an address list.
  EXPECT_EQ(options_of({"--find", " USB Serial Port "}).find, " USB Serial Port ");
  // Only the first '=' separates the option from its value; later ones belong to the value.
  EXPECT_EQ(options_of({"--find=a=b"}).find, "a=b");
  EXPECT_EQ(options_of({"--find=-x-"}).find, "-x-");  // a value that begins with a dash comes attached
  // A single dash is taken as a value although it begins like an option, whereas -h in the same
  // place is refused.
  EXPECT_EQ(options_of({"--trace", "-"}).trace, "-");
}

TEST(CommandLineOptions, ColourChoices) {
  EXPECT_EQ(options_of({"--color=auto"}).colour, ColourChoice::automatic);
  EXPECT_EQ(options_of({"--color=always"}).colour, ColourChoice::always);
}

// Both ends are included: from_to(1, 16) gives 16 addresses. With first above last the result is
// empty.
std::vector<int> from_to(int first, int last) {
  std::vector<int> addresses;
  for (int slave = first; slave <= last; ++slave) addresses.push_back(slave);
  return addresses;
}

// A row for both directions: the text as typed, the addresses it stands for, and the text written
// back from those addresses, which may differ from what was typed.
struct AddressList {
  const char* text;
  std::vector<int> addresses;
  const char* shown;  // the list as the scan names it (address_list_text)
};

void PrintTo(const AddressList& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class AddressListText : public ::testing::TestWithParam<AddressList> {};

// Reading and writing are checked separately: address_list_text gets the expected addresses of the
// row, not the ones just read, so a mistake in one does not hide or cause a failure in the other.
TEST_P(AddressListText, GivesTheAddressesAscendingEachOnceAndBackAsTheShortestList) {
  const auto read = read_address_list(GetParam().text);
  // On failure the variant holds the message as a string. std::get<std::string> is evaluated only
  // then, because googletest skips the streamed part of an assertion that holds.
  ASSERT_TRUE(std::holds_alternative<std::vector<int>>(read)) << std::get<std::string>(read);
  EXPECT_EQ(std::get<std::vector<int>>(read), GetParam().addresses);
  EXPECT_EQ(address_list_text(GetParam().addresses), GetParam().shown);
}

// A run is written as a range from three addresses on: 1, 2, 3 becomes "1-3", while 6, 7 stays
// "6,7". Blanks around numbers, commas and dashes are ignored, and leading zeros do not mean
// octal: 0010 is ten, not eight.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressListText,
    ::testing::Values(AddressList{"1-16", from_to(1, 16), "1-16"}, AddressList{"1-247", from_to(1, 247), "1-247"},
                      AddressList{"5", {5}, "5"}, AddressList{"247", {247}, "247"},
                      AddressList{"1,3,10-20", {1, 3, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, "1,3,10-20"},
                      // Any order, overlapping: each address asked once, ascending.
                      AddressList{"20-22,1,21,3-3,2,1", {1, 2, 3, 20, 21, 22}, "1-3,20-22"},
                      AddressList{"7,6", {6, 7}, "6,7"},
                      AddressList{" 1 , 3 , 10 - 12 ", {1, 3, 10, 11, 12}, "1,3,10-12"},
                      AddressList{"007,0010-011", {7, 10, 11}, "7,10,11"}));

// An empty list can be written but not typed: read from the command line, an empty text is refused
// as no address given.
TEST(AddressListText, NoAddressIsNone) { EXPECT_EQ(address_list_text({}), "none"); }

TEST(CommandLineOptions, AddressesAreReadIntoTheOptions) {
  EXPECT_EQ(options_of({"--addresses", "33,1-3"}).scan.addresses, (std::vector<int>{1, 2, 3, 33}));
  EXPECT_EQ(options_of({"--addresses=1-40"}).scan.addresses, from_to(1, 40));
  // A repeated --addresses replaces the earlier list instead of adding to it, so 1-5 is gone; a
  // repeated --port, in contrast, adds a port.
  EXPECT_EQ(options_of({"--addresses", "1-5", "--addresses", "9"}).scan.addresses, std::vector<int>{9});  // the last wins
}

const std::string gateway_line =
    ": a Modbus TCP gateway sets its own serial line (its baud rate, parity and stop bits are set on the gateway) "
    "and frames it itself";

// A bus on the network: the port names, and the options that do not apply there.
INSTANTIATE_TEST_SUITE_P(
    NetworkForms, CommandLineMistake,
    ::testing::Values(
        Refusal{{"--port", "tcp://:4001"}, "boardscan: --port 'tcp://:4001': no host named: tcp://HOST:PORT"},
        Refusal{{"--port=rfc2217://host:0"}, "boardscan: --port 'rfc2217://host:0': the port number must be 1 to 65535"},
        Refusal{{"--port", "udp://host:1"},
                "boardscan: --port 'udp://host:1': unknown kind of port 'udp://'; one of tcp://HOST:PORT, "
                "rfc2217://HOST:PORT, modbus-tcp://HOST[:PORT]"},
        Refusal{{"--port", "tcp://a\x1b:1"}, "boardscan: --port 'tcp://a\\x1B:1': 'a\\x1B' is not a host name or address"},
        Refusal{{"--port", "modbus-tcp://gw", "--baud", "9600"},
                std::string("boardscan: --baud does not apply to modbus-tcp://gw") + gateway_line},
        Refusal{{"--parity", "even", "--port", "modbus-tcp://gw"},
                std::string("boardscan: --parity does not apply to modbus-tcp://gw") + gateway_line},
        Refusal{{"--port", "modbus-tcp://gw", "--stop-bits", "2"},
                std::string("boardscan: --stop-bits does not apply to modbus-tcp://gw") + gateway_line},
        Refusal{{"--port", "modbus-tcp://gw", "--detect"},
                std::string("boardscan: --detect does not apply to modbus-tcp://gw") + gateway_line},
        Refusal{{"--port", "tcp://10.0.0.5:4001", "--detect"},
                "boardscan: --detect does not apply to tcp://10.0.0.5:4001: the line of a raw device server is set "
                "on the server (rfc2217:// sets it from here)"},
        Refusal{{"--port", "modbus-tcp://gw", "--trace", "t.txt"},
                std::string("boardscan: --trace does not apply to modbus-tcp://gw") + gateway_line},
        Refusal{{"--port", "tcp://10.0.0.5:4001", "--listen"},
                "boardscan: --listen does not apply to tcp://10.0.0.5:4001: the line of a raw device server is set "
                "on the server (rfc2217:// sets it from here)"},
        // A long name is cut where it is echoed.
        Refusal{{"--port", "tcp://" + std::string(5000, 'a') + ":1"},
                "boardscan: --port 'tcp://" + std::string(54, 'a') +
                    "...': a host name has at most 253 characters; this one has 5000"},
        // RS485 mode is a driver's, of a port of this computer.
        Refusal{{"--port", "tcp://10.0.0.5:4001", "--rs485"},
                "boardscan: --rs485 does not apply to tcp://10.0.0.5:4001: a device server drives its own line: its "
                "RS485 mode is set on the server"},
        Refusal{{"--rs485", "--port", "rfc2217://moxa:950"},
                "boardscan: --rs485 does not apply to rfc2217://moxa:950: a device server drives its own line: its "
                "RS485 mode is set on the server"},
        Refusal{{"--port", "/dev/ttyUSB0", "--port", "modbus-tcp://gw", "--rs485"},
                std::string("boardscan: --rs485 does not apply to modbus-tcp://gw") + gateway_line}));


}  // namespace
}  // namespace boardscan
