/*
 * Turns errno values, file modes and refused line settings into the reasons the user reads.
 * Opening a port and using an open one have separate switches, because the same errno reads
 * differently in each: EIO on open is a device that does not respond, while on a read it may also
 * be one that has gone. Both switches hand the values they do not word to one shared helper. No
 * call keeps state, and the results are owned strings.
 */
#include "serial/port_texts.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace velkor {
namespace {

// A reason this table does not word: the system's own text and number.
std::string system_error_text(int err) {
  // msg may point into this buffer, so the text is copied into the returned string before the
  // buffer goes out of scope.
  char buf[256];
  // GNU strerror_r: returns the message, which may or may not be in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string("系统错误：") + msg + "（os error " + std::to_string(err) + "）";
}

}  // namespace

std::string not_a_device_text(mode_t mode) {
  // At most one of these tests matches a mode. A character device would get the last wording, but
  // tty_device_problem calls this only after S_ISCHR has failed.
  const char* what = S_ISREG(mode)    ? "普通文件"
                     : S_ISDIR(mode)  ? "文件夹"
                     : S_ISFIFO(mode) ? "管道（FIFO）"
                     : S_ISSOCK(mode) ? "套接字"
                     : S_ISBLK(mode)  ? "块设备"
                                      : "特殊文件";
  return std::string("这是") + what + "，不是串口设备";
}

std::string not_a_terminal_text() { return "这是字符设备，但不是串口或终端设备"; }

std::string open_error_text(int err) {
  switch (err) {
    case ENOENT:
      return "路径不存在（设备未接入，或虚拟串口已关闭）";
    case ENOTDIR:
      return "路径中有一段不是文件夹";
    case EACCES:
    case EPERM:
      return "没有访问权限（可检查设备的属组，如 dialout）";
    case EBUSY:
      return port_in_use_text();
    case ELOOP:
      return "符号链接层数过多或成环";
    case ENAMETOOLONG:
      return "路径过长";
    case ENXIO:
    case ENODEV:
      return "设备不存在或未就绪";
    case EIO:
      return "设备无响应（输入输出错误）";
    default:
      return system_error_text(err);
  }
}

std::string port_in_use_text() { return "串口已被其他程序占用"; }

std::string no_rate_text() { return "波特率 0 不是有效的速率"; }

std::string rate_refused_text(std::uint32_t baud, int err) {
  char buf[256];
  const char* msg = strerror_r(err, buf, sizeof buf);
  return "设备不支持 " + std::to_string(baud) + " 波特率（" + msg + "）";
}

std::string setting_kept_text(LineSetting what, const std::string& wanted, const std::string& kept) {
  switch (what) {
    case LineSetting::DataBits:
      return "设备不支持 " + wanted + " 位数据位（仍为 " + kept + " 位）";
    case LineSetting::Parity:
      return "设备不支持校验位 " + wanted + "（仍为 " + kept + "）";
    case LineSetting::StopBits:
      return "设备不支持 " + wanted + " 位停止位（仍为 " + kept + " 位）";
    // Baud is worded after the switch, so the function returns a text on every path.
    case LineSetting::Baud:
      break;
  }
  return "设备不支持 " + wanted + " 波特率（实际为 " + kept + "）";
}

std::string io_error_text(int err) {
  switch (err) {
    // what a tty answers once its device is gone (an unplugged adapter, a closed virtual port)
    case EIO:
      return "设备已断开或无响应（输入输出错误）";
    case ENXIO:
    case ENODEV:
      return "设备已移除或未就绪";
    // The same text that a read gives when poll reports POLLNVAL.
    case EBADF:
      return port_closed_text();
    default:
      return system_error_text(err);
  }
}

std::string hung_up_text() { return "设备已挂断（设备已拔出，或虚拟串口的另一端已关闭）"; }

std::string port_closed_text() { return "串口已关闭"; }

// The termios port passes its whole timeout here, so the number is the budget and not a measured
// time: a stalled send of 100 bytes at 9600 baud, 8N1, reads 1210 ms.
std::string io_timeout_text(IoWait what, std::chrono::milliseconds waited) {
  const std::string ms = std::to_string(waited.count());
  if (what == IoWait::Write) return "写入超时：设备 " + ms + " ms 内未接收数据";
  return "等待发出超时：数据 " + ms + " ms 内未能发往设备（设备未接收数据）";
}

}  // namespace velkor
