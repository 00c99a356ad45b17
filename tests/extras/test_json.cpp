// The JSON writer on its own: string escaping and the shape of each document, read back
// with a strict reader.
#include "results/Json.h"
#include "minijson.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonQuote, EscapesWhatJsonRequiresAndKeepsUtf8)
{
    struct Case {
        const char* name;
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "pic6.png", "\"pic6.png\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line ends and tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {"other control characters", std::string("a\x01" "b\x1f" "c\x7f", 6), "\"a\\u0001b\\u001fc\\u007f\""},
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

TEST(JsonQuote, ValidTextReadsBackUnchanged)
{
    const std::string texts[] = {"", "/tmp/a b/\"x\".png", "tab\there\\", "\xce\xb1\xce\xb2 \xe2\x82\xac", std::string("\x01\x02\n", 3)};
    for (const std::string& t : texts)
        EXPECT_EQ(minijson::Parse(batchjson::Quote(t)).asString(), t);
}

TEST(JsonShape, EachKindCarriesItsGeometry)
{
    struct Case {
        const char* name;
        Detection shape;
        const char* kind;
        const char* geometryKey;  // null for circles, which carry a radius
    };
    const Case cases[] = {
        {"circle", {Detection::Kind::Circle, 1, {227, 55}, 31, {}}, "circle", nullptr},
        {"square", {Detection::Kind::Square, 2, {454, 304}, 0, {{449, 262}, {498, 313}, {458, 346}, {413, 295}}}, "square", "corners"},
        {"triangle", {Detection::Kind::Triangle, 3, {468, 172}, 0, {{488, 115}, {500, 226}, {417, 174}}}, "triangle", "corners"},
        {"segment", {Detection::Kind::Line, 4, {-5, 12}, 0, {{-10, 4}, {0, 20}}}, "segment", "ends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const minijson::Value v = minijson::Parse(batchjson::Shape(c.shape));
        EXPECT_EQ(v["kind"].asString(), c.kind);
        EXPECT_EQ(v["number"].asInt(), c.shape.number);
        EXPECT_EQ(v["centre"]["x"].asInt(), c.shape.centre.x);
        EXPECT_EQ(v["centre"]["y"].asInt(), c.shape.centre.y);
        if (!c.geometryKey) {
            EXPECT_EQ(v["radius"].asInt(), c.shape.radius);
            EXPECT_FALSE(v.has("corners"));
            EXPECT_FALSE(v.has("ends"));
            continue;
        }
        EXPECT_FALSE(v.has("radius"));
        const minijson::Value& pts = v[c.geometryKey];
        ASSERT_EQ(pts.size(), c.shape.points.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            EXPECT_EQ(pts[i]["x"].asInt(), c.shape.points[i].x) << "point " << i;
            EXPECT_EQ(pts[i]["y"].asInt(), c.shape.points[i].y) << "point " << i;
        }
    }
}

TEST(JsonDocuments, ReadBackWithEveryCommandAndFrameInOrder)
{
    const Detection circle{Detection::Kind::Circle, 1, {10, 20}, 5, {}};
    const Detection segment{Detection::Kind::Line, 1, {1, 1}, 0, {{0, 0}, {2, 2}}};

    const minijson::Value none = minijson::Parse(batchjson::PictureDocument("p.png", {}));
    EXPECT_EQ(none["picture"].asString(), "p.png");
    EXPECT_EQ(none["commands"].size(), 0u);

    const minijson::Value picture = minijson::Parse(batchjson::PictureDocument(
        "p.png", {{"smooth-1", {}}, {"find-circle", {circle, circle}}, {"find-line", {segment}}}));
    ASSERT_EQ(picture["commands"].size(), 3u);
    EXPECT_EQ(picture["commands"][0]["command"].asString(), "smooth-1");
    EXPECT_EQ(picture["commands"][0]["shapes"].size(), 0u);
    EXPECT_EQ(picture["commands"][1]["shapes"].size(), 2u);
    EXPECT_EQ(picture["commands"][2]["shapes"][0]["kind"].asString(), "segment");

    const minijson::Value plain = minijson::Parse(batchjson::LiveDocument("0", "", {{1, {}}, {2, {}}}));
    EXPECT_TRUE(plain["command"].isNull());
    ASSERT_EQ(plain["frames"].size(), 2u);
    EXPECT_EQ(plain["frames"][1]["frame"].asInt(), 2);

    const minijson::Value found = minijson::Parse(batchjson::LiveDocument("v.avi", "find-circle", {{7, {circle}}}));
    EXPECT_EQ(found["command"].asString(), "find-circle");
    EXPECT_EQ(found["frames"][0]["shapes"][0]["radius"].asInt(), 5);

    EXPECT_EQ(minijson::Parse(batchjson::LiveDocument("x", "find-square", {}))["frames"].size(), 0u);
}

TEST(MiniJson, RejectsBrokenDocuments)
{
    // The reader is what vouches for the batch output; it must not take broken text.
    const char* broken[] = {"", "{", "{\"a\": 1,}", "[1 2]", "[1,]", "{\"a\" 1}", "\"a\nb\"", "\"\\x\"",
                            "{} {}", "01", "-", "1.", "\"\\ud800\"", "nul", "{\"a\": [}"};
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_THROW(minijson::Parse(text), std::runtime_error);
    }
    EXPECT_EQ(minijson::Parse(" {\"a\": [1, -2.5e1, true, null, \"\\u00e9\\ud83d\\udcf7\"]} ")["a"][4].asString(),
              "\xc3\xa9\xf0\x9f\x93\xb7");
}

}  // namespace
