// Recipes as JSON: written and read back, keys left out, everything wrong refused whole and
// named, settings files and recipes reading each other, and the command line quoted for a shell.
#include "paths.h"
#include "vision/Recipe.h"
#include "vision/SettingsFile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using commands::Command;

namespace {

// The recipe most tests here start from. Its size, two of its settings and its command list all
// differ from the defaults (30 to 90, 120, 0.02 and an empty list), so a part that is lost, or
// wrongly reset, shows up in a comparison. Tests that check for an untouched recipe call it again
// and compare with the fresh copy.
recipe::Recipe tuned()
{
    recipe::Recipe r;
    r.sizeMin = 20;
    r.sizeMax = 50;
    r.settings.binariseThreshold = 100;
    r.settings.squareTolerance = 0.05;
    r.commands = {Command::Smooth1, Command::InvertColor, Command::FindCircle, Command::Reload, Command::FindLine};
    return r;
}

// Reads in binary, so comparisons are byte for byte and line breaks are not translated. A file
// that cannot be opened gives an empty string rather than an error.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Recipe, WrittenAndReadBackGivesTheSameRecipe)
{
    const recipe::Recipe r = tuned();
    const std::string text = recipe::ToJson(r);
    // The spacing inside the lists is pinned along with the values, and MIN comes before MAX.
    EXPECT_NE(text.find("\"size\": [20, 50]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"commands\": [\"smooth-1\", \"invert-color\", \"find-circle\", \"reload\", \"find-line\"]"),
              std::string::npos)
        << text;
    // Starts from the defaults, so equality with r can only come from what the text carried.
    recipe::Recipe back;
    std::string error;
    ASSERT_TRUE(recipe::FromJson(text, back, error)) << error;
    EXPECT_EQ(back, r);

    const std::string dir = testpaths::MakeTempDir("recipe");
    const std::string file = dir + "/r.json";
    std::string reason;
    ASSERT_TRUE(recipe::Write(file, r, reason)) << reason;
    // The file holds exactly the text ToJson gives, with nothing added before or after.
    EXPECT_EQ(slurp(file), text);
    recipe::Recipe read;
    ASSERT_TRUE(recipe::Read(file, read, error)) << error;
    EXPECT_EQ(read, r);
    // From here the reads must fail. They are given the recipe that was just read, and the last
    // comparison shows that neither failure touched it.
    EXPECT_FALSE(recipe::Read(dir + "/missing.json", read, error));
    EXPECT_EQ(error, "the file does not exist");
    EXPECT_FALSE(recipe::Read(dir, read, error));
    EXPECT_EQ(read, r);
}

TEST(Recipe, KeysLeftOutTakeTheirDefaults)
{
    struct Case {
        const char* document;
        int sizeMin, sizeMax;
        int threshold;
        std::vector<Command> commands;
    };
    const Case cases[] = {
        {"{}", 30, 90, 120, {}},
        {R"({"commands": ["find-line"]})", 30, 90, 120, {Command::FindLine}},
        {R"({"size": [10, 200]})", 10, 200, 120, {}},
        {R"({"settings": {"binarise.threshold": 7}, "commands": []})", 30, 90, 7, {}},
        // A settings file is a recipe of settings alone.
        {R"({"binarise.threshold": 8})", 30, 90, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // Starting from the tuned recipe makes the reset visible: for "{}" the size has to go from
        // 20 and 50 back to 30 and 90, and the five commands have to disappear.
        recipe::Recipe r = tuned();
        std::string error;
        ASSERT_TRUE(recipe::FromJson(c.document, r, error)) << error;
        EXPECT_EQ(r.sizeMin, c.sizeMin);
        EXPECT_EQ(r.sizeMax, c.sizeMax);
        EXPECT_EQ(r.settings.binariseThreshold, c.threshold);
        // No document here gives square.tolerance, so the tuned 0.05 must fall back to its default
        // in each case, even where the document sets the threshold.
        EXPECT_EQ(r.settings.squareTolerance, Settings().squareTolerance);
        EXPECT_EQ(r.commands, c.commands);
    }
}

TEST(Recipe, AnythingWrongRefusesTheWholeDocumentNamingTheKey)
{
    struct Case {
        const char* document;
        const char* message;
    };
    const Case cases[] = {
        {R"({"size": [20, 50], "step": ["smooth-1"]})",
         "unknown key \"step\" (a recipe has \"size\", \"settings\" and \"commands\")"},
        {R"({"size": [20, 50], "commands": [], "size": [20, 60]})", "duplicate key \"size\""},
        // The same name written two ways is still one name.
        {R"({"settings": {"binarise.threshold": 90, "binarise.threshol\u0064": 91}})",
         "duplicate key \"binarise.threshold\""},
        {R"({"commands": ["smooth-1", "find-star"]})", "\"commands\": unknown command word \"find-star\""},
        {R"({"commands": ["Smooth-1"]})", "\"commands\": unknown command word \"Smooth-1\""},
        {R"({"commands": [3]})", "\"commands\": a command word must be a string, not a number"},
        {R"({"commands": "find-circle"})", "\"commands\" must be a list of command words, not a string"},
        {R"({"size": [9, 50]})", "\"size\": MIN must be a whole number from 10 to 100"},
        {R"({"size": [101, 150]})", "\"size\": MIN must be a whole number from 10 to 100"},
        {R"({"size": [20, 201]})", "\"size\": MAX must be a whole number from 10 to 200"},
        {R"({"size": [20.5, 50]})", "\"size\": MIN must be a whole number from 10 to 100"},
        {R"({"size": [20, "50"]})", "\"size\": MAX must be a whole number from 10 to 200, not a string"},
        {R"({"size": [20, 50, 90]})", "\"size\" must be a list of two whole numbers, MIN and MAX, not a list of 3"},
        {R"({"size": {"min": 20}})", "\"size\" must be a list of two whole numbers, MIN and MAX, not an object"},
        {R"({"settings": [1]})", "\"settings\" must be an object of settings, not a list"},
        {R"({"settings": {"edge.sigma": 2}})", "\"settings\": unknown setting \"edge.sigma\""},
        {R"({"settings": {"circle.votes": 0}})", "\"settings\": circle.votes must be from 1 to 300"},
        {R"({"settings": {"edge.aperture": true}})", "\"settings\": edge.aperture must be a number, not true or false"},
        {R"(["smooth-1"])", "not a recipe: it must hold one JSON object"},
        {R"({"size": [20, 50])", "not a recipe: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // A recipe applied part by part would be caught here: in the repeated "size" case, the
        // empty "commands" list comes before the second "size" and would wipe the tuned commands.
        recipe::Recipe r = tuned();
        std::string error;
        EXPECT_FALSE(recipe::FromJson(c.document, r, error));
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix. The last case needs it, since its message goes on after "not a recipe: ".
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_EQ(r, tuned());
        // A settings file that is a recipe is refused by the settings reader the same way.
        Settings s;
        // 77 is not the default of 50, so both a partial read and a reset to the defaults would
        // show. The wording of settingsError is not compared.
        s.lineVotes = 77;
        std::string settingsError;
        EXPECT_FALSE(settingsfile::FromJson(c.document, s, settingsError));
        EXPECT_EQ(s.lineVotes, 77);
    }
}

TEST(Recipe, SettingsFilesTakeARecipesSettingsAndRefuseADuplicate)
{
    Settings s;
    std::string error;
    // The whole recipe text is passed in, so the settings reader has to accept "size" and
    // "commands" and take nothing from them.
    ASSERT_TRUE(settingsfile::FromJson(recipe::ToJson(tuned()), s, error)) << error;
    EXPECT_EQ(s, tuned().settings);

    // The read above left the tuned settings in s; going back to the defaults gives the refusal
    // below a known starting point.
    s = Settings();
    EXPECT_FALSE(settingsfile::FromJson(R"({"binarise.threshold": 90, "binarise.threshold": 91})", s, error));
    EXPECT_EQ(error, "setting \"binarise.threshold\" is given twice");
    EXPECT_EQ(s, Settings());
    // A name that is a value elsewhere, or in another object, is no duplicate.
    recipe::Recipe r;
    ASSERT_TRUE(
        recipe::FromJson(R"({"commands": ["find-line", "find-line"], "settings": {"line.votes": 5}})", r, error))
        << error;
    // A repeated command is kept, not merged, because the list is a sequence of steps.
    EXPECT_EQ(r.commands, (std::vector<Command>{Command::FindLine, Command::FindLine}));
}

TEST(Recipe, DescribedOneLineAStep)
{
    // The size comes first, then only the settings that differ from their defaults, then the
    // commands numbered from 1 in the order they run.
    const std::vector<std::string> expected = {
        "Object size 20 to 50",
        "Setting Binarise / Threshold (binarise.threshold) = 100",
        "Setting Find Square / Polygon tolerance (square.tolerance) = 0.05",
        "1. Smooth 1 (smooth-1)",
        "2. Invert Color (invert-color)",
        "3. Find Circle (find-circle)",
        "4. Reload (reload)",
        "5. Find Line (find-line)",
    };
    EXPECT_EQ(recipe::Describe(tuned()), expected);
    EXPECT_EQ(recipe::ChangedSettings(Settings()), std::vector<std::string>{});
    // The same name=value form follows each --set in the command line tested below.
    EXPECT_EQ(recipe::ChangedSettings(tuned().settings),
              (std::vector<std::string>{"binarise.threshold=100", "square.tolerance=0.05"}));
}

TEST(Recipe, ShellQuotedWordsComeOutOfAPosixShellAsTheyWent)
{
    struct Case {
        std::string word;
        bool plain;  // written as it is
    };
    const Case cases[] = {
        {"pic6.png", true},
        {"/tmp/a-b_c/x,y=z@1%.png", true},
        {"", false},
        {"two words.png", false},
        {"it's.png", false},
        {"''", false},
        {"$HOME `id` $(id) \\ \" ; & | * ? ~ # !", false},
        {"line\nbreak.png", false},
        {"ends with a line break\n", false},
        {"tab\tand\rreturn", false},
        {"escape \x1b[31m red", false},
        {"caf\xc3\xa9 \xe2\x82\xac.png", false},
        {"not utf-8 \xff\xfe \xc3(", false},
        {"\xc2\x85 C1 control", false},
        {"-starts-with-a-dash", true},
    };
    const std::string dir = testpaths::MakeTempDir("quote");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string q = recipe::ShellQuote(c.word);
        // For the empty word this is the check that counts: printf without an argument also prints
        // a lone "|", so the shell run below could not tell a lost word from an empty one.
        EXPECT_EQ(q == c.word, c.plain) << q;
        // Text a clipboard and a terminal carry: no control character but the line break.
        for (unsigned char b : q)
            EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F)) << static_cast<int>(b);
        const std::string script = dir + "/script.sh";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before sh reads it. Each case overwrites the script of the one before.
        std::ofstream(script, std::ios::binary | std::ios::trunc) << "printf '%s|' " << q << "\n";
        const std::string out = dir + "/out";
        // The paths stand between plain single quotes, so the temporary folder's name must not
        // contain one.
        const int raw = std::system(("sh '" + script + "' >'" + out + "'").c_str());
        // The raw value is a wait status, not an exit code, so a normal exit has to be established
        // before the code is read.
        ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
        // printf repeats its format for each argument, so a word the shell split would come out as
        // "two|words.png|" instead of "two words.png|". Going through a file also keeps a line
        // break at the end, which command substitution would strip.
        EXPECT_EQ(slurp(out), c.word + "|") << q;
    }
}

