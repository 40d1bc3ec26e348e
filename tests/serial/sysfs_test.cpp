/*
 * Tests the listing of serial ports from a sysfs tree and the checks on single device paths.
 * SysTree builds a small tree in a temporary folder, and the listing gets its root in place of
 * /sys, so the expected ports do not depend on the machine. In that tree device returns a folder,
 * which tty then takes as the parent to link to. The path checks also use real files, a folder and
 * a pseudo-terminal, because they look at what a path is as well as at the tree.
 */
#include "serial/sysfs_ports.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "serial_support.hpp"

namespace velkor {
namespace {

namespace fs = std::filesystem;

// A small copy of the kernel's device tree: class links, device links, subsystems, attributes.
class SysTree {
 public:
  SysTree() : root_(stest::temp_dir("sys")) {
    for (const char* bus :
         {"bus/usb", "bus/pci", "bus/usb-serial", "bus/platform", "bus/bluetooth", "class/tty", "class/mem"})
      fs::create_directories(root_ / bus);
  }
  ~SysTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

  // The subsystem link leads into class/ for tty and mem and into bus/ for the rest. It is
  // relative to the new folder, so it resolves wherever the temporary root lies. Each rel can be
  // used only once, as creating the link a second time would throw.
  fs::path device(const std::string& rel, const std::string& subsystem) {
    const fs::path d = root_ / "devices" / rel;
    fs::create_directories(d);
    fs::create_directory_symlink(
        fs::relative(root_ / (subsystem == "tty" || subsystem == "mem" ? "class/" : "bus/") / subsystem, d),
        d / "subsystem");
    return d;
  }
  // Values end in a newline, as in the kernel's own attributes; the texts expected later have
  // none, so the listing has to strip it.
  void attr(const fs::path& dir, const std::string& name, const std::string& value) {
    std::ofstream(dir / name) << value << "\n";
  }
  // A tty class device under `parent` (nullptr-like empty: virtual), linked from class/tty.
  fs::path tty(const std::string& name, const std::optional<fs::path>& parent, const std::string& at) {
    const fs::path d = device(at + "/tty/" + name, "tty");
    attr(d, "uevent", "MAJOR=188\nMINOR=0\nDEVNAME=" + name);
    // Without a parent there is no device link, which is how a virtual tty looks.
    if (parent) fs::create_directory_symlink(fs::relative(*parent, d), d / "device");
    fs::create_directory_symlink(fs::relative(d, root_ / "class/tty"), root_ / "class/tty" / name);
    return d;
  }

