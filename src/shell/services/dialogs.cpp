/*
 * Turns a page's JSON arguments into one run of zenity and the outcome into a JSON answer. The
 * arguments are first read into a request with type checks, the request becomes an argument list,
 * and the exit code and output then tell chosen paths, a cancel and a failure apart. A cancel has
 * both path and reason null, while a reason tells the page to ask for the path itself. An
 * environment variable can supply the answer without starting zenity.
 */
#include "shell/services/dialogs.hpp"

#include <cstdlib>

#include "lib/command.hpp"
#include "shell/services/spawn.hpp"

namespace velkor::shell {

namespace {

constexpr const char* kNoChooser = "没有可用的桌面文件选择窗口，请在页面中输入路径。";
constexpr const char* kChooserFailed = "桌面文件选择窗口无法打开，请在页面中输入路径。";

bool has_env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Empty lines are dropped, so the line feed that ends zenity's output adds no path: "/a\n/b\n"
// gives "/a" and "/b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A filter's label and patterns must not carry zenity's own separator.
std::string clean(std::string s) {
  for (char& c : s)
    if (c == '|' || c == '\n' || c == '\r') c = ' ';
  return s;
}

Json answer(const DialogRequest& r, std::vector<std::string> paths, const char* reason) {
  Json out = Json::object();
  out["path"] = paths.empty() ? Json(nullptr) : Json(paths.front());
  // "paths" appears only when several files may be opened; "path" is then still the first of them.
  if (r.multiple && !r.save) out["paths"] = paths.empty() ? Json(nullptr) : Json(paths);
  out["reason"] = reason ? Json(reason) : Json(nullptr);
  return out;
}

}  // namespace

DialogRequest read_dialog_request(const std::string& service, const Json& args, bool save) {
  DialogRequest r;
  r.save = save;
  // Arguments that are no object give a request with default values, not an error.
  if (!args.is_object()) return r;
  ArgReader in(service, args);
  r.title = in.opt_text("title").value_or("");
  if (auto it = args.find("defaultPath"); it != args.end())
    r.default_path = in.with("defaultPath", read_opt_path).value_or("");
  // A missing or null flag is false; any other value goes through read_bool.
  auto flag = [&](const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return false;
    return in.with(key, [](const Json& v) { return read_bool(v); });
  };
  // For a save these two are not read, so they stay false whatever was sent.
  if (!save) {
    r.multiple = flag("multiple");
    r.directory = flag("directory");
  }
  if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
    r.filters = in.with("filters", [](const Json& v) {
      if (!v.is_array()) throw_invalid_type(v, "a sequence");
      std::vector<DialogFilter> list;
      for (const auto& f : v) {
        if (!f.is_object()) throw_invalid_type(f, "struct DialogFilter");
        DialogFilter df;
        auto n = f.find("name");
        if (n == f.end()) throw_missing_field("name");
        df.name = read_string(*n);
        auto e = f.find("extensions");
        if (e == f.end()) throw_missing_field("extensions");
        if (!e->is_array()) throw_invalid_type(*e, "a sequence");
        for (const auto& x : *e) df.extensions.push_back(read_string(x));
        list.push_back(std::move(df));
      }
      return list;
    });
  }
  return r;
}

std::vector<std::string> zenity_arguments(const DialogRequest& r) {
  std::vector<std::string> a{"zenity", "--file-selection"};
  // Option and value share one element, so a title that begins with a dash cannot be read as an
  // option of its own.
  if (!r.title.empty()) a.push_back("--title=" + r.title);
  if (r.save) {
    a.push_back("--save");
    a.push_back("--confirm-overwrite");
  } else {
    if (r.multiple) {
      a.push_back("--multiple");
      // split_lines expects one path per line, whereas zenity's default separator is "|".
      a.push_back("--separator=\n");
    }
    if (r.directory) a.push_back("--directory");
  }
  if (!r.default_path.empty()) a.push_back("--filename=" + r.default_path);
  // A directory chooser shows no files to filter.
  if (!r.directory) {
    for (const auto& f : r.filters) {
      std::string patterns;
      for (const auto& ext : f.extensions) {
        std::string e = clean(ext);
        if (e.empty()) continue;
        if (!patterns.empty()) patterns += ' ';
        // Name "Images" with extensions png and jpg gives "Images | *.png *.jpg". A lone "*" stays
        // as it is, and a filter left without patterns is skipped.
        patterns += e == "*" ? "*" : "*." + e;
      }
      if (patterns.empty()) continue;
      a.push_back("--file-filter=" + clean(f.name.empty() ? patterns : f.name) + " | " + patterns);
    }
  }
  return a;
}

bool native_dialogs_available() {
  return (has_env("DISPLAY") || has_env("WAYLAND_DISPLAY")) && find_in_path("zenity").has_value();
}

Json run_file_dialog(const DialogRequest& r) {
  // Test setting: answers without a person. "::cancel" cancels, "::none" has no chooser,
  // anything else is the chosen path (several separated by line feeds).
  if (const char* t = std::getenv("VELKOR_TEST_DIALOG_ANSWER")) {
    std::string v = t;
    if (v == "::cancel") return answer(r, {}, nullptr);
    if (v == "::none") return answer(r, {}, kNoChooser);
    auto paths = split_lines(v);
    // Keeps the test answer to what a single choice could return. An empty variable yields no
    // paths and so looks like a cancel.
    if (!r.multiple && paths.size() > 1) paths.resize(1);
    return answer(r, std::move(paths), nullptr);
  }
  if (!native_dialogs_available()) return answer(r, {}, kNoChooser);
  ProcessResult p = run_process(zenity_arguments(r));
  if (!p.started) return answer(r, {}, kChooserFailed);
  if (p.exit_code == 0) {
    auto paths = split_lines(p.out);
    // Must come before the resize, which would turn an empty list into one empty path.
    if (paths.empty()) return answer(r, {}, nullptr);
    if (!r.multiple) paths.resize(1);
    return answer(r, std::move(paths), nullptr);
  }
  // zenity also ends with 1 when it could not reach the display: that is no cancel.
  if (p.exit_code == 1 && p.err.find("cannot open display") == std::string::npos) return answer(r, {}, nullptr);
  // Other exit codes, and a display that could not be opened, send the page to its own path input.
  return answer(r, {}, kChooserFailed);
}

}  // namespace velkor::shell
