// The JSON writer on its own: string escaping and the shape of each document, read back
// with a strict reader.
#include "minijson.h"
#include "results/Json.h"

#include <gtest/gtest.h>

namespace {

// Compares the exact quoted text, which pins down the choice of escape; reading it back, as the
// next test does, would accept any equivalent spelling.
TEST(JsonQuote, EscapesWhatJsonRequiresAndKeepsUtf8)
{
    struct Case {
        const char* name;
        // A std::string and not a C string, because one case has a NUL inside and needs its length
        // given.
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "pic6.png", "\"pic6.png\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line ends and tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {"other control characters",
         std::string("a\x01"
                     "b\x1f"
                     "c\x7f",
                     6),
         "\"a\\u0001b\\u001fc\\u007f\""},
        {"nul inside", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"two-byte UTF-8", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"four-byte UTF-8", "\xf0\x9f\x93\xb7", "\"\xf0\x9f\x93\xb7\""},
        {"stray continuation byte", "a\x80z", "\"a\\ufffdz\""},
        {"Latin-1 byte", "caf\xe9", "\"caf\\ufffd\""},
        {"overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"encoded surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"cut at the end", "ab\xe2\x82", "\"ab\\ufffd\\ufffd\""},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string quoted = batchjson::Quote(c.text);
        EXPECT_EQ(quoted, c.quoted);
        // Whatever went in, a reader takes the result as one string.
        EXPECT_NO_THROW(minijson::Parse(quoted));
    }
}

// Covers valid text only, since text with malformed bytes comes back with replacement characters
// and could not equal its input.
TEST(JsonQuote, ValidTextReadsBackUnchanged)
{
    const std::string texts[] = {"", "/tmp/a b/\"x\".png", "tab\there\\", "\xce\xb1\xce\xb2 \xe2\x82\xac",
                                 std::string("\x01\x02\n", 3)};
    for (const std::string& t : texts)
        EXPECT_EQ(minijson::Parse(batchjson::Quote(t)).asString(), t);
}