 private:
  fs::path root_;
};

// The USB texts do not sit beside the tty: for ttyUSB0 they are two levels above its parent link
// (ttyUSB0, 1-1:1.0, 1-1), for ttyACM0 one. ttyS0 is dropped for its type 0, and tty0 and ptmx are
// dropped as virtual, while rfcomm0 is kept although it has no device link either.
TEST(SysfsPorts, KindsTextsAndFilters) {
  SysTree t;
  const fs::path pci = t.device("pci0000:00/0000:00:14.0", "pci");
  const fs::path usbdev = t.device("pci0000:00/0000:00:14.0/usb1/1-1", "usb");
  t.attr(usbdev, "idVendor", "0403");
  t.attr(usbdev, "product", "FT232R USB UART");
  t.attr(usbdev, "manufacturer", "FTDI");
  t.attr(usbdev, "serial", "A1B2");
  const fs::path intf = t.device("pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0", "usb");
  const fs::path usbport = t.device("pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial");
  t.tty("ttyUSB0", usbport, "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0");

  // a CDC device with only a product text; its tty hangs off the interface
  const fs::path acm = t.device("pci0000:00/0000:00:14.0/usb1/1-2", "usb");
  t.attr(acm, "idVendor", "2341");
  t.attr(acm, "product", "Board");
  const fs::path acm_if = t.device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", "usb");
  t.tty("ttyACM0", acm_if, "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0");

  const fs::path card = t.device("pci0000:00/0000:00:16.3", "pci");
  const fs::path s4 = t.tty("ttyS4", card, "pci0000:00/0000:00:16.3");
  t.attr(s4, "type", "4");

  const fs::path plat = t.device("platform/serial8250", "platform");
  t.attr(t.tty("ttyS0", plat, "platform/serial8250"), "type", "0");  // no chip behind it
  t.attr(t.tty("ttyS1", plat, "platform/serial8250"), "type", "4");
  t.tty("tty0", std::nullopt, "virtual");
  t.tty("ptmx", std::nullopt, "virtual");
  t.tty("rfcomm0", std::nullopt, "virtual");
  const fs::path hci = t.device("platform/bt/hci0", "bluetooth");
  t.tty("rfcomm1", hci, "platform/bt/hci0");
  (void)pci;
  (void)intf;

  const auto ports = enumerate_sysfs_ports(t.root(), "/dev");
  ASSERT_TRUE(ports.has_value());
  using K = RawPortEntry::Kind;
  struct Want {
    std::string name;
    K kind;
    std::optional<std::string> product, manufacturer, serial;
  };
  // In name order, not in order of creation. Fields left out are nullopt, so ttyACM0 must report
  // no manufacturer or serial number rather than empty texts.
  const std::vector<Want> want = {
      {"/dev/rfcomm0", K::Bluetooth},
      {"/dev/rfcomm1", K::Bluetooth},
      {"/dev/ttyACM0", K::Usb, "Board"},
      {"/dev/ttyS1", K::Unknown},
      {"/dev/ttyS4", K::Pci},
      {"/dev/ttyUSB0", K::Usb, "FT232R USB UART", "FTDI", "A1B2"},
  };
  // Fatal on a mismatch, since the loop below indexes ports by the length of want.
  ASSERT_EQ(ports->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& p = (*ports)[i];
    EXPECT_EQ(p.name, want[i].name);
    EXPECT_EQ(p.kind, want[i].kind) << p.name;
    EXPECT_EQ(p.product, want[i].product) << p.name;
    EXPECT_EQ(p.manufacturer, want[i].manufacturer) << p.name;
    EXPECT_EQ(p.serial_number, want[i].serial) << p.name;
  }
}

// A missing folder gives no value instead of an empty list, which would mean a machine without
// ports.
TEST(SysfsPorts, MissingClassFolderIsAFailedEnumeration) {
  EXPECT_FALSE(enumerate_sysfs_ports("/nonexistent-sys", "/dev").has_value());
}

TEST(SysfsPorts, RealTreeEnumerates) {
  // Whatever this machine has; it must read without failing.
  EXPECT_TRUE(enumerate_sysfs_ports("/sys", "/dev").has_value());
}

TEST(TtyDeviceProblem, OnlyTerminalCharacterDevices) {
  const fs::path dir = stest::temp_dir("dev");
  const fs::path plain = dir / "file";
  std::ofstream(plain) << "x";
  // The slave path lasts only while master is open, so the close waits until the checks that need
  // the path are done.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // ptsname returns a static buffer, so the name is copied at once.
  const std::string slave = ::ptsname(master);

  EXPECT_EQ(tty_device_problem("/dev/null", "/sys"), "这是字符设备，但不是串口或终端设备");
  EXPECT_EQ(tty_device_problem(plain.string(), "/sys"), "这是普通文件，不是串口设备");
  EXPECT_EQ(tty_device_problem(dir.string(), "/sys"), "这是文件夹，不是串口设备");
  EXPECT_EQ(tty_device_problem((dir / "absent").string(), "/sys"), "路径不存在（设备未接入，或虚拟串口已关闭）");
  EXPECT_EQ(tty_device_problem(slave, "/sys"), std::nullopt);
  EXPECT_EQ(tty_device_problem("/dev/ptmx", "/sys"), std::nullopt);  // 5:2 is a tty

  // The verdict comes from the device tree the check is given.
  SysTree t;
  // 1:3 is the device number of /dev/null on Linux. Linking that entry to class/tty makes the
  // check accept the very path it refused above, so the number must be looked up under the given
  // root.
  fs::create_directories(t.root() / "dev/char/1:3");
  fs::create_directory_symlink(fs::relative(t.root() / "class/tty", t.root() / "dev/char/1:3"),
                               t.root() / "dev/char/1:3/subsystem");
  EXPECT_EQ(tty_device_problem("/dev/null", t.root()), std::nullopt);

  // Listing: by name, under another path of the same device, pseudo-terminals by existence.
  const fs::path alias = dir / "alias";
  fs::create_symlink(slave, alias);
  const std::vector<RawPortEntry> listed = {{"/dev/ttyUSB0", RawPortEntry::Kind::Usb}};
  EXPECT_TRUE(port_is_listed(listed, "/dev/ttyUSB0"));
  EXPECT_FALSE(port_is_listed(listed, "/dev/ttyUSB1"));
  // Neither slave nor alias is in listed; they pass as existing pseudo-terminals, the alias once
  // its link is followed. /dev/null exists too, but is neither listed nor a pseudo-terminal.
  EXPECT_TRUE(port_is_listed(listed, slave));
  EXPECT_TRUE(port_is_listed(listed, alias.string()));
  EXPECT_FALSE(port_is_listed(listed, "/dev/null"));
  ::close(master);
  // The pair is gone; only a pseudo-terminal another process opened meanwhile under the freed
  // number (the suites run side by side) may stand at the alias's target again.
  const bool still = port_is_listed(listed, alias.string());
  EXPECT_TRUE(!still || fs::exists(slave)) << slave;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace velkor
