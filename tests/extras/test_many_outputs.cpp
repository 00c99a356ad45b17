// The outputs of a run over many pictures, read back strictly: JSON Lines by the strict JSON
// reader, one document a line, each the picture's own document; the results table by a strict
// CSV reader written here and by Python's csv module, with picture names that need quoting.
#include "minijson.h"
#include "paths.h"
#include "results/Json.h"
#include "run.h"
#include "text.h"
#include "vision/Trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

using extras::RunBatch;
using minijson::Value;
using testtext::Lines;

// The text of a JSON document without the spaces and line breaks between its tokens, so that a
// pretty document and the same on one line compare equal.
std::string Squeeze(const std::string& json)
{
    std::string out;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < json.size())
                out += json[++i];
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// RFC 4180 as it is written, records ending in a line feed: a field is either plain (no comma,
// quote or line break in it) or quoted, with quotes inside doubled; anything else throws.
std::vector<std::vector<std::string>> ReadCsvStrictly(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::size_t i = 0;
    auto fail = [&](const char* what) {
        throw std::runtime_error(std::string("CSV: ") + what + " at " + std::to_string(i));
    };
    while (i < text.size()) {
        std::vector<std::string> row;
        for (;;) {
            std::string field;
            if (i < text.size() && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= text.size())
                        fail("unclosed quote");
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += text[i++];
                }
                if (i < text.size() && text[i] != ',' && text[i] != '\n')
                    fail("text after a closing quote");
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\n') {
                    if (text[i] == '"' || text[i] == '\r')
                        fail("quote or carriage return in a plain field");
                    field += text[i++];
                }
            }
            row.push_back(field);
            if (i >= text.size())
                fail("the last record has no line end");
            if (text[i++] == '\n')
                break;
        }
        rows.push_back(row);
    }
    return rows;
}

// What Python's csv module reads from a file, as JSON (Python writes it, our reader parses it).
std::string ReadCsvWithPython(const std::string& file)
{
    const std::string script =
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    print(json.dumps(list(csv.reader(f, strict=True))))\n";
    const std::string scriptFile = fs::path(file).replace_extension(".py").string();
    std::ofstream(scriptFile) << script;
    int status = -1;
    const std::string out = testtext::CommandOutput("python3 '" + scriptFile + "' '" + file + "'", &status);
    EXPECT_EQ(status, 0) << "python3 could not read the table:\n" << out;
    return out;
}

class ManyOutputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("many-outputs");
        ASSERT_FALSE(dir.empty());
        folder = fs::path(dir) / "pictures";
        fs::create_directories(folder);
        // Names a table has to quote, and pictures with every kind of shape.
        const std::pair<const char*, const char*> copies[] = {
            {"pic6.png", "a,comma.png"},   {"coffee.png", "b \"quoted\".png"}, {"stuff.jpg", "c\nnew line.jpg"},
            {"left01.jpg", "d-chess.jpg"}, {"home.jpg", "e-home.jpg"},
        };
        for (const auto& [sample, name] : copies) {
            fs::copy_file(testpaths::Image(sample), folder / name);
            pictures.push_back((folder / name).string());
        }
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    const std::vector<std::string> commands = {"find-square", "find-triangle", "smooth-1",
                                               "find-circle", "reload",        "find-line"};
    std::string dir;
    fs::path folder;
    std::vector<std::string> pictures;
};

// One document a line, each read strictly on its own, each the very document a run of that
// picture alone prints (pretty there, on one line here).
TEST_F(ManyOutputs, JsonLinesAreOneStrictDocumentALineEachThePicturesOwn)
{
    std::vector<std::string> args = {"--json", "--jobs", "3", folder.string()};
    args.insert(args.end(), commands.begin(), commands.end());
    const extras::Outcome many = RunBatch(args);
    ASSERT_EQ(many.status, 0) << many.err;
    const std::vector<std::string> lines = Lines(many.out);
    ASSERT_EQ(lines.size(), pictures.size()) << many.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(pictures[i]);
        Value doc;
        ASSERT_NO_THROW(doc = minijson::Parse(lines[i])) << lines[i];
        EXPECT_EQ(doc["picture"].asString(), pictures[i]);
        std::vector<std::string> alone = {"--json", pictures[i]};
        alone.insert(alone.end(), commands.begin(), commands.end());
        const extras::Outcome one = RunBatch(alone);
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_GT(Lines(one.out).size(), 3u) << "pretty, as a run of one picture prints it";
        EXPECT_EQ(Squeeze(lines[i]), Squeeze(one.out));
    }
}

