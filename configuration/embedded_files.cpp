/*
 * Resolves a page's request path to an entry of the front end built into the executable, picks its
 * content type by extension and unpacks its Brotli stream into a string. Every path lookup ends in
 * one binary search, so the generated table must be sorted by path in byte order. Entries are
 * handed out as pointers into that static table, which callers must not free.
 */
#include "configuration/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace velkor {

namespace generated {
// Defined by the generated table (embedded_files_table.cpp in the build tree).
extern const EmbeddedFile kEmbeddedFiles[];
// The array above is declared without a size, so its length comes separately; the two must agree
// or the span reads past the table.
extern const std::size_t kEmbeddedFileCount;
extern const bool kEmbeddedPlaceholder;
}  // namespace generated

const EmbeddedFiles& embedded_files() {
  // Built on the first call, and the reference stays valid until the program exits.
  static const EmbeddedFiles table{
      std::span<const EmbeddedFile>(generated::kEmbeddedFiles, generated::kEmbeddedFileCount),
      generated::kEmbeddedPlaceholder};
  return table;
}

const EmbeddedFile* find_embedded_file(const EmbeddedFiles& table, std::string_view path) {
  auto it = std::lower_bound(table.files.begin(), table.files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // lower_bound gives the first path that is not smaller, which need not be a match: with only
  // "/a.js" and "/index.html" in the table, "/b" lands on "/index.html" and this comparison turns
  // it into null.
  if (it == table.files.end() || it->path != path) return nullptr;
  return &*it;
}

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Looks up base + suffix without allocating; paths longer than the buffer match nothing.
const EmbeddedFile* find_with_suffix(const EmbeddedFiles& table, std::string_view base, std::string_view suffix) {
  std::array<char, 1024> buf;
  if (base.size() + suffix.size() > buf.size()) return nullptr;
  std::memcpy(buf.data(), base.data(), base.size());
  std::memcpy(buf.data() + base.size(), suffix.data(), suffix.size());
  // The view into buf is needed only during the search; the result points into the table, so it
  // outlives the buffer.
  return find_embedded_file(table, std::string_view(buf.data(), base.size() + suffix.size()));
}

}  // namespace

// For "/docs/" the tries are "/docs/", "/docs.html", "/docs/index.html" and then "/index.html". A
// path without a leading slash is treated as "/". The last step is a lookup too, so the result is
// null when the table has no index.html.
const EmbeddedFile* resolve_page_file(const EmbeddedFiles& table, std::string_view path) {
  if (path.empty() || path.front() != '/') path = "/";
  if (path != "/") {
    if (const auto* f = find_embedded_file(table, path)) return f;
    std::string_view base = path;
    if (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    if (const auto* f = find_with_suffix(table, base, ".html")) return f;
    if (const auto* f = find_with_suffix(table, base, "/index.html")) return f;
    // Browsers ask for /favicon.ico on their own: they get the page's icon, never the page.
    if (path == "/favicon.ico") return find_embedded_file(table, "/favicon.svg");
    // Missing bundle parts and models are real misses; the page must not get HTML for them.
    if (starts_with(path, "/assets/") || starts_with(path, "/models/")) return nullptr;
  }
  return find_embedded_file(table, "/index.html");
}

std::string_view content_security_policy_for(std::string_view path) {
  // card and command scripts, and script extensions
  constexpr std::string_view kWorkers[] = {"/assets/scriptWorker-", "/assets/extensionWorker-"};
  for (std::string_view prefix : kWorkers) {
    if (starts_with(path, prefix)) return "default-src 'none'; script-src 'unsafe-eval'; frame-ancestors 'self'";
  }
  return "frame-ancestors 'self'";
}

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".glb", "model/gltf-binary"},
      {".gltf", "model/gltf+json"},
      {".obj", "model/obj"},
      {".stl", "model/stl"},
      {".bin", "application/octet-stream"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: "/v1.2/readme" has no extension and gets
  // the generic type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = path.substr(dot);
  for (const auto& e : kTypes) {
    if (e.ext.size() != ext.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size() && same; ++i) {
      char c = ext[i];
      // Only the request's letters are lowered, so extensions in kTypes must be written in lower
      // case.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == e.ext[i];
    }
    if (same) return e.type;
  }
  return "application/octet-stream";
}

bool decompress_embedded_file(const EmbeddedFile& file, std::string& out) {
  out.resize(file.raw_size);
  // Goes in as the room available and comes back as the bytes written. A longer stream fails for
  // lack of room, a shorter one is caught by the size comparison; both leave out empty.
  std::size_t decoded = file.raw_size;
  if (BrotliDecoderDecompress(file.size, file.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != file.raw_size) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace velkor
