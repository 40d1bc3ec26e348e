/*
 * Feeds short JSON texts to the readers of the rule types and holds each outcome to an exact error
 * text or to the members a successful read leaves. The first test is a table: a row points at one
 * of the reader callables, read_error runs it, and the exception's text, or an empty string for
 * success, is compared with the row's message. The second test reads the same template in three
 * spellings and compares the resulting values as wholes, then looks at the defaults one by one.
 */
#include <gtest/gtest.h>

#include <functional>

#include "parser/rules.hpp"
#include "parser_support.hpp"

using namespace velkor;

namespace {

// Turns a read into a string that a table row can compare. The parse has to keep repeated keys:
// the "duplicate field" rows can only be reported if both copies reach the reader. An exception of
// another type is not caught here and fails the test that called.
std::string read_error(const std::function<void(const Json&)>& read, std::string_view text) {
  try {
    // Parsing stands inside the try as well, so a JsonReadError raised while the text is parsed is
    // compared just like one raised by the reader.
    read(parse_json_keeping_duplicates(text));
  } catch (const JsonReadError& e) {
    return e.what();
  }
  // The read went through; an empty string is what the accepted rows expect as their message.
  return "";
}

// These wrappers drop the readers' differing return values, which gives all seven the same type,
// so one table column can point at any of them. They live at namespace scope, so the pointers stay
// valid while the table is in use.
const std::function<void(const Json&)> kRules = [](const Json& v) { read_parse_rules(v); };
const std::function<void(const Json&)> kTemplate = [](const Json& v) { read_frame_template(v); };
const std::function<void(const Json&)> kBoundary = [](const Json& v) { read_boundary(v); };
const std::function<void(const Json&)> kField = [](const Json& v) { read_field_def(v); };
const std::function<void(const Json&)> kChecksum = [](const Json& v) { read_checksum_cfg(v); };
const std::function<void(const Json&)> kDisc = [](const Json& v) { read_disc_cfg(v); };
const std::function<void(const Json&)> kBits = [](const Json& v) { read_bits_cfg(v); };

// Shared by the rows where a list is null. A list may be left out, as the defaults test shows, but
// null does not count as left out; members such as fixedLength or discValue do accept null.
constexpr const char* kNullSequence = "invalid type: null, expected a sequence";

// Besides the texts, the rows fix which error wins when there are several. Present members are
// read in sorted key order, not in the order written: with "type":3 before "name":4 the error is
// about the 4, and "discValue" comes before "discs" because a capital V sorts before a small s.
// Missing members are reported in declaration order, so a field lacking both offset and type names
// offset.
TEST(RulesReader, Messages) {
  struct Case {
    const char* what;
    // Held as a pointer so that a row refers to one of the shared callables instead of copying it.
    const std::function<void(const Json&)>* read;
    // Numbers are judged by how they are written as well as by value: 2.0 and 1e2 are refused for
    // an offset although both are whole, and 1e2 is reported as `100.0`. Range limits are tried on
    // both sides, for example -2147483648 passes for lengthAdjust and -2147483649 does not.
    const char* json;
    // For the array form the message gives the length found and the full member count. The array
    // may stop early only where the remaining members have defaults: four elements of a template
    // end before the required boundary and fail, while five pass.
    const char* message;  // "" = accepted
  } cases[] = {
      {"headerBytes null", &kBoundary, R"({"mode":"footer","headerBytes":null})", kNullSequence},
      {"discs null", &kBoundary, R"({"mode":"footer","discs":null})", kNullSequence},
      {"fields null", &kTemplate,
       R"({"id":"t","name":"T","color":"c","enabled":true,"boundary":{"mode":"x"},"fields":null})", kNullSequence},
      {"templates null", &kRules, R"({"templates":null})", kNullSequence},
      {"disc value null", &kDisc, R"({"offset":1,"value":null})", kNullSequence},
      {"nullable members", &kBoundary,
       R"({"mode":"m","fixedLength":null,"lengthOffset":null,"lengthSize":null,"lengthEndian":null,"lengthAdjust":null,
          "footerBytes":null,"maxLength":null,"discOffset":null,"discValue":null})",
       ""},
      {"nullable field members", &kField,
       R"({"id":"f","name":"F","offset":0,"type":"u","size":null,"scale":null,"offsetValue":null,"unit":null,
          "bits":null,"csvDelim":null,"csvType":null,"disc":null})",
       ""},
      {"coverageEnd null", &kChecksum, R"({"algo":"sum8","coverageEnd":null})", "invalid type: null, expected i32"},
      {"coverageStart null", &kChecksum, R"({"algo":"sum8","coverageStart":null})", "invalid type: null, expected i32"},
      {"checksum endian null", &kChecksum, R"({"algo":"sum8","endian":null})", "invalid type: null, expected a string"},
      {"field endian null", &kField, R"({"id":"f","name":"F","offset":0,"type":"u","endian":null})",
       "invalid type: null, expected a string"},
      {"role null", &kField, R"({"id":"f","name":"F","offset":0,"type":"u","role":null})",
       "invalid type: null, expected a string"},
      {"field color null", &kField, R"({"id":"f","name":"F","offset":0,"type":"u","color":null})",
       "invalid type: null, expected a string"},
      {"disc offset null", &kDisc, R"({"offset":null,"value":[1]})", "invalid type: null, expected u64"},
      {"required id null", &kField, R"({"id":null,"name":"F","offset":0,"type":"u"})",
       "invalid type: null, expected a string"},
      {"byte 256", &kBoundary, R"({"mode":"footer","headerBytes":[1,256]})",
       "invalid value: integer `256`, expected u8"},
      {"byte -1", &kBoundary, R"({"mode":"footer","footerBytes":[-1]})", "invalid value: integer `-1`, expected u8"},
      {"field disc byte 300", &kField, R"({"id":"f","name":"F","offset":0,"type":"u","disc":[300]})",
       "invalid value: integer `300`, expected u8"},
      {"offset -1", &kField, R"({"id":"f","name":"F","offset":-1,"type":"u"})",
       "invalid value: integer `-1`, expected u64"},
      {"offset 1.5", &kField, R"({"id":"f","name":"F","offset":1.5,"type":"u"})",
       "invalid type: floating point `1.5`, expected u64"},
      {"offset 2.0", &kField, R"({"id":"f","name":"F","offset":2.0,"type":"u"})",
       "invalid type: floating point `2.0`, expected u64"},
      {"offset 1e2", &kField, R"({"id":"f","name":"F","offset":1e2,"type":"u"})",
       "invalid type: floating point `100.0`, expected u64"},
      {"offset string", &kField, R"({"id":"f","name":"F","offset":"3","type":"u"})",
       "invalid type: string \"3\", expected u64"},
      {"offset u64 max", &kField, R"({"id":"f","name":"F","offset":18446744073709551615,"type":"u"})", ""},
      {"lengthAdjust above i32", &kBoundary, R"({"mode":"m","lengthAdjust":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {"lengthAdjust i32 min", &kBoundary, R"({"mode":"m","lengthAdjust":-2147483648})", ""},
      {"lengthAdjust below i32", &kBoundary, R"({"mode":"m","lengthAdjust":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {"enabled 1", &kTemplate, R"({"id":"t","name":"T","color":"c","enabled":1,"boundary":{"mode":"x"}})",
       "invalid type: integer `1`, expected a boolean"},
      {"bits index 256", &kBits, R"({"index":256,"count":1})", "invalid value: integer `256`, expected u8"},
      {"field without type", &kField, R"({"id":"f","name":"F","offset":0})", "missing field `type`"},
      {"field without offset and type", &kField, R"({"id":"f","name":"F"})", "missing field `offset`"},
      {"boundary without mode", &kBoundary,
       R"({"headerBytes":[1],"fixedLength":4,"lengthOffset":1,"lengthSize":1,"lengthEndian":"big","lengthAdjust":0,
          "footerBytes":[2],"maxLength":9,"discOffset":2,"discValue":[3],"discs":[]})",
       "missing field `mode`"},
      {"empty template", &kTemplate, "{}", "missing field `id`"},
      {"template without boundary", &kTemplate, R"({"id":"t","name":"T","color":"c","enabled":true})",
       "missing field `boundary`"},
      {"checksum without algo", &kChecksum, R"({"coverageEnd":-1})", "missing field `algo`"},
      {"bits without count", &kBits, R"({"index":1})", "missing field `count`"},
      {"rules as empty array", &kRules, "[]", ""},
      {"rules as array of an empty array", &kRules, "[[]]", ""},
      {"rules as array of two", &kRules, "[[],[]]", "invalid length 2, expected struct ParseRules with 1 element"},
      {"rules as text", &kRules, R"("x")", "invalid type: string \"x\", expected struct ParseRules"},
      {"rules null", &kRules, "null", "invalid type: null, expected struct ParseRules"},
      {"bits as [3]", &kBits, "[3]", "invalid length 1, expected struct BitsCfg with 2 elements"},
      {"bits as [3,1]", &kBits, "[3,1]", ""},
      {"bits as three", &kBits, "[3,1,0]", "invalid length 3, expected struct BitsCfg with 2 elements"},
      {"template array stops before boundary", &kTemplate, R"(["t","T","c",true])",
       "invalid length 4, expected struct FrameTemplate with 7 elements"},
      {"template array form", &kTemplate, R"(["t","T","c",true,["footer",[170],null,null,null,null,null,[10]]])", ""},
      {"disc array form short", &kDisc, "[]", ""},
      {"name sorts before type", &kField, R"({"id":"f","type":3,"name":4,"offset":0})",
       "invalid type: integer `4`, expected a string"},
      {"capitals sort first", &kBoundary, R"({"mode":"footer","discs":5,"discValue":"x"})",
       "invalid type: string \"x\", expected a sequence"},
      {"a key given twice", &kTemplate,
       R"({"id":"t","name":"T","name":"U","color":"c","enabled":true,"boundary":{"mode":"x"}})",
       "duplicate field `name`"},
      {"a nested key given twice", &kRules,
       R"({"templates":[{"id":"t","name":"T","color":"c","enabled":true,"boundary":{"mode":"x","mode":"y"}}]})",
       "duplicate field `mode`"},
  };
  // A mismatch does not stop the loop, so one run reports all differing rows, each with its label.
  for (const auto& c : cases) EXPECT_EQ(read_error(*c.read, c.json), c.message) << c.what;
}

