/*
 * Checks, through one table of cases, how InvokeArgs takes each kind of argument from a command's
 * JSON arguments and the exact text it gives when it rejects one. The kinds are required text,
 * optional text, 16- and 32-bit counts, and a raw JSON value. take() runs one case against an
 * InvokeArgs built from that case's arguments. It folds each accessor's own result type into a
 * single Result<json>, so the loop can compare either the value taken or the error text. Two more
 * tests show that keys nobody asks for are ignored, and that a string quoted inside an error stays
 * valid text.
 */
#include <commands/args.hpp>

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// Chooses which InvokeArgs accessor take() calls for a case.
enum class Kind { Text, OptionalText, Count16, Count32, Value };

// One table row. The label names the row in the failure trace. When error is non-null, the call
// must fail with exactly that text, and taken is not compared (every such row sets it to null).
struct ArgCase {
    const char* label;
    Kind kind;
    // The whole payload handed to InvokeArgs. It need not be an object: an array, a bare string
    // and a binary payload are also tried.
    json args;
    const char* key;
    // Either the value taken (JSON; null stands for "none" of an optional text) or the error.
    json taken;
    // Null when the row must succeed and yield taken.
    const char* error;
};

// The value taken as JSON, or the rejection text.
Result<json> take(const ArgCase& c, const char* cmd) {
    // The name passed here is the command quoted twice in every rejection text, in the prefix and
    // again in the missing-key detail.
    InvokeArgs a(cmd, c.args);
    switch (c.kind) {
    case Kind::Text: {
        auto r = a.text(c.key);
        if (!r) return Error{r.error()};
        return json(*r);
    }
    case Kind::OptionalText: {
        // optional_text yields an optional inside the Result, so a success still has to be
        // unwrapped twice.
        auto r = a.optional_text(c.key);
        if (!r) return Error{r.error()};
        // An empty optional becomes JSON null here. A key that is absent and a key that holds null
        // therefore give the same row value.
        return *r ? json(**r) : json(nullptr);
    }
    case Kind::Count16: {
        auto r = a.count16(c.key);
        if (!r) return Error{r.error()};
        return json(*r);
    }
    case Kind::Count32: {
        auto r = a.count32(c.key);
        if (!r) return Error{r.error()};
        return json(*r);
    }
    case Kind::Value:
        // value() already returns Result<json>, so its result is passed on unchanged. Unlike the
        // text accessors, it takes a JSON null under the key as a value.
        return a.value(c.key);
    }
    // Only reached if kind holds a value outside the enum. It keeps every path of the function
    // returning.
    return err("unreachable");
}

// A binary JSON value, for an IPC call whose payload is raw bytes rather than keyed arguments.
// Both text accessors reject it with a bytes-payload message, not a missing-key one.
const json kBytes = json::binary({1, 2, 3});

