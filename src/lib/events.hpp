// The events the back end sends the pages: each one's name, declared once here. An emit names
// its event by one of these constants, never by a text of its own; tests/fixtures/page_events.json
// holds this list, with each payload's keys, to the page's (web/shell/ipc/events.ts). A page may
// not emit under any of their areas ("serial:", "ai:", …): see `is_back_end_event`.
#pragma once

#include <array>
#include <string_view>

namespace velkor::events {

// A link's state (LinkStatus): serial and network links alike.
inline constexpr std::string_view kSerialState = "serial:state";
// The serial ports, when their names change.
inline constexpr std::string_view kSerialPortsChanged = "serial:ports-changed";
// A send its link waits on ({left, total} bytes): while it is held, and once with left 0 at its end.
inline constexpr std::string_view kSerialSending = "serial:sending";
// The binary channel's messages as JSON, while no page registered one.
inline constexpr std::string_view kSerialRx = "serial:rx";
inline constexpr std::string_view kSerialTx = "serial:tx";
inline constexpr std::string_view kParserFrames = "parser:frames";
// A recording that stopped on a failed write.
inline constexpr std::string_view kRecordError = "record:error";
// The assistant's streamed answer: chunks, then one "ai:done" or "ai:error".
inline constexpr std::string_view kAiChunk = "ai:chunk";
inline constexpr std::string_view kAiDone = "ai:done";
inline constexpr std::string_view kAiError = "ai:error";
// To one page: its emits are refused ({event, error}: the first refused event's name and the
// text to show), once per run of refusals.
inline constexpr std::string_view kEmitRefused = "shell:emit-refused";
// To the main window: open a desktop widget window.
inline constexpr std::string_view kOpenWindow = "shell:open-window";

inline constexpr std::array kAll{kSerialState,  kSerialPortsChanged, kSerialSending, kSerialRx, kSerialTx,
                                 kParserFrames, kRecordError,        kAiChunk,       kAiDone,   kAiError,
                                 kEmitRefused,  kOpenWindow};

// The area of an event name: what comes before its first ':' (the whole name without one).
constexpr std::string_view area_of(std::string_view event) { return event.substr(0, event.find(':')); }

// Whether an event is of an area the back end emits in ("serial", "ai", …): names there are the
// back end's alone, and a page's emit under one reaches no page.
constexpr bool is_back_end_event(std::string_view event) {
  if (event.find(':') == std::string_view::npos) return false;
  for (std::string_view e : kAll)
    if (area_of(e) == area_of(event)) return true;
  return false;
}

}  // namespace velkor::events