// The table: a header, then one row for each shape of the JSON Lines of the same run, the
// names quoted where they must be; Python's csv module reads the same rows.
TEST_F(ManyOutputs, TheTableHasARowForEachShapeAndReadsBackStrictly)
{
    std::vector<std::string> args = {"--csv", folder.string()};
    args.insert(args.end(), commands.begin(), commands.end());
    const extras::Outcome table = RunBatch(args);
    ASSERT_EQ(table.status, 0) << table.err;
    args[0] = "--json";
    const extras::Outcome json = RunBatch(args);
    ASSERT_EQ(json.status, 0) << json.err;

    std::vector<std::vector<std::string>> rows;
    ASSERT_NO_THROW(rows = ReadCsvStrictly(table.out)) << table.out;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"picture", "command", "kind", "number",  "x",       "y",
                                                 "radius",  "x1",      "y1",   "x2",      "y2",      "x3",
                                                 "y3",      "x4",      "y4",   "exact_x", "exact_y", "exact_radius",
                                                 "votes",   "support", "area", "size",    "part",    "scale"}));

    // The rows the JSON Lines call for.
    std::vector<std::vector<std::string>> expected = {rows[0]};
    for (const std::string& line : Lines(json.out)) {
        const Value doc = minijson::Parse(line);
        for (std::size_t c = 0; c < doc["commands"].size(); ++c) {
            const Value& command = doc["commands"][c];
            for (std::size_t s = 0; s < command["shapes"].size(); ++s) {
                const Value& shape = command["shapes"][s];
                const std::string kind = shape["kind"].asString();
                std::vector<std::string> row = {doc["picture"].asString(),
                                                command["command"].asString(),
                                                kind,
                                                std::to_string(shape["number"].asInt()),
                                                std::to_string(shape["centre"]["x"].asInt()),
                                                std::to_string(shape["centre"]["y"].asInt()),
                                                kind == "circle" ? std::to_string(shape["radius"].asInt()) : ""};
                const Value* points = shape.has("corners") ? &shape["corners"]
                                      : shape.has("ends")  ? &shape["ends"]
                                                           : nullptr;
                for (std::size_t k = 0; k < 4; ++k) {
                    const bool has = points && k < points->size();
                    row.push_back(has ? std::to_string((*points)[k]["x"].asInt()) : "");
                    row.push_back(has ? std::to_string((*points)[k]["y"].asInt()) : "");
                }
                // The finder's own numbers, as the document has them.
                const bool exact = shape.has("exact");
                row.push_back(exact ? trace::Number(shape["exact"]["x"].number) : "");
                row.push_back(exact ? trace::Number(shape["exact"]["y"].number) : "");
                row.push_back(exact ? trace::Number(shape["exact"]["radius"].number) : "");
                row.push_back(shape.has("votes") ? std::to_string(shape["votes"].asInt()) : "");
                row.push_back(shape.has("support") ? std::to_string(shape["support"].asInt()) : "");
                row.push_back(shape.has("area") ? trace::Number(shape["area"].number) : "");
                EXPECT_EQ(exact, kind == "circle") << line;
                EXPECT_EQ(shape.has("area"), kind == "square" || kind == "triangle") << line;
                // The picture's placement, the same on each of its rows.
                const auto n = [](const Value& v) { return std::to_string(v.asInt()); };
                row.push_back(n(doc["size"]["width"]) + "x" + n(doc["size"]["height"]));
                const Value& part = doc["part"];
                row.push_back(n(part["width"]) + "x" + n(part["height"]) + "+" + n(part["x"]) + "+" + n(part["y"]));
                row.push_back(batchjson::Number(doc["scale"].number));
                expected.push_back(row);
            }
        }
    }
    EXPECT_GT(expected.size(), 20u);
    EXPECT_EQ(rows, expected);
    // Every kind is there, and every name that needs quoting.
    std::set<std::string> kinds, names;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        kinds.insert(rows[r][2]);
        names.insert(rows[r][0]);
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"circle", "square", "triangle", "segment"}));
    for (const std::string& p : {pictures[0], pictures[1], pictures[2]})
        EXPECT_EQ(names.count(p), 1u) << p;

    const std::string file = dir + "/table.csv";
    std::ofstream(file, std::ios::binary) << table.out;
    const std::string python = ReadCsvWithPython(file);
    Value read;
    ASSERT_NO_THROW(read = minijson::Parse(python)) << python;
    ASSERT_EQ(read.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(read[r].size(), rows[r].size()) << r;
        for (std::size_t f = 0; f < rows[r].size(); ++f)
            EXPECT_EQ(read[r][f].asString(), rows[r][f]) << r << "," << f;
    }
}