// Reads one template from an object, from the same object with unknown keys, and from the array
// form, and expects equal values from all three.
TEST(RulesReader, DefaultsAndExtraKeys) {
  const char* plain =
      R"({"id":"t","name":"T","color":"#fff","enabled":true,"boundary":{"mode":"footer","footerBytes":[10]},
                          "fields":[{"id":"f","name":"F","offset":2,"type":"uint16","scale":2}]})";
  // Unknown keys are placed at three levels, in the template, in its boundary and in its field,
  // with an object and a null among their values, so none of these levels may refuse or store
  // them.
  const char* extra =
      R"({"id":"t","name":"T","color":"#fff","enabled":true,"presetKey":"ano-v7","groupKey":{"x":[null]},
                          "boundary":{"mode":"footer","footerBytes":[10],"other":1},
                          "fields":[{"id":"f","name":"F","offset":2,"type":"uint16","scale":2,"extra":null}]})";
  // This value is the reference for both comparisons and for the default checks that follow.
  const FrameTemplate a = test::tpl(plain);
  EXPECT_EQ(a, test::tpl(extra));
  EXPECT_TRUE(a.boundary.header_bytes.empty());
  EXPECT_FALSE(a.checksum);
  EXPECT_FALSE(a.boundary.max_length);
  // The limit of 512 is supplied when max_len() is asked; max_length itself stays unset, so a
  // left-out limit can still be told from a written one.
  EXPECT_EQ(a.boundary.max_len(), 512u);
  // Stops the test here if the count is wrong, because the next line takes a reference to the
  // first field.
  ASSERT_EQ(a.fields.size(), 1u);
  const FieldDef& f = a.fields[0];
  // The text gives no role, endian or color, so these values come from the reader. Scale is
  // written as the integer 2 and has to arrive as the floating-point 2.0.
  EXPECT_EQ(f.role, "");
  EXPECT_EQ(f.endian, "little");
  EXPECT_EQ(f.color, "#8b93a1");
  EXPECT_EQ(f.scale, 2.0);
  EXPECT_FALSE(f.offset_value);
  EXPECT_FALSE(f.bits);

  // Only algo is required for a checksum; both coverage ends then start at 0 and the byte order at
  // little.
  const ChecksumCfg c = read_checksum_cfg(Json::parse(R"({"algo":"crc32"})"));
  EXPECT_EQ(c.coverage_start, 0);
  EXPECT_EQ(c.coverage_end, 0);
  EXPECT_EQ(c.endian, "little");
  // A template's checksum may be null and then reads as absent, unlike its fields list, for which
  // null is an error.
  EXPECT_EQ(
      test::tpl(R"({"id":"t","name":"T","color":"c","enabled":true,"boundary":{"mode":"x"},"checksum":null})").checksum,
      std::nullopt);

  // The array form fills the same members in declaration order and leaves the rest to defaults.
  const FrameTemplate arr = test::tpl(R"(["t","T","#fff",true,["footer",[],null,null,null,null,null,[10]],null,
                                           [["f","F","",2,"uint16","little",null,2]]])");
  // The array writes out the empty role and "little" that the reference got by default, gives null
  // for the absent checksum and size, and ends the field after scale. Equality therefore also
  // proves the position of each member written: one shifted place would put a value into the wrong
  // member or fail the read.
  EXPECT_EQ(arr, a);
}

}  // namespace
