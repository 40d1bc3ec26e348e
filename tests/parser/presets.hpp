// The template sets of the preset library that the tests and benchmarks scan with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velkor::test {

// One data field of a frame type. ano_v7_rules_json() copies name and type into the JSON
// unescaped, so neither may hold a quote or a backslash.
struct PresetField {
  const char* name;
  // Counted from the first byte of the frame, not of its data: AA, address, code and length byte
  // come first, so data begins at 4.
  int offset;
  const char* type;
  double scale;  // 0: none
};

// One frame type with its data fields alone; ano_v7_rules_json() adds the address, code and length
// fields that the types have in common.
struct AnoFrameType {
  // Written in hex into the template name and in decimal into the disc of a uint8 field, so it
  // must fit one byte.
  int code;
  const char* title;
  const char* color;
  std::vector<PresetField> fields;
};

// The table is built on the first call and lives until the program ends, so references into it
// stay good. An entry's position gives its template id ("v7-2" for code 0x03): inserting an entry
// renumbers those after it.
inline const std::vector<AnoFrameType>& ano_v7_types() {
  // Fields are packed without alignment: in type 0x34 a uint16 sits at offset 5 and a uint32
  // follows at 7.
  static const std::vector<AnoFrameType> types = {
      {0x01,
       "惯性传感",
       "#39c5cf",
       {{"ACC_X", 4, "int16", 0},
        {"ACC_Y", 6, "int16", 0},
        {"ACC_Z", 8, "int16", 0},
        {"GYR_X", 10, "int16", 0},
        {"GYR_Y", 12, "int16", 0},
        {"GYR_Z", 14, "int16", 0},
        {"震动状态", 16, "uint8", 0}}},
      {0x02,
       "罗盘气压温度",
       "#c678dd",
       {{"MAG_X", 4, "int16", 0},
        {"MAG_Y", 6, "int16", 0},
        {"MAG_Z", 8, "int16", 0},
        {"ALT_BAR", 10, "int32", 0},
        {"TMP", 14, "int16", 0.1},
        {"气压状态", 16, "uint8", 0},
        {"罗盘状态", 17, "uint8", 0}}},
      {0x03,
       "欧拉姿态",
       "#3fb950",
       {{"横滚 ROL", 4, "int16", 0.01},
        {"俯仰 PIT", 6, "int16", 0.01},
        {"航向 YAW", 8, "int16", 0.01},
        {"融合状态", 10, "uint8", 0}}},
      {0x04,
       "四元数姿态",
       "#3fb950",
       {{"Q0", 4, "int16", 0.0001},
        {"Q1", 6, "int16", 0.0001},
        {"Q2", 8, "int16", 0.0001},
        {"Q3", 10, "int16", 0.0001},
        {"融合状态", 12, "uint8", 0}}},
      {0x05,
       "高度数据",
       "#39c5cf",
       {{"ALT_FU", 4, "int32", 0}, {"ALT_ADD", 8, "int32", 0}, {"测距状态", 12, "uint8", 0}}},
      {0x06,
       "运行模式",
       "#d29922",
       {{"MODE", 4, "uint8", 0},
        {"LOCKED", 5, "uint8", 0},
        {"CID", 6, "uint8", 0},
        {"CMD0", 7, "uint8", 0},
        {"CMD1", 8, "uint8", 0}}},
      {0x07,
       "飞行速度",
       "#3fb950",
       {{"SPEED_X", 4, "int16", 0}, {"SPEED_Y", 6, "int16", 0}, {"SPEED_Z", 8, "int16", 0}}},
      {0x08, "位置偏移", "#39c5cf", {{"POS_X", 4, "int32", 0}, {"POS_Y", 8, "int32", 0}}},
      {0x09, "风速估计", "#39c5cf", {{"WIND_X", 4, "int16", 0}, {"WIND_Y", 6, "int16", 0}}},
      {0x0A,
       "目标姿态",
       "#f0883e",
       {{"TAR_ROL", 4, "int16", 0.01}, {"TAR_PIT", 6, "int16", 0.01}, {"TAR_YAW", 8, "int16", 0.01}}},
      {0x0B,
       "目标速度",
       "#f0883e",
       {{"TAR_SPEED_X", 4, "int16", 0}, {"TAR_SPEED_Y", 6, "int16", 0}, {"TAR_SPEED_Z", 8, "int16", 0}}},
      {0x0C, "回航信息", "#d29922", {{"R_A", 4, "int16", 0.1}, {"R_D", 6, "uint16", 0}}},
      {0x0D, "电压电流", "#e5534b", {{"VOTAGE", 4, "uint16", 0.01}, {"CURRENT", 6, "uint16", 0.01}}},
      {0x0E,
       "外接模块状态",
       "#bc8cff",
       {{"STA_G_VEL", 4, "uint8", 0},
        {"STA_G_POS", 5, "uint8", 0},
        {"STA_GPS", 6, "uint8", 0},
        {"STA_ALT_ADD", 7, "uint8", 0}}},
      {0x0F,
       "RGB 亮度",
       "#db61a2",
       {{"BRI_R", 4, "uint8", 0}, {"BRI_G", 5, "uint8", 0}, {"BRI_B", 6, "uint8", 0}, {"BRI_A", 7, "uint8", 0}}},
      {0x21,
       "飞控输出控制",
       "#f0883e",
       {{"CTRL_ROL", 4, "int16", 0},
        {"CTRL_PIT", 6, "int16", 0},
        {"CTRL_THR", 8, "int16", 0},
        {"CTRL_YAW", 10, "int16", 0}}},
      {0x30,
       "GPS 定位",
       "#bc8cff",
       {{"FIX_STA", 4, "uint8", 0},
        {"S_NUM", 5, "uint8", 0},
        {"经度 LNG", 6, "int32", 0.0000001},
        {"纬度 LAT", 10, "int32", 0.0000001},
        {"ALT_GPS", 14, "int32", 0},
        {"N_SPE", 18, "int16", 0},
        {"E_SPE", 20, "int16", 0},
        {"D_SPE", 22, "int16", 0},
        {"PDOP", 24, "uint8", 0.01},
        {"SACC", 25, "uint8", 0.01},
        {"VACC", 26, "uint8", 0.01}}},
      {0x32, "通用位置", "#bc8cff", {{"POS_X", 4, "int32", 0}, {"POS_Y", 8, "int32", 0}, {"POS_Z", 12, "int32", 0}}},
      {0x33,
       "通用速度",
       "#39c5cf",
       {{"SPEED_X", 4, "int16", 0}, {"SPEED_Y", 6, "int16", 0}, {"SPEED_Z", 8, "int16", 0}}},
      {0x34,
       "通用测距",
       "#d29922",
       {{"DIRECTION", 4, "uint8", 0}, {"ANGLE", 5, "uint16", 0}, {"DIST", 7, "uint32", 0}}},
      {0x40,
       "遥控器数据",
       "#f0883e",
       {{"THR", 4, "int16", 0},
        {"YAW", 6, "int16", 0},
        {"ROL", 8, "int16", 0},
        {"PIT", 10, "int16", 0},
        {"AUX1", 12, "int16", 0},
        {"AUX2", 14, "int16", 0},
        {"AUX3", 16, "int16", 0},
        {"AUX4", 18, "int16", 0},
        {"AUX5", 20, "int16", 0},
        {"AUX6", 22, "int16", 0}}},
      {0x41,
       "实时控制",
       "#f0883e",
       {{"CTRL_ROL", 4, "int16", 0.01},
        {"CTRL_PIT", 6, "int16", 0.01},
        {"CTRL_THR", 8, "int16", 0.1},
        {"CTRL_YAWDPS", 10, "int16", 0},
        {"CTRL_SPD_X", 12, "int16", 0},
        {"CTRL_SPD_Y", 14, "int16", 0},
        {"CTRL_SPD_Z", 16, "int16", 0}}},
  };
  return types;
}