// A table is a table even for one picture, and for one that cannot be read: the header first.
TEST_F(ManyOutputs, OnePictureGivesTheSameTable)
{
    const extras::Outcome one = RunBatch({"--csv", pictures[0], "find-square"});
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string header =
        "picture,command,kind,number,x,y,radius,x1,y1,x2,y2,x3,y3,x4,y4,exact_x,exact_y,exact_radius,"
        "votes,support,area,size,part,scale\n";
    EXPECT_EQ(one.out,
              header + "\"" + pictures[0] +
                  "\",find-square,square,1,454,304,,449,262,498,313,458,346,413,295,,,,,,3489,400x300,400x300+0+0,1\n");
    const extras::Outcome missing = RunBatch({"--csv", dir + "/missing.png", "find-square"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, header);
}

// Names are bytes: two names that are not UTF-8 stay two in the JSON Lines ("picture_bytes", the
// exact bytes percent-escaped, beside the lossy "picture") and in the table (the escaped form,
// so that the table stays UTF-8 and Python reads it); names a spreadsheet would take for a
// formula get an apostrophe, and numbers stay numbers.
TEST_F(ManyOutputs, NamesThatAreNotUtf8StayDistinctAndNoNameIsAFormula)
{
    const fs::path odd = fs::path(dir) / "odd";
    fs::create_directories(odd);
    const std::vector<std::string> given = {"x\xff.png", "x\xfe.png", "=1+2.png", "-minus.png",
                                            "@at.png",   "+plus.png", "50%.png"};
    for (const std::string& name : given)
        fs::copy_file(testpaths::Image("pic6.png"), odd / name);
    // Given by name from their folder, so that a name starts with what a formula starts with.
    const fs::path here = fs::current_path();
    fs::current_path(odd);
    auto run = [&](const char* format) {
        std::vector<std::string> args = {format, "--"};
        args.insert(args.end(), given.begin(), given.end());
        args.push_back("find-square");
        return RunBatch(args);
    };
    const extras::Outcome json = run("--json");
    const extras::Outcome table = run("--csv");
    fs::current_path(here);
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<std::string> names, bytes;
    for (const std::string& line : Lines(json.out)) {
        Value doc;
        ASSERT_NO_THROW(doc = minijson::Parse(line)) << line;
        names.push_back(doc["picture"].asString());
        bytes.push_back(doc.has("picture_bytes") ? doc["picture_bytes"].asString() : "");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"x\xef\xbf\xbd.png", "x\xef\xbf\xbd.png", "=1+2.png", "-minus.png",
                                               "@at.png", "+plus.png", "50%.png"}));
    EXPECT_EQ(bytes, (std::vector<std::string>{"x%FF.png", "x%FE.png", "", "", "", "", ""}));

    ASSERT_EQ(table.status, 0) << table.err;
    const std::string file = dir + "/odd.csv";
    std::ofstream(file, std::ios::binary) << table.out;
    const std::string python = ReadCsvWithPython(file);
    Value read;
    ASSERT_NO_THROW(read = minijson::Parse(python)) << python;
    names.clear();
    for (std::size_t r = 1; r < read.size(); ++r) {
        names.push_back(read[r][0].asString());
        EXPECT_EQ(read[r][4].asString(), "454");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"x%FF.png", "x%FE.png", "'=1+2.png", "'-minus.png", "'@at.png",
                                               "'+plus.png", "50%.png"}));
}

}  // namespace
