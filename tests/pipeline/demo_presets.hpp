// The "ano-v7" and "wit-imu" preset templates as the page sends them with parser_set_rules
// (frame fields and the data fields of the frames the demo source sends).
#pragma once

#include <cstdio>
#include <string>

#include "lib/json_read.hpp"

namespace velkor::testing {

// The scale is stored only when it differs from 1, so an unscaled field has no "scale" key. Byte
// order and colour are the same for all fields.
inline Json preset_field(const std::string& id, const std::string& name, const std::string& role, int offset,
                         const std::string& type, double scale = 1) {
  Json f{{"id", id},     {"name", name},       {"role", role},      {"offset", offset},
         {"type", type}, {"endian", "little"}, {"color", "#3fb950"}};
  if (scale != 1) f["scale"] = scale;
  return f;
}

// Two uppercase digits, zero-padded: 1 gives "01" and 0x5A gives "5A". The ids and names of the
// templates are built from it, so its format shows up in both.
inline std::string hex2(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

// 22 ANO V7 templates (one per function code) and 10 WIT templates (one per TYPE).
inline Json demo_preset_rules() {
  Json templates = Json::array();
  const int v7_codes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                          0x0C, 0x0D, 0x0E, 0x0F, 0x21, 0x30, 0x32, 0x33, 0x34, 0x40, 0x41};
  for (int code : v7_codes) {
    const std::string id = "v7-" + hex2(code);
    // Offsets count from the 0xAA header byte at 0, so address, function code and length sit at 1,
    // 2 and 3, and the payload begins at 4.
    Json fields = Json::array({preset_field(id + "-a", "目标地址", "addr", 1, "uint8"),
                               preset_field(id + "-c", "功能码", "id", 2, "uint8"),
                               preset_field(id + "-l", "数据长度", "length", 3, "uint8")});
    // Index 1 relies on the order of the array above, where the "id" field comes second.
    fields[1]["disc"] = Json::array({code});
    if (code == 0x03) {
      // Three int16 values at 4, 6 and 8 and one status byte at 10 make a payload of 7 bytes. The
      // bytes B8 0B, little-endian, are 3000, which the scale 0.01 turns into 30.
      fields.push_back(preset_field(id + "-rol", "横滚 ROL", "data", 4, "int16", 0.01));
      fields.push_back(preset_field(id + "-pit", "俯仰 PIT", "data", 6, "int16", 0.01));
      fields.push_back(preset_field(id + "-yaw", "航向 YAW", "data", 8, "int16", 0.01));
      fields.push_back(preset_field(id + "-sta", "融合状态", "data", 10, "uint8"));
    } else if (code == 0x30) {
      // The first field starts at 6, so payload bytes 4 and 5 have no field here. A raw 1200000000
      // stands for 120 at this scale.
      fields.push_back(preset_field(id + "-lng", "经度 LNG", "data", 6, "int32", 0.0000001));
      fields.push_back(preset_field(id + "-lat", "纬度 LAT", "data", 10, "int32", 0.0000001));
    } else if (code == 0x01) {
      fields.push_back(preset_field(id + "-ax", "ACC_X", "data", 4, "int16"));
    }
    // The adjustment of 6 covers the four bytes before the payload and the two check bytes after
    // it: a length byte of 7 means a frame of 13 bytes. The coverage end of -2 keeps the check
    // bytes out of their own sum.
    templates.push_back(Json{
        {"id", id},
        {"name", "V7·0x" + hex2(code)},
        {"color", "#3fb950"},
        {"enabled", true},
        {"presetKey", "ano-v7"},
        {"boundary",
         {{"mode", "lengthField"},
          {"headerBytes", {0xAA}},
          {"lengthOffset", 3},
          {"lengthSize", 1},
          {"lengthEndian", "little"},
          {"lengthAdjust", 6},
          {"maxLength", 64}}},
        {"checksum", {{"algo", "sumadd"}, {"coverageStart", 0}, {"coverageEnd", -2}, {"endian", "little"}}},
        {"fields", fields},
    });
  }
  for (int type = 0x51; type <= 0x5A; ++type) {
    const std::string id = "wit-" + hex2(type);
    Json fields = Json::array({preset_field(id + "-t", "TYPE", "id", 1, "uint8")});
    fields[0]["disc"] = Json::array({type});
    fields.push_back(preset_field(id + "-x", "X", "data", 2, "int16"));
    // The 11 bytes are the 0x55 header, the type, eight data bytes and a sum over the ten bytes
    // before it, hence the coverage end of -1.
    templates.push_back(Json{
        {"id", id},
        {"name", "WIT·0x" + hex2(type)},
        {"color", "#39c5cf"},
        {"enabled", true},
        {"presetKey", "wit-imu"},
        {"boundary", {{"mode", "fixedLength"}, {"headerBytes", {0x55}}, {"fixedLength", 11}, {"maxLength", 16}}},
        {"checksum", {{"algo", "sum8"}, {"coverageStart", 0}, {"coverageEnd", -1}, {"endian", "little"}}},
        {"fields", fields},
    });
  }
  return Json{{"templates", templates}};
}

// The "csv-delim" preset's template (the text line): no header, no checksum, ends at 0A.
inline Json demo_text_template() {
  Json field = preset_field("csv-ch", "通道", "data", 0, "csv");
  field["csvDelim"] = ",";
  field["csvType"] = "float32";
  return Json{
      {"id", "csv-line"},
      {"name", "逗号分隔·自适应数值"},
      {"color", "#39c5cf"},
      {"enabled", true},
      {"presetKey", "csv-delim"},
      {"boundary", {{"mode", "footer"}, {"headerBytes", Json::array()}, {"footerBytes", {10}}, {"maxLength", 512}}},
      {"checksum", nullptr},
      {"fields", Json::array({field})},
  };
}

// One frame of a demo chunk, found by walking the chunk's fixed structure.
struct DemoFrame {
  std::size_t offset = 0;  // in the chunk
  std::size_t len = 0;
  std::uint8_t kind = 0;  // 0xAA frames: the id; sensor frames: the type; 0x0A: a text line
};

// The chunk must consist of whole frames laid end to end, because bytes are read without a bounds
// check. Check bytes are not verified, so a damaged frame is still found as long as its header,
// code and length are intact.
inline std::vector<DemoFrame> walk_demo_chunk(const std::vector<std::uint8_t>& c) {
  std::vector<DemoFrame> out;
  std::size_t p = 0;
  while (p < c.size()) {
    if (c[p] == 0xAA) {
      // In tick 0 the length byte is 7, so this frame takes 13 bytes and the next one is looked
      // for at offset 13.
      out.push_back({p, std::size_t(c[p + 3]) + 6, c[p + 2]});
    } else if (c[p] == 0x55) {
      out.push_back({p, 11, c[p + 1]});
    } else {
      std::size_t e = p;
      while (c[e] != 0x0A) ++e;
      // The line's length includes its 0x0A: "1.79,-3.01,7.25" and the line end make 16 bytes.
      out.push_back({p, e + 1 - p, 0x0A});
    }
    // Each branch has just added a frame of at least one byte, so the walk moves on in every
    // round.
    p += out.back().len;
  }
  return out;
}

}  // namespace velkor::testing
