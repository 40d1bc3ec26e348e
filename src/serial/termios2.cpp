/*
 * Sets and reads a tty's rate as a plain number, for rates that have no B constant.
 */
#include "serial/termios2.hpp"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace velkor::termios2 {

int set_baud(int fd, std::uint32_t baud) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  // The input rate has its own copy of the rate bits, shifted by IBSHIFT. Both copies are cleared
  // before BOTHER tells the driver to use the numbers in c_ispeed and c_ospeed.
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

int get_baud(int fd, std::uint32_t* baud) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  *baud = t.c_ospeed;
  return 0;
}

}  // namespace velkor::termios2
