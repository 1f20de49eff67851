// The Linux port list from sysfs, on a made-up sysfs and /dev: which ttys
// are serial ports, found without opening any.

#include "serial/sysfs_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace boardscan {
namespace {

namespace fs = std::filesystem;

class SysfsPorts : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("boardscan-sysfs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path ttys = root / "sys/class/tty";
  fs::path dev = root / "dev";

  void SetUp() override {
    fs::create_directories(ttys);
    fs::create_directories(dev);
    fs::create_directories(root / "sys/devices/usb1/1-1");
  }
  void TearDown() override { fs::remove_all(root); }

  // A tty in sysfs; `uart` is the 8250 driver's type file, if any.
  void tty(const std::string& name, bool has_device, std::optional<int> uart, bool has_node) {
    fs::create_directories(ttys / name);
    if (has_device) fs::create_directory_symlink(root / "sys/devices/usb1/1-1", ttys / name / "device");
    if (uart) std::ofstream(ttys / name / "type") << *uart << "\n";
    if (has_node) std::ofstream(dev / name).put('\0');
  }

  std::vector<std::string> found() { return sysfs_serial_ports(ttys.string(), dev.string()); }
};

TEST_F(SysfsPorts, AreTheTtysWithADeviceANodeAndAUart) {
  tty("ttyUSB0", true, std::nullopt, true);   // a USB adapter
  tty("ttyS0", true, 4, true);                // a 16550A
  tty("ttyS1", true, 0, true);                // the 8250 driver's placeholder
  tty("tty1", false, std::nullopt, true);     // a virtual console
  tty("ttyACM0", true, std::nullopt, false);  // no node in this /dev
  auto ports = found();
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::string>{(dev / "ttyS0").string(), (dev / "ttyUSB0").string()}));
}

TEST_F(SysfsPorts, AreListedInTheOrderOfTheirNames) {
  for (const char* name : {"ttyUSB10", "ttyS2", "ttyUSB2", "ttyS0", "ttyS10"}) tty(name, true, std::nullopt, true);
  std::vector<std::string> expected;
  for (const char* name : {"ttyS0", "ttyS2", "ttyS10", "ttyUSB2", "ttyUSB10"}) expected.push_back((dev / name).string());
  EXPECT_EQ(found(), expected);
}

TEST_F(SysfsPorts, NoneWithoutSysfs) {
  fs::remove_all(ttys);
  EXPECT_TRUE(found().empty());
}

}  // namespace
}  // namespace boardscan