// Writes one shape of each kind and checks both the members it must have and those that belong to
// other kinds and must be absent.
TEST(JsonShape, EachKindCarriesItsGeometry)
{
    struct Case {
        const char* name;
        Detection shape;
        const char* kind;
        const char* geometryKey;  // null for circles, which carry a radius
    };
    // The segment has negative coordinates so that the minus sign is covered too; its centre
    // (-5,12) is the midpoint of (-10,4) and (0,20).
    const Case cases[] = {
        {"circle", {Detection::Kind::Circle, 1, {227, 55}, 31, {}}, "circle", nullptr},
        {"square",
         {Detection::Kind::Square, 2, {454, 304}, 0, {{449, 262}, {498, 313}, {458, 346}, {413, 295}}},
         "square",
         "corners"},
        {"triangle",
         {Detection::Kind::Triangle, 3, {468, 172}, 0, {{488, 115}, {500, 226}, {417, 174}}},
         "triangle",
         "corners"},
        {"segment", {Detection::Kind::Line, 4, {-5, 12}, 0, {{-10, 4}, {0, 20}}}, "segment", "ends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const minijson::Value v = minijson::Parse(batchjson::Shape(c.shape));
        EXPECT_EQ(v["kind"].asString(), c.kind);
        EXPECT_EQ(v["number"].asInt(), c.shape.number);
        EXPECT_EQ(v["centre"]["x"].asInt(), c.shape.centre.x);
        EXPECT_EQ(v["centre"]["y"].asInt(), c.shape.centre.y);
        // The null key marks the circle row. It is handled first, as looking up a null key below
        // would not be valid.
        if (!c.geometryKey) {
            EXPECT_EQ(v["radius"].asInt(), c.shape.radius);
            EXPECT_FALSE(v.has("corners"));
            EXPECT_FALSE(v.has("ends"));
            continue;
        }
        EXPECT_FALSE(v.has("radius"));
        const minijson::Value& pts = v[c.geometryKey];
        // Stops here on a mismatch, because the loop indexes both lists with the same i.
        ASSERT_EQ(pts.size(), c.shape.points.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            EXPECT_EQ(pts[i]["x"].asInt(), c.shape.points[i].x) << "point " << i;
            EXPECT_EQ(pts[i]["y"].asInt(), c.shape.points[i].y) << "point " << i;
        }
    }
}

// After the geometry, the finder's own numbers: where known, and only there.
TEST(JsonShape, FindersOwnNumbersComeWhereKnown)
{
    Detection circle{Detection::Kind::Circle, 1, {227, 55}, 36, {}};
    // The exact values differ from the whole-pixel centre and radius above, so a writer that mixed
    // up the two sets would be caught.
    circle.exactCentre = {225.5f, 53.5f};
    circle.exactRadius = 35.85f;
    circle.votes = 40;
    circle.support = 76;
    Detection opencv = circle;
    // With -1 in both fields the two members must be left out, while "exact" stays because the
    // centre and radius are still set.
    opencv.votes = opencv.support = -1;
    Detection square{Detection::Kind::Square, 2, {454, 304}, 0, {{449, 262}, {498, 313}, {458, 346}, {413, 295}}};
    square.area = 3489.5;

    const minijson::Value c = minijson::Parse(batchjson::Shape(circle));
    EXPECT_EQ(c["exact"]["x"].number, 225.5);
    EXPECT_EQ(c["exact"]["y"].number, 53.5);
    // 35.85 has no exact binary form, so the double that was read is narrowed to float before
    // comparing. The halves above are exact and need no such step.
    EXPECT_EQ(static_cast<float>(c["exact"]["radius"].number), 35.85f);
    EXPECT_EQ(c["votes"].asInt(), 40);
    EXPECT_EQ(c["support"].asInt(), 76);
    EXPECT_FALSE(c.has("area"));

    const minijson::Value o = minijson::Parse(batchjson::Shape(opencv));
    EXPECT_TRUE(o.has("exact"));
    EXPECT_FALSE(o.has("votes"));
    EXPECT_FALSE(o.has("support"));

    const minijson::Value q = minijson::Parse(batchjson::Shape(square));
    // 3489.5 is exact in binary, so it can be compared directly.
    EXPECT_EQ(q["area"].number, 3489.5);
    EXPECT_FALSE(q.has("exact"));
    EXPECT_FALSE(q.has("votes"));
    // A shape made without them (as before the finders gave them) has none.
    EXPECT_FALSE(minijson::Parse(batchjson::Shape({Detection::Kind::Circle, 1, {1, 1}, 2, {}})).has("exact"));
}

// A traced command lists its candidates and its stages after its shapes; an untraced one has
// neither member.
TEST(JsonDocuments, TracedCommandsListCandidatesAndStages)
{
    // Builds one kept and one dropped candidate for a traced command, then writes it next to an
    // untraced command, so both forms are checked in one document.
    trace::Candidate kept;
    kept.kind = ShapeKind::Square;
    kept.number = 1;
    kept.x = 454.5;
    kept.y = 304;
    kept.size = 253.25;
    kept.area = 3489;
    kept.kept = true;
    kept.shape = 1;
    kept.polygon = {{449, 262}, {498, 313}, {458, 346}, {413, 295}};
    // Starts as a copy, so the candidates differ only in the fields set below; the polygon and the
    // area stay those of the kept one.
    trace::Candidate dropped = kept;
    dropped.number = 2;
    dropped.kept = false;
    // Goes with the check below that a dropped candidate has no "shape" member at all, rather than
    // one holding 0.
    dropped.shape = 0;
    // Free text that has to come through word for word. Its 812 is not worked out from the copied
    // area, which is still 3489.
    dropped.reason = "area 812 <= 1000 (square.min-area)";
    dropped.setting = "square.min-area";
    batchjson::CommandShapes traced{"find-square", {}};
    traced.traced = true;
    traced.candidates = {kept, dropped};
    traced.stages = {{"input", "out/01-find-square-input.png"}, {"edges", ""}};

    const minijson::Value doc = minijson::Parse(batchjson::PictureDocument("p.png", {traced, {"smooth-1", {}}}));
    const minijson::Value& command = doc["commands"][0];
    ASSERT_EQ(command["candidates"].size(), 2u);
    const minijson::Value& a = command["candidates"][0];
    EXPECT_EQ(a["kind"].asString(), "square");
    EXPECT_EQ(a["number"].asInt(), 1);
    // The fractions in these values are halves and quarters, which survive the trip through
    // decimal text exactly.
    EXPECT_EQ(a["x"].number, 454.5);
    EXPECT_EQ(a["size"].number, 253.25);
    EXPECT_EQ(a["area"].number, 3489);
    EXPECT_EQ(a["corners"].size(), 4u);
    EXPECT_EQ(a["verdict"].asString(), "kept");
    EXPECT_EQ(a["shape"].asInt(), 1);
    const minijson::Value& b = command["candidates"][1];
    EXPECT_EQ(b["verdict"].asString(), "dropped");
    EXPECT_FALSE(b.has("shape"));
    EXPECT_EQ(b["reason"].asString(), dropped.reason);
    EXPECT_EQ(b["setting"].asString(), "square.min-area");
    ASSERT_EQ(command["stages"].size(), 2u);
    EXPECT_EQ(command["stages"][0]["name"].asString(), "input");
    EXPECT_EQ(command["stages"][0]["file"].asString(), "out/01-find-square-input.png");
    // The member must be present and null: operator[] throws for a missing key, so leaving it out
    // would fail the test as well.
    EXPECT_TRUE(command["stages"][1]["file"].isNull());
    EXPECT_FALSE(doc["commands"][1].has("candidates"));
    EXPECT_FALSE(doc["commands"][1].has("stages"));
}

// Covers the two document forms, a picture with its commands and a live source with its frames,
// including lists with no entries.
TEST(JsonDocuments, ReadBackWithEveryCommandAndFrameInOrder)
{
    const Detection circle{Detection::Kind::Circle, 1, {10, 20}, 5, {}};
    const Detection segment{Detection::Kind::Line, 1, {1, 1}, 0, {{0, 0}, {2, 2}}};

    const minijson::Value none = minijson::Parse(batchjson::PictureDocument("p.png", {}));
    EXPECT_EQ(none["picture"].asString(), "p.png");
    EXPECT_EQ(none["commands"].size(), 0u);

    // The same circle is given twice on purpose: the writer has to list both and not merge equal
    // shapes.
    const minijson::Value picture = minijson::Parse(batchjson::PictureDocument(
        "p.png", {{"smooth-1", {}}, {"find-circle", {circle, circle}}, {"find-line", {segment}}}));
    ASSERT_EQ(picture["commands"].size(), 3u);
    EXPECT_EQ(picture["commands"][0]["command"].asString(), "smooth-1");
    EXPECT_EQ(picture["commands"][0]["shapes"].size(), 0u);
    EXPECT_EQ(picture["commands"][1]["shapes"].size(), 2u);
    EXPECT_EQ(picture["commands"][2]["shapes"][0]["kind"].asString(), "segment");

    const minijson::Value plain = minijson::Parse(batchjson::LiveDocument("0", "", {{1, {}}, {2, {}}}));
    // Here "command" has to be present with a null value, whereas the document below carries a
    // name.
    EXPECT_TRUE(plain["command"].isNull());
    ASSERT_EQ(plain["frames"].size(), 2u);
    // Frame numbers are those passed in, not positions in the list; the next document has frame 7
    // at index 0.
    EXPECT_EQ(plain["frames"][1]["frame"].asInt(), 2);

    const minijson::Value found = minijson::Parse(batchjson::LiveDocument("v.avi", "find-circle", {{7, {circle}}}));
    EXPECT_EQ(found["command"].asString(), "find-circle");
    EXPECT_EQ(found["frames"][0]["shapes"][0]["radius"].asInt(), 5);

    EXPECT_EQ(minijson::Parse(batchjson::LiveDocument("x", "find-square", {}))["frames"].size(), 0u);
}

TEST(MiniJson, RejectsBrokenDocuments)
{
    // The reader is what vouches for the batch output; it must not take broken text.
    const char* broken[] = {"",      "{",  "{\"a\": 1,}", "[1 2]", "[1,]",        "{\"a\" 1}", "\"a\nb\"",  "\"\\x\"",
                            "{} {}", "01", "-",           "1.",    "\"\\ud800\"", "nul",       "{\"a\": [}"};
    // The texts fail at different places: "01" and "{} {}" leave text after a complete value,
    // "nul" falls through to the number branch, and "[1 2]" lacks its comma.
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_THROW(minijson::Parse(text), std::runtime_error);
    }
    // One valid document as a counterweight, so that a reader which refused everything would not
    // pass. It mixes an exponent, literals, surrounding spaces and a surrogate pair, and index 4
    // picks the string at the end of the array.
    EXPECT_EQ(minijson::Parse(" {\"a\": [1, -2.5e1, true, null, \"\\u00e9\\ud83d\\udcf7\"]} ")["a"][4].asString(),
              "\xc3\xa9\xf0\x9f\x93\xb7");
}

}  // namespace
