// What a line behind a device server cannot do is refused by the library
// before anything reaches the server: a listener on 127.0.0.1 stands for
// it and sees no connection at all.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include <boardscan/real_platform.h>
#include <boardscan/bus_listening.h>
#include <boardscan/line_detection.h>

namespace boardscan::testing {
namespace {

// A socket listening on 127.0.0.1 at a port of its own.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::string url(const std::string& scheme) const { return scheme + "://127.0.0.1:" + std::to_string(port_); }
  // Whether a connection is waiting to be accepted: the kernel completes it
  // before connect() returns, so one made earlier is seen at once.
  bool reached() const {
    pollfd waiting{fd_, POLLIN, 0};
    return poll(&waiting, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(NetworkRefusal, DetectAndListenThroughARawDeviceServerReachNothing) {
  Listener server;
  RealPlatform real(LineSettings{}, ColourChoice::never);
  ModbusMaster& modbus = real.platform().modbus;
  EXPECT_THROW((void)detect_line_settings(server.url("tcp"), {1}, LineSettings{}, modbus, nullptr),
               InvalidValueFailure);
  EXPECT_THROW((void)listen_to_bus(server.url("tcp"), LineSettings{}, true, std::chrono::milliseconds{100}, modbus,
                                   nullptr),
               InvalidValueFailure);
  EXPECT_FALSE(server.reached());
  // The same port is read as it always was: the refusal is not the form's.
  (void)modbus.open_node(server.url("tcp"), 1);
  EXPECT_TRUE(server.reached());
}

TEST(NetworkRefusal, Rs485AndATracedGatewayReachNothing) {
  Listener server;
  LineSettings rs485;
  rs485.rs485 = true;
  for (const char* scheme : {"tcp", "rfc2217", "modbus-tcp"}) {
    RealPlatform real(rs485, ColourChoice::never);
    EXPECT_THROW((void)real.platform().modbus.open_node(server.url(scheme), 1), InvalidValueFailure) << scheme;
  }
  RealPlatform traced(LineSettings{}, ColourChoice::never);
  traced.observe_exchanges([](const ExchangeRecord&) {});
  EXPECT_THROW((void)traced.platform().modbus.open_node(server.url("modbus-tcp"), 1), InvalidValueFailure);
  EXPECT_FALSE(server.reached());
}

}  // namespace
}  // namespace boardscan::testing
