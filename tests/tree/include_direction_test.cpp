// The back end's include direction, read from the sources against the folder libraries and
// their dependencies as CMakeLists.txt declares them (velkor_module(name folder deps…)): a
// file includes from its own folder and from the folders its library depends on, directly or
// through another, never from one above it; only the composition root (src/app) includes it
// all. The include path is one for every folder, so the compiler would take any of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = VELKOR_SOURCE_DIR;

struct Module {
  std::string folder;          // relative to the root: "src/parser", "configuration"
  std::set<std::string> uses;  // the modules it links, by name
};

// The modules of CMakeLists.txt, by name.
std::map<std::string, Module> declared_modules() {
  std::ifstream in(kRoot / "CMakeLists.txt");
  std::map<std::string, Module> out;
  const std::regex line(R"(^velkor_module\((\w+)\s+(\S+)([^)]*)\))");
  const std::regex dependency(R"(\bvelkor_(\w+))");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    Module mod{m[2], {}};
    const std::string deps = m[3];
    for (auto it = std::sregex_iterator(deps.begin(), deps.end(), dependency); it != std::sregex_iterator(); ++it)
      mod.uses.insert((*it)[1]);
    out[m[1]] = mod;
  }
  return out;
}

// What a module may include from: itself and every module it reaches through its links.
std::set<std::string> reach(const std::map<std::string, Module>& modules, const std::string& name) {
  std::set<std::string> out{name};
  std::vector<std::string> todo{name};
  while (!todo.empty()) {
    const std::string at = todo.back();
    todo.pop_back();
    const auto it = modules.find(at);
    if (it == modules.end()) continue;
    for (const std::string& next : it->second.uses)
      if (out.insert(next).second) todo.push_back(next);
  }
  return out;
}

// The module an include names, by the folder it lies in (includes are written from src/ or
// from the root); empty for a header of no module's folder (generated ones, the system's).
std::string module_of(const std::map<std::string, Module>& modules, const std::string& include) {
  for (const auto& [name, mod] : modules) {
    for (const std::string& base : {mod.folder, fs::relative(kRoot / mod.folder, kRoot / "src").string()})
      if (include.starts_with(base + "/")) return name;
  }
  if (include.starts_with("app/")) return "app";
  return "";
}

std::vector<std::string> includes_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  const std::regex line(R"re(^\s*#\s*include\s+"([^"]+)")re");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_search(text, m, line)) out.push_back(m[1]);
  }
  return out;
}

TEST(IncludeDirection, EveryFolderIncludesOnlyWhatItsLibraryLinks) {
  const auto modules = declared_modules();
  // the list was read: a clean result means something
  ASSERT_TRUE(modules.contains("lib") && modules.contains("parser") && modules.contains("shell"));
  ASSERT_TRUE(modules.at("pipeline").uses.contains("parser"));
  std::vector<std::string> against;
  std::size_t checked = 0;
  for (const auto& [name, mod] : modules) {
    const std::set<std::string> allowed = reach(modules, name);
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / mod.folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      for (const std::string& include : includes_of(entry.path())) {
        const std::string target = module_of(modules, include);
        if (target.empty()) continue;
        ++checked;
        if (!allowed.contains(target))
          against.push_back(fs::relative(entry.path(), kRoot).string() + " includes " + include + " (" + name +
                            " does not link " + target + ")");
      }
    }
  }
  EXPECT_GT(checked, 0u);
  EXPECT_EQ(against, std::vector<std::string>{}) << "includes against the library order of CMakeLists.txt";
}

}  // namespace
