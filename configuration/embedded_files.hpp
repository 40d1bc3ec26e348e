// The front end compiled into the executable: every file of web/dist, each Brotli-compressed
// on its own, in one static table sorted by path. Lookups neither allocate nor lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velkor {

struct EmbeddedFile {
  std::string_view path;      // "/index.html", "/assets/index-1a2b.js", ...
  const unsigned char* data;  // the Brotli stream
  std::size_t size;           // bytes of the Brotli stream
  std::size_t raw_size;       // bytes once decompressed
};

struct EmbeddedFiles {
  std::span<const EmbeddedFile> files;  // sorted by path, byte order
  bool placeholder;                     // true when the front end was not built
};

// The table the build generated.
const EmbeddedFiles& embedded_files();

// The file at exactly this path, or null.
const EmbeddedFile* find_embedded_file(const EmbeddedFiles& table, std::string_view path);

// What a page request gets: "/" and unknown paths give index.html (after trying the path,
// path + ".html" and path + "/index.html"), except under /assets/ and /models/, where a
// missing file is null (not found), and /favicon.ico, which gives /favicon.svg (else null).
// `path` carries no query.
const EmbeddedFile* resolve_page_file(const EmbeddedFiles& table, std::string_view path);

// Content type by the path's extension.
std::string_view content_type_for(std::string_view path);

// The Content-Security-Policy of a served file. The script workers' files may load nothing
// and connect nowhere (a script it runs could otherwise import code or send requests from any
// address); it still compiles the script it is given. A page (.html) may connect only to its
// own origin and the app's WebSocket on `port`; widget documents in its sandboxed frames
// inherit that, so a widget cannot send data anywhere else.
std::string content_security_policy_for(std::string_view path, std::uint16_t port);

// Decompresses one file into `out`; false when the stream is damaged.
bool decompress_embedded_file(const EmbeddedFile& file, std::string& out);

}  // namespace velkor
