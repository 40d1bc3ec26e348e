// Any baud rate through termios2. Kept apart: <asm/termbits.h> cannot share a translation
// unit with <termios.h>.
#pragma once

#include <cstdint>

namespace velkor::termios2 {

// Sets input and output rate to `baud` (BOTHER). 0 or errno.
int set_baud(int fd, std::uint32_t baud);
// The output rate the driver reports. 0 or errno.
int get_baud(int fd, std::uint32_t* baud);

}  // namespace velkor::termios2
