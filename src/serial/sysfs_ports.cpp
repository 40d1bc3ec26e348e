/*
 * Lists serial ports by walking the tty class folder, and judges single paths by their device
 * number or resolved name. The listing keeps entries with a device link or an rfcomm name, then
 * climbs from each device through its parents to find the bus it hangs on. The two path checks
 * treat pseudo-terminals separately, because the listing leaves them out. Nothing is cached
 * between calls, so each answer reflects the file system at that moment.
 */
#include "serial/sysfs_ports.hpp"

#include "serial/port_texts.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace velkor {
namespace fs = std::filesystem;
namespace {

// A sysfs attribute without its one closing line feed; nullopt when the file is absent.
std::optional<std::string> read_attr(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The link is read, not followed: the last part of its target is the name, so ../../../bus/usb
// gives "usb". A missing link gives an empty string, which matches none of the names compared with
// it.
std::string subsystem_of(const fs::path& dir) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(dir / "subsystem", ec);
  return ec ? std::string() : target.filename().string();
}

std::string devname_of(const fs::path& class_entry) {
  if (auto uevent = read_attr(class_entry / "uevent")) {
    std::istringstream lines(*uevent);
    std::string line;
    while (std::getline(lines, line)) {
      // 8 is the length of "DEVNAME=", so DEVNAME=ttyUSB0 gives ttyUSB0. Without such a line the
      // name of the class entry is used.
      if (line.rfind("DEVNAME=", 0) == 0) return line.substr(8);
    }
  }
  return class_entry.filename().string();
}

// Linux gives character majors 136 to 143 to the slave side of Unix98 pseudo-terminals
// (/dev/pts/N).
bool is_pty_slave_major(unsigned major_no) { return major_no >= 136 && major_no <= 143; }

void classify(RawPortEntry& e, const fs::path& device, const fs::path& devices_root) {
  std::error_code ec;
  // Resolved first so that parent_path climbs the real device tree; on the unresolved link it
  // would climb the class folder.
  fs::path at = fs::canonical(device, ec);
  if (ec) return;
  for (; !at.empty() && at != devices_root && at != at.root_path(); at = at.parent_path()) {
    const std::string sub = subsystem_of(at);
    // A USB interface is in the usb subsystem too but has no idVendor, so the climb goes on to the
    // USB device above it, which holds the texts. The nearest match wins: an adapter counts as Usb
    // even though its host controller sits on pci.
    if (sub == "usb" && fs::exists(at / "idVendor", ec)) {
      e.kind = RawPortEntry::Kind::Usb;
      e.product = read_attr(at / "product");
      e.manufacturer = read_attr(at / "manufacturer");
      e.serial_number = read_attr(at / "serial");
      return;
    }
    if (sub == "pci") {
      e.kind = RawPortEntry::Kind::Pci;
      return;
    }
    if (sub == "bluetooth") {
      e.kind = RawPortEntry::Kind::Bluetooth;
      return;
    }
  }
}

}  // namespace

std::optional<std::vector<RawPortEntry>> enumerate_sysfs_ports(const fs::path& sys_root, const fs::path& dev_root) {
  const fs::path class_dir = sys_root / "class" / "tty";
  std::error_code ec;
  fs::directory_iterator it(class_dir, ec);
  if (ec) return std::nullopt;
  std::error_code ec_root;
  // classify compares this with resolved paths, so it has to be resolved as well for the climb to
  // stop there.
  fs::path devices_root = fs::canonical(sys_root / "devices", ec_root);
  if (ec_root) devices_root = sys_root / "devices";

  std::vector<RawPortEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path entry = it->path();
    const std::string tty = entry.filename().string();
    const bool rfcomm = tty.rfind("rfcomm", 0) == 0;
    std::error_code e2;
    const bool has_device = fs::exists(entry / "device", e2);
    if (!has_device && !rfcomm) continue;  // virtual consoles, ptmx, console, ...
    // A UART slot whose chip the kernel did not find.
    if (auto type = read_attr(entry / "type"); type && *type == "0") continue;

    RawPortEntry e;
    e.name = (dev_root / devname_of(entry)).string();
    if (has_device) classify(e, entry / "device", devices_root);
    // An rfcomm entry may have no device link, in which case classify did not run; the name
    // decides either way.
    if (rfcomm) e.kind = RawPortEntry::Kind::Bluetooth;
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const RawPortEntry& a, const RawPortEntry& b) { return a.name < b.name; });
  return out;
}

std::optional<std::string> tty_device_problem(const std::string& path, const fs::path& sys_root) {
  struct stat st {};
  // stat follows symbolic links, so an alias is judged by the device it points to, and nothing is
  // opened.
  if (::stat(path.c_str(), &st) != 0) return open_error_text(errno);
  if (!S_ISCHR(st.st_mode)) return not_a_device_text(st.st_mode);
  const unsigned maj = major(st.st_rdev);
  const unsigned min = minor(st.st_rdev);
  if (is_pty_slave_major(maj)) return std::nullopt;
  // The kernel keeps one entry per character device here, named by its numbers: /dev/ttyS0 is 4:64
  // and belongs to tty, while /dev/null is 1:3 and does not.
  const fs::path node = sys_root / "dev" / "char" / (std::to_string(maj) + ":" + std::to_string(min));
  if (subsystem_of(node) == "tty") return std::nullopt;
  return not_a_terminal_text();
}

bool port_is_listed(const std::vector<RawPortEntry>& ports, const std::string& name) {
  for (const auto& p : ports)
    if (p.name == name) return true;
  std::error_code ec;
  const fs::path real = fs::canonical(name, ec);
  if (ec) return false;
  for (const auto& p : ports) {
    std::error_code e2;
    // A listed port whose node cannot be resolved is passed over rather than ending the search.
    if (fs::canonical(p.name, e2) == real && !e2) return true;
  }
  struct stat st {};
  return ::stat(real.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && is_pty_slave_major(major(st.st_rdev));
}

}  // namespace velkor