TEST(InvokeArgs, TableOfCases) {
    // Rules the rows pin down: keys match case-sensitively, and any non-object payload counts as
    // having no keys. For optional text that means absent, not an error. Counts accept a whole
    // double such as 24.0 but reject fractions, strings, null and values outside the range. Each
    // wrong type is named in the detail, for example "integer `7`" or "boolean `true`".
    const ArgCase cases[] = {
        {"text present", Kind::Text, {{"terminalId", "t1"}}, "terminalId", "t1", nullptr},
        {"empty text", Kind::Text, {{"terminalId", ""}}, "terminalId", "", nullptr},
        {"text missing from empty object", Kind::Text, json::object(), "terminalId", nullptr,
         "invalid args `terminalId` for command `pty_kill`: command pty_kill missing required "
         "key terminalId"},
        {"wrong-case key is missing",
         Kind::Text,
         {{"terminalid", "t1"}},
         "terminalId",
         nullptr,
         "invalid args `terminalId` for command `pty_kill`: command pty_kill missing required "
         "key terminalId"},
        {"args not an object", Kind::Text, json::array({"t1"}), "terminalId", nullptr,
         "invalid args `terminalId` for command `pty_kill`: command pty_kill missing required "
         "key terminalId"},
        {"text null",
         Kind::Text,
         {{"terminalId", nullptr}},
         "terminalId",
         nullptr,
         "invalid args `terminalId` for command `pty_kill`: invalid type: null, expected a "
         "string"},
        {"text number",
         Kind::Text,
         {{"terminalId", 7}},
         "terminalId",
         nullptr,
         "invalid args `terminalId` for command `pty_kill`: invalid type: integer `7`, expected "
         "a string"},
        {"text map",
         Kind::Text,
         {{"terminalId", json::object()}},
         "terminalId",
         nullptr,
         "invalid args `terminalId` for command `pty_kill`: invalid type: map, expected a "
         "string"},
        {"text sequence",
         Kind::Text,
         {{"terminalId", json::array()}},
         "terminalId",
         nullptr,
         "invalid args `terminalId` for command `pty_kill`: invalid type: sequence, expected a "
         "string"},
        {"text boolean",
         Kind::Text,
         {{"terminalId", true}},
         "terminalId",
         nullptr,
         "invalid args `terminalId` for command `pty_kill`: invalid type: boolean `true`, "
         "expected a string"},
        {"bytes payload", Kind::Text, kBytes, "terminalId", nullptr,
         "invalid args `terminalId` for command `pty_kill`: command pty_kill expected a value "
         "for key terminalId but the IPC call used a bytes payload"},

        {"optional missing", Kind::OptionalText, json::object(), "command", nullptr, nullptr},
        {"optional null", Kind::OptionalText, {{"command", nullptr}}, "command", nullptr, nullptr},
        {"optional text", Kind::OptionalText, {{"command", "ls"}}, "command", "ls", nullptr},
        {"optional empty text", Kind::OptionalText, {{"command", ""}}, "command", "", nullptr},
        {"optional number",
         Kind::OptionalText,
         {{"command", 1}},
         "command",
         nullptr,
         "invalid args `command` for command `pty_kill`: invalid type: integer `1`, expected a "
         "string"},
        {"optional with args not an object", Kind::OptionalText, "x", "command", nullptr, nullptr},
        {"optional with bytes payload", Kind::OptionalText, kBytes, "command", nullptr,
         "invalid args `command` for command `pty_kill`: command pty_kill expected a value for "
         "key command but the IPC call used a bytes payload"},

        {"count 0", Kind::Count16, {{"rows", 0}}, "rows", 0, nullptr},
        {"count 65535", Kind::Count16, {{"rows", 65535}}, "rows", 65535, nullptr},
        {"count whole double", Kind::Count16, {{"rows", 24.0}}, "rows", 24, nullptr},
        {"count 65536",
         Kind::Count16,
         {{"rows", 65536}},
         "rows",
         nullptr,
         "invalid args `rows` for command `pty_kill`: invalid value: integer `65536`, expected "
         "u16"},
        {"count -1",
         Kind::Count16,
         {{"rows", -1}},
         "rows",
         nullptr,
         "invalid args `rows` for command `pty_kill`: invalid value: integer `-1`, expected u16"},
        {"count 24.5",
         Kind::Count16,
         {{"rows", 24.5}},
         "rows",
         nullptr,
         "invalid args `rows` for command `pty_kill`: invalid value: floating point `24.5`, "
         "expected u16"},
        {"count huge double",
         Kind::Count16,
         {{"rows", 1e300}},
         "rows",
         nullptr,
         "invalid args `rows` for command `pty_kill`: invalid value: floating point `1e+300`, "
         "expected u16"},
        {"count as string",
         Kind::Count16,
         {{"rows", "24"}},
         "rows",
         nullptr,
         "invalid args `rows` for command `pty_kill`: invalid type: string \"24\", expected u16"},
        {"count null",
         Kind::Count16,
         {{"rows", nullptr}},
         "rows",
         nullptr,
         "invalid args `rows` for command `pty_kill`: invalid type: null, expected u16"},
        {"count missing",
         Kind::Count16,
         {{"cols", 80}},
         "rows",
         nullptr,
         "invalid args `rows` for command `pty_kill`: command pty_kill missing required key "
         "rows"},

        {"count32 4294967295", Kind::Count32, {{"n", 4294967295u}}, "n", 4294967295u, nullptr},
        {"count32 4294967296",
         Kind::Count32,
         {{"n", 4294967296u}},
         "n",
         nullptr,
         "invalid args `n` for command `pty_kill`: invalid value: integer `4294967296`, expected "
         "u32"},
        {"count32 -1",
         Kind::Count32,
         {{"n", -1}},
         "n",
         nullptr,
         "invalid args `n` for command `pty_kill`: invalid value: integer `-1`, expected u32"},

        {"value null is taken", Kind::Value, {{"state", nullptr}}, "state", nullptr, nullptr},
        {"value object", Kind::Value, {{"state", {{"a", 1}}}}, "state", {{"a", 1}}, nullptr},
        {"value missing",
         Kind::Value,
         {{"other", 1}},
         "state",
         nullptr,
         "invalid args `state` for command `pty_kill`: command pty_kill missing required key "
         "state"},
    };
    // Each row is a separate call with a fresh InvokeArgs, so rows cannot affect each other.
    for (const auto& c : cases) {
        // Every row runs inside this one test, so the label is what tells a failing row apart.
        SCOPED_TRACE(c.label);
        auto r = take(c, "pty_kill");
        if (c.error) {
            // On an unexpected success, the value that was taken is printed.
            ASSERT_FALSE(r.ok()) << r->dump();
            EXPECT_EQ(r.error(), c.error);
        } else {
            // ASSERT ends the whole test here on failure, so *r is never read from a failed
            // result.
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, c.taken);
        }
    }
}

// Extra keys of any type do not make the arguments invalid. One InvokeArgs also answers several
// lookups in a row.
TEST(InvokeArgs, ExtraKeysAreIgnored) {
    json args = {{"terminalId", "t"}, {"data", "x"}, {"unrelated", {1, 2}}};
    InvokeArgs a("pty_write", args);
    EXPECT_EQ(*a.text("terminalId"), "t");
    EXPECT_EQ(*a.text("data"), "x");
}

// A string quoted in an error detail is escaped as in JSON: the quote and the backslash get a
// backslash each. The byte that is not valid UTF-8 is replaced, so the whole message remains valid
// UTF-8 text.
TEST(InvokeArgs, StringsInTheDetailStayValidJsonText) {
    json args = {{"rows", "a\"b\\c\xFF"}};
    auto r = InvokeArgs("pty_resize", args).count16("rows");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid args `rows` for command `pty_resize`: invalid type: string "
                         "\"a\\\"b\\\\c\xEF\xBF\xBD\", expected u16");
}

} // namespace
} // namespace qv
