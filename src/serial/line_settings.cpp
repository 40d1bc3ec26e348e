/*
 * Folds a requested configuration into the values a device can be asked for, then checks the
 * device's report against them, stopping at the first difference.
 */
#include "serial/line_settings.hpp"

#include "serial/port_texts.hpp"

namespace velkor {

LineSettings wanted_settings(const SerialConfig& c) {
  // Anything but 7 becomes 8 and anything but 2 becomes 1, so a request for 5 data bits is
  // compared as 8.
  return LineSettings{c.baud, static_cast<std::uint8_t>(c.data_bits == 7 ? 7 : 8), c.parity,
                      static_cast<std::uint8_t>(c.stop_bits == 2 ? 2 : 1)};
}

std::optional<std::string> settings_mismatch(const SerialConfig& config, const LineSettings& got) {
  const LineSettings want = wanted_settings(config);
  if (got.data_bits != want.data_bits)
    return setting_kept_text(LineSetting::DataBits, std::to_string(want.data_bits), std::to_string(got.data_bits));
  if (got.parity != want.parity) return setting_kept_text(LineSetting::Parity, want.parity, got.parity);
  if (got.stop_bits != want.stop_bits)
    return setting_kept_text(LineSetting::StopBits, std::to_string(want.stop_bits), std::to_string(got.stop_bits));
  // Widened to 64 bits so that diff * 50 cannot overflow. For 115200 a difference of 2304 passes,
  // 2305 does not.
  const std::uint64_t w = want.baud, g = got.baud;
  const std::uint64_t diff = g > w ? g - w : w - g;
  // A driver that reports no rate at all cannot be checked; one that reports another rate can.
  if (g != 0 && diff * 50 > w) return setting_kept_text(LineSetting::Baud, std::to_string(w), std::to_string(g));
  return std::nullopt;
}

}  // namespace velkor
