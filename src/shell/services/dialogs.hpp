// File open and save dialogs: the desktop's chooser (zenity), or a reason to ask in the page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json_read.hpp"

namespace velkor::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct DialogRequest {
  bool save = false;
  std::string title;
  std::string default_path;
  std::vector<DialogFilter> filters;
  bool multiple = false;   // open only
  bool directory = false;  // open only
};

// Reads {title?, defaultPath?, filters?: [{name, extensions}], multiple?, directory?}.
// Throws ArgError with the command layer's texts for values of the wrong type.
DialogRequest read_dialog_request(const std::string& service, const Json& args, bool save);

// zenity's argument list for the request (argv[0] is "zenity").
std::vector<std::string> zenity_arguments(const DialogRequest& request);

// The answer: {"path": text or null, "reason": null or text} (with "paths" for multiple).
// A reason means no chooser could be shown: the page asks for a path itself.
// Blocks until the user has chosen.
Json run_file_dialog(const DialogRequest& request);

// True when a desktop is there (DISPLAY or WAYLAND_DISPLAY) and zenity is installed.
bool native_dialogs_available();

}  // namespace velkor::shell