inline std::string ano_v7_rules_json() {
  std::string out = R"({"templates":[)";
  // One counter runs through all templates, so no field id repeats in the whole rule set. No
  // statement below calls fid() more than once, which keeps the numbering in the order of the
  // text.
  int field_id = 0;
  auto fid = [&] { return "\"f-" + std::to_string(field_id++) + "\""; };
  for (std::size_t i = 0; i < ano_v7_types().size(); ++i) {
    const AnoFrameType& t = ano_v7_types()[i];
    char code[8];
    std::snprintf(code, sizeof code, "%02X", t.code);
    if (i) out += ",";
    // A frame is as long as its length byte plus 6: four bytes before the data and two checksum
    // bytes after it. Seven data bytes make 13, and maxLength 64 leaves room for 58. coverageEnd
    // -2 keeps the checksum bytes out of their own sum.
    out +=
        R"({"id":"v7-)" + std::to_string(i) + R"(","name":"V7·0x)" + code + t.title + R"(","color":")" + t.color +
        R"(","enabled":true,"presetKey":"ano-v7",)"
        R"("boundary":{"mode":"lengthField","headerBytes":[170],"lengthOffset":3,"lengthSize":1,"lengthEndian":"little","lengthAdjust":6,"maxLength":64},)"
        R"("checksum":{"algo":"sumadd","coverageStart":0,"coverageEnd":-2,"endian":"little"},"fields":[)";
    out += R"({"id":)" + fid() +
           R"(,"name":"目标地址","role":"addr","offset":1,"type":"uint8","endian":"little","color":"#d29922"},)";
    // All these templates share header, length rule and checksum; this disc is what ties a frame
    // to one of them.
    out += R"({"id":)" + fid() +
           R"(,"name":"功能码","role":"id","offset":2,"type":"uint8","endian":"little","color":"#f0883e","disc":[)" +
           std::to_string(t.code) + "]},";
    out += R"({"id":)" + fid() +
           R"(,"name":"数据长度","role":"length","offset":3,"type":"uint8","endian":"little","color":"#bc8cff"})";
    // Each data field brings its own leading comma, so the JSON stays well formed even for a type
    // without data fields.
    for (const PresetField& f : t.fields) {
      out += R"(,{"id":)" + fid() + R"(,"name":")" + f.name + R"(","role":"data","offset":)" +
             std::to_string(f.offset) + R"(,"type":")" + f.type + R"(","endian":"little","color":"#3fb950")";
      if (f.scale != 0) {
        char s[32];
        // 17 significant digits bring back the same double when read, which the tests' exact
        // comparisons need. std::to_string would print six decimals and turn 0.0000001 into 0.
        std::snprintf(s, sizeof s, "%.17g", f.scale);
        out += std::string(R"(,"scale":)") + s;
      }
      out += "}";
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

// Width of the DATA part of one ANO V7 frame type: up to the end of its last field.
inline int ano_v7_data_len(const AnoFrameType& t) {
  // Starting at the first data offset makes the result 0 for a type without fields.
  int end = 4;
  for (const PresetField& f : t.fields) {
    const std::string ty = f.type;
    // Any type name not listed counts as four bytes, which in the table means int32 and uint32.
    const int w = (ty == "uint8" || ty == "int8") ? 1 : (ty == "uint16" || ty == "int16") ? 2 : 4;
    end = std::max(end, f.offset + w);
  }
  return end - 4;
}

// One ANO V7 frame: AA, address, code, n, n data bytes, SC, AC.
inline std::vector<std::uint8_t> ano_v7_frame(int code, const std::vector<std::uint8_t>& data) {
  // The length byte holds the data size alone, so data must stay below 256 bytes, and within 58
  // for the preset templates to take the frame.
  std::vector<std::uint8_t> f = {0xAA, 0xFF, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  // a is the sum of the bytes and b the sum of all values a has had, both modulo 256. They cover
  // the header too: code 0x77 with data 01 02 gives 25 and DD.
  std::uint8_t a = 0, b = 0;
  for (auto x : f) {
    a = static_cast<std::uint8_t>(a + x);
    b = static_cast<std::uint8_t>(b + a);
  }
  // Appended after the loop, so that neither sum covers itself, and in the order a, b.
  f.push_back(a);
  f.push_back(b);
  return f;
}

}  // namespace velkor::test
