// shapebench-batch --recipe and --set: a recipe runs as its size, settings and commands given
// one by one, options given as well hold over its own, commands given as well are a usage
// error, and a recipe that is refused runs nothing.
#include "paths.h"
#include "text.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The status stays -1 unless the process exited by itself, so a crash cannot pass for an expected
// 0 or 2.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Makes one shell word of any text. A single quote inside closes the quoting, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class BatchRecipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("recipe-batch");
        ASSERT_FALSE(dir.empty());
        pic6 = testpaths::Image("pic6.png");
        stuff = testpaths::Image("stuff.jpg");
    }
    // Runs the command through the shell with both streams redirected to files in the test's
    // folder. The next run overwrites those files, so their text is read into the result before
    // returning.
    Ran run(const std::vector<std::string>& args)
    {
        std::string cmd = quote(testpaths::BatchCommand());
        for (const std::string& a : args)
            cmd += " " + quote(a);
        const std::string out = file("out"), err = file("err");
        const int raw = std::system((cmd + " >" + quote(out) + " 2>" + quote(err)).c_str());
        // std::system gives a wait status, not the exit code, and WEXITSTATUS means something only
        // where WIFEXITED holds.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, testtext::Slurp(out), testtext::Slurp(err)};
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a run is given its path.
        std::ofstream(file(name), std::ios::binary | std::ios::trunc) << text;
        return file(name);
    }
    // The output and the window picture of a run, with --save-window added.
    std::pair<std::string, std::string> result(std::vector<std::string> args, const std::string& tag)
    {
        const std::string picture = file(tag + ".png");
        // The option goes in front, ahead of the picture and the commands. args is a copy, so the
        // caller's list keeps its form.
        args.insert(args.begin(), {"--save-window", picture});
        const Ran r = run(args);
        // A fatal ASSERT_ cannot be used in a function that returns a value, so a failed run is
        // reported here and the comparison still goes on.
        EXPECT_EQ(r.status, 0) << r.err;
        return {r.out, testtext::Slurp(picture)};
    }

    std::string dir, pic6, stuff;
};

// The tests spell out these same values as options and command words, so a change here has to be
// made there too.
const char* const kRecipe =
    R"({"size": [20, 50], "settings": {"binarise.threshold": 100}, "commands": ["smooth-1", "invert-color", "find-circle", "find-square"]})";

}  // namespace