TEST(Recipe, CommandLineNamesTheSizeTheChangedSettingsThePictureAndTheCommands)
{
    // Only the picture's path is quoted, because of its space; the other words need no quoting.
    EXPECT_EQ(recipe::CommandLine(tuned(), "/pictures/my pic.png"),
              "shapebench-batch --size 20,50 --set binarise.threshold=100 --set square.tolerance=0.05 "
              "'/pictures/my pic.png' smooth-1 invert-color find-circle reload find-line");
    // Defaults leave nothing out that matters and add nothing; a picture named like a command
    // word or an option is written as a path.
    EXPECT_EQ(recipe::CommandLine(recipe::Recipe(), "pic6.png"), "shapebench-batch pic6.png");
    EXPECT_EQ(recipe::CommandLine(recipe::Recipe(), "find-line"), "shapebench-batch ./find-line");
    EXPECT_EQ(recipe::CommandLine(recipe::Recipe(), "-h"), "shapebench-batch ./-h");
}

TEST(Recipe, ACommandDiffersOnlyInTheSettingsItUses)
{
    struct Case {
        Command command;
        const char* setting;
        double value;
        bool differs;
    };
    // Each value differs from that setting's default, so an expected false means the command does
    // not depend on the setting, not that nothing changed. Find Circle, for example, reacts to the
    // binarise threshold but not to the Gaussian size.
    const Case cases[] = {
        {Command::Smooth1, "gaussian.size", 7, true},          {Command::Smooth1, "circle.votes", 30, false},
        {Command::Smooth2, "bilateral.diameter", 9, true},     {Command::InvertColor, "binarise.threshold", 90, false},
        {Command::Edge, "bilateral.sigma-space", 9, true},     {Command::Edge, "square.min-area", 10, false},
        {Command::FindCircle, "binarise.threshold", 90, true}, {Command::FindCircle, "gaussian.size", 7, false},
        {Command::FindSquare, "gaussian.size", 7, true},       {Command::FindTriangle, "square.min-area", 10, false},
        {Command::FindLine, "line.votes", 20, true},           {Command::FindLine, "binarise.threshold", 90, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(commands::Word(c.command)) + " " + c.setting);
        Settings changed;
        // A refused value would leave the settings at their defaults, and the cases expecting no
        // difference would then pass for the wrong reason.
        ASSERT_TRUE(SetValue(changed, *FindSetting(c.setting), c.value));
        EXPECT_EQ(recipe::Differ(c.command, Settings(), changed), c.differs);
        // Both sides are off the defaults here, so this shows that the two sets are compared with
        // each other and not with the defaults.
        EXPECT_FALSE(recipe::Differ(c.command, changed, changed));
    }
}
