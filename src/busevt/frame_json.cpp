/*
 * Builds the JSON text by appending to one string that the caller owns, so nested parts need no
 * temporary strings. A batch hands its rows to the row writer, and each row hands its fields to
 * the field writer. The returning forms run the same writers on an empty string.
 */
#include "busevt/frame_json.hpp"

#include "lib/json_text.hpp"

namespace velkor {

void append_frame_field_json(std::string& out, const FrameField& f) {
  out += "{\"id\":";
  append_json_string(out, f.id);
  out += ",\"name\":";
  append_json_string(out, f.name);
  out += ",\"raw\":";
  append_json_number(out, f.raw);
  out += ",\"value\":";
  append_json_number(out, f.value);
  out += ",\"text\":";
  // An absent text becomes null, so the key is present in every field.
  append_json_or_null(out, f.text, append_json_string);
  out.push_back('}');
}

// The key literals carry their own commas and quotes, so a key added or moved must keep both in
// step.
void append_frame_row_json(std::string& out, const FrameRow& r) {
  out += "{\"tplId\":";
  append_json_string(out, r.tpl_id);
  out += ",\"tplName\":";
  append_json_string(out, r.tpl_name);
  out += ",\"color\":";
  append_json_string(out, r.color);
  out += ",\"tsMs\":";
  out += std::to_string(r.ts_ms);
  out += ",\"seq\":";
  out += std::to_string(r.seq);
  out += ",\"len\":";
  out += std::to_string(r.len);
  out += ",\"valid\":";
  out += r.valid ? "true" : "false";
  out += ",\"error\":";
  append_json_or_null(out, r.error, append_json_string);
  out += ",\"fields\":";
  append_json_array(out, r.fields, append_frame_field_json);
  // Base64 uses no character that JSON must escape, so the quotes are written here directly.
  out += ",\"bytes\":\"";
  append_base64(out, r.bytes);
  out += "\"}";
}

// The counters come from the batch itself and are not derived from its rows.
void append_frame_batch_json(std::string& out, const FrameBatch& b) {
  out += "{\"rows\":";
  append_json_array(out, b.rows, append_frame_row_json);
  out += ",\"total\":";
  out += std::to_string(b.total);
  out += ",\"errors\":";
  out += std::to_string(b.errors);
  out += ",\"dropped\":";
  out += std::to_string(b.dropped);
  out += ",\"emitTs\":";
  out += std::to_string(b.emit_ts);
  out.push_back('}');
}

std::string frame_field_json(const FrameField& f) {
  std::string s;
  append_frame_field_json(s, f);
  return s;
}
std::string frame_row_json(const FrameRow& r) {
  std::string s;
  append_frame_row_json(s, r);
  return s;
}
std::string frame_batch_json(const FrameBatch& b) {
  std::string s;
  append_frame_batch_json(s, b);
  return s;
}

}  // namespace velkor