// Each case runs the command twice, once with the recipe and once with its parts spelled out, and
// expects the same standard output and the same bytes in the saved picture.
TEST_F(BatchRecipe, RunsAsItsSizeSettingsAndCommandsGivenOneByOne)
{
    const std::string r = write("r.json", kRecipe);
    const std::string settings = write("s.json", R"({"binarise.threshold": 100})");
    struct Case {
        const char* name;
        std::vector<std::string> recipe, explicitly;
    };
    // The "--size over" case has no --size on its explicit side, so it holds only while 30,90
    // gives the same result as leaving the option out.
    const Case cases[] = {
        {"recipe",
         {"--recipe", r, stuff},
         {"--size", "20,50", "--settings", settings, stuff, "smooth-1", "invert-color", "find-circle", "find-square"}},
        {"--set",
         {"--recipe", r, stuff},
         {"--size", "20,50", "--set", "binarise.threshold=100", stuff, "smooth-1", "invert-color", "find-circle",
          "find-square"}},
        // Options given as well hold over the recipe's.
        {"--size over",
         {"--size", "30,90", "--recipe", r, stuff},
         {"--settings", settings, stuff, "smooth-1", "invert-color", "find-circle", "find-square"}},
        {"--settings over",
         {"--recipe", r, "--settings", write("t.json", R"({"binarise.threshold": 80})"), stuff},
         {"--size", "20,50", "--set", "binarise.threshold=80", stuff, "smooth-1", "invert-color", "find-circle",
          "find-square"}},
        {"--set over",
         {"--recipe", r, "--set", "binarise.threshold=90", stuff},
         {"--size", "20,50", "--set", "binarise.threshold=90", stuff, "smooth-1", "invert-color", "find-circle",
          "find-square"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fromRecipe = result(c.recipe, "recipe");
        const auto given = result(c.explicitly, "given");
        EXPECT_EQ(fromRecipe.first, given.first);
        // Two runs that both print nothing would also compare equal, so the output must hold
        // something as well.
        EXPECT_FALSE(fromRecipe.first.empty());
        EXPECT_EQ(fromRecipe.second, given.second);
    }
    // Several pictures: each as alone.
    const Ran many = run({"--recipe", r, "--json", stuff, pic6});
    ASSERT_EQ(many.status, 0) << many.err;
    // The order of the results counts too, since the whole text for both pictures is compared at
    // once.
    EXPECT_EQ(many.out, run({"--size", "20,50", "--settings", settings, "--json", stuff, pic6, "smooth-1",
                             "invert-color", "find-circle", "find-square"})
                            .out);
    // The recipe's settings and size range do make a difference here.
    EXPECT_NE(result({"--recipe", r, stuff}, "a"),
              result({stuff, "smooth-1", "invert-color", "find-circle", "find-square"}, "b"));
    // A settings file as the recipe: settings alone, no command.
    const auto alone = result({"--recipe", settings, stuff}, "alone");
    // The file holds a bare settings map without the "settings" key of a recipe, and must act just
    // like the one assignment given with --set.
    EXPECT_EQ(alone, result({"--set", "binarise.threshold=100", stuff}, "loaded"));
    // result() has already checked for status 0, so a run without commands succeeds and merely
    // prints nothing.
    EXPECT_TRUE(alone.first.empty());
    // A recipe as the settings file: its settings alone.
    EXPECT_EQ(run({"--settings", r, "--print-settings"}).out, run({"--settings", settings, "--print-settings"}).out);
}

TEST_F(BatchRecipe, CommandsWithARecipeAndRefusedRecipesRunNothing)
{
    const std::string r = write("r.json", kRecipe);
    const Ran both = run({"--recipe", r, stuff, "find-line"});
    EXPECT_EQ(both.status, 2);
    // The whole of stderr is compared, so a second message or a usage text after this line would
    // fail the test.
    EXPECT_EQ(both.err, "shapebench-batch: --recipe brings its own commands: give no command with it\n");
    EXPECT_TRUE(both.out.empty());

    struct Case {
        const char* document;
        const char* message;
    };
    const Case cases[] = {
        {R"({"size": [20, 50], "step": []})", "unknown key \"step\""},
        {R"({"commands": ["find-circle"], "commands": []})", "duplicate key \"commands\""},
        {R"({"commands": ["find-star"]})", "\"commands\": unknown command word \"find-star\""},
        {R"({"size": [20, 500]})", "\"size\": MAX must be a whole number from 10 to 200"},
        {R"({"settings": {"binarise.threshold": "high"}})", "\"settings\": binarise.threshold must be a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // Every case rewrites the same bad.json, and the message is expected to begin with that
        // path.
        const std::string bad = write("bad.json", c.document);
        // A picture is asked for so that its absence afterwards shows that the refused run did not
        // get as far as saving one.
        const std::string saved = file("saved.png");
        const Ran ran = run({"--recipe", bad, "--save-window", saved, stuff});
        EXPECT_EQ(ran.status, 2);
        // rfind with position 0 tries only the start of the text, so this is a prefix check: more
        // text may follow the message.
        EXPECT_EQ(ran.err.rfind("shapebench-batch: " + bad + ": " + c.message, 0), 0u) << ran.err;
        EXPECT_TRUE(ran.out.empty());
        EXPECT_FALSE(fs::exists(saved));
    }
    struct SetCase {
        const char* assignment;
        const char* message;
    };
    // The values sit just outside the rules: 256 is one above the range, 4 is within 1 to 31 but
    // even, and the last one has nothing after the equals sign.
    const SetCase sets[] = {
        {"binarise.threshold=high", "binarise.threshold must be a number"},
        {"binarise.threshold=256", "binarise.threshold must be from 0 to 255"},
        {"gaussian.size=4", "gaussian.size must be an odd number from 1 to 31"},
        {"edge.sigma=2", "unknown setting \"edge.sigma\""},
        {"binarise.threshold=", "binarise.threshold must be a number"},
    };
    for (const SetCase& c : sets) {
        SCOPED_TRACE(c.assignment);
        const Ran ran = run({"--set", c.assignment, stuff, "find-circle"});
        EXPECT_EQ(ran.status, 2);
        // Unlike the recipe messages, this one is compared whole, as in "shapebench-batch: --set
        // gaussian.size=4: gaussian.size must be an odd number from 1 to 31".
        EXPECT_EQ(ran.err, std::string("shapebench-batch: --set ") + c.assignment + ": " + c.message + "\n");
        EXPECT_TRUE(ran.out.empty());
    }
    // An assignment without an equals sign is refused with the same status; its wording is left
    // open.
    EXPECT_EQ(run({"--set", "threshold", stuff}).status, 2);
    // The recipe itself is valid here, so it is the combination with the camera options that is
    // refused.
    EXPECT_EQ(run({"--recipe", r, "--camera", "0", "--frames", "1"}).status, 2);
}
