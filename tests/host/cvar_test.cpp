// Settings variables: bounds, text forms, colours, change hooks, removal.
#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "host_test_support.h"

namespace {

using hosttest::HostWithFixture;

class CvarTest : public HostWithFixture {
 protected:
  // Registers by typed command and then looks the variable up, so the result tests false if there
  // is none; callers assert that where they depend on it. A "-" means no bound on that side.
  CVarWrapper Register(const std::string& name, const std::string& value, const std::string& min = "-",
                       const std::string& max = "-") {
    // The quotes let the value contain blanks or be empty. It must not contain a quote itself,
    // since the console has no escape for one.
    host_.Execute("fx_register " + name + " \"" + value + "\" " + min + " " + max);
    return host_.GetCvar(name);
  }
};

struct BoundCase {
  const char* min;
  const char* max;
  // A function, so that one table can go through the text, int and float forms of setValue.
  std::function<void(CVarWrapper&)> set;
  const char* expected;
};

TEST_F(CvarTest, NumbersAreKeptInsideBoundsHoweverTheyAreSet) {
  // These helpers build the setters of the table. Each captures its argument by value, because the
  // setter runs after the helper has returned.
  const auto text = [](const char* t) { return [t](CVarWrapper& c) { c.setValue(std::string(t)); }; };
  const auto integer = [](int v) { return [v](CVarWrapper& c) { c.setValue(v); }; };
  const auto real = [](float v) { return [v](CVarWrapper& c) { c.setValue(v); }; };
  // A text that is a number inside the bounds is stored as typed, so 0.50 and +0.5 keep their
  // form; one outside is replaced by the bound, so 1e3 becomes 1. Blanks around a number do not
  // matter, but a text that is not wholly a number, such as 2x, stays. nan goes to the lower
  // bound, and the int 0 in [0.5, 1] is stored as 0.5.
  const BoundCase cases[] = {
      {"0", "1", text("5"), "1"},       {"0", "1", text("-3"), "0"},
      {"0", "1", text("0.50"), "0.50"}, {"0", "1", text("abc"), "abc"},
      {"0", "1", text(" 7 "), "1"},     {"0", "1", text("1e3"), "1"},
      {"0", "1", text("+0.5"), "+0.5"}, {"0", "1", text("2x"), "2x"},
      {"0", "1", text("nan"), "0"},     {"0", "1", text("inf"), "1"},
      {"0", "1", text("-inf"), "0"},    {"0", "1", integer(5), "1"},
      {"0", "1", integer(-2), "0"},     {"0", "1", integer(1), "1"},
      {"0", "1", real(2.5f), "1"},      {"0", "1", real(0.25f), "0.25"},
      {"10", "-", text("3"), "10"},     {"10", "-", text("300"), "300"},
      {"-", "2.5", real(7), "2.5"},     {"-", "2.5", text("-1e30"), "-1e30"},
      {"-", "-", text("1e30"), "1e30"}, {"0.5", "1", integer(0), "0.5"},
  };
  int index = 0;
  for (const BoundCase& c : cases) {
    // Each case needs a new name, as registering a name again would keep the first registration's
    // bounds and value.
    const std::string name = "bound" + std::to_string(index++);
    CVarWrapper cvar = Register(name, "0.5", c.min, c.max);
    ASSERT_TRUE(cvar) << name;
    c.set(cvar);
    EXPECT_EQ(cvar.getStringValue(), c.expected) << name << " [" << c.min << ", " << c.max << "]";
  }
}

// The text of a bounded variable may stay as given ("20x" is no number), but
// its numeric readings lie inside the bounds whatever the text is: a plugin
// that reads the float or the int never sees a value its bounds exclude.
TEST_F(CvarTest, NumericReadingsLieInsideTheBoundsWhateverTheText) {
  const struct {
    const char* min;
    const char* max;
    const char* text;
    // The number at the start of the text is read and then bounded: 20x in [0, 1] reads 20 and
    // gives 1. A text with no number counts as 0, so abc in [0.5, 1] gives 0.5. nan gives the
    // lower bound, or the upper one where there is no lower: nan! up to 2.5 gives 2.5.
    float f;
    // Cutting off the fraction may leave the bounds, and then the nearest whole number inside is
    // taken: 0.7 in [0.5, 1] gives 1, not 0, and -0.5 in [-1.5, -0.5] gives -1. No whole number
    // lies in [0.2, 0.8], and there the reading is 0.
    int i;
  } cases[] = {
      {"0", "1", "20x", 1, 1},         {"0", "1", "-3x", 0, 0},          {"0", "1", "0.5x", 0.5f, 0},
      {"0", "1", "x", 0, 0},           {"0", "1", "nanx", 0, 0},         {"0", "1", "infx", 1, 1},
      {"0", "1", "1e10x", 1, 1},       {"-", "2.5", "7 apples", 2.5f, 2}, {"-", "2.5", "nan!", 2.5f, 2},
      {"10", "-", "3x", 10, 10},       {"10", "-", "300x", 300, 300},    {"0.5", "1", "0.7x", 0.7f, 1},
      {"0.5", "1", "abc", 0.5f, 1},    {"-1.5", "-0.5", "0x", -0.5f, -1}, {"0.2", "0.8", "x", 0.2f, 0},
      {"-", "-", "1e10x", 1e10f, INT_MAX},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = "read" + std::to_string(index++);
    CVarWrapper cvar = Register(name, "0.5", c.min, c.max);
    ASSERT_TRUE(cvar) << name;
    cvar.setValue(std::string(c.text));
    // Names the text and the bounds in the failure message of the four checks below.
    SCOPED_TRACE(std::string(c.text) + " in [" + c.min + ", " + c.max + "]");
    EXPECT_EQ(cvar.getStringValue(), c.text);
    EXPECT_EQ(cvar.getFloatValue(), c.f);
    EXPECT_EQ(cvar.getIntValue(), c.i);
    // Truth follows the bounded float and not the int: x in [0.2, 0.8] reads 0.2, which is true,
    // although its int is 0.
    EXPECT_EQ(cvar.getBoolValue(), c.f != 0);
  }
}

// A default is taken as given, and so is a value kept across a reload; their
// readings follow the bounds of the registration that holds the variable now.
TEST_F(CvarTest, ADefaultAndAValueTakenOverReadInsideTheirBounds) {
  // The default 5 lies outside [0, 1] and its text stays 5, where setValue would have stored 1.
  CVarWrapper wide = Register("limited", "5", "0", "1");
  EXPECT_EQ(wide.getStringValue(), "5");
  EXPECT_EQ(wide.getFloatValue(), 1);
  EXPECT_EQ(wide.getIntValue(), 1);

  // Not wholly a number, so the text is stored unchanged and its reading can show which bounds
  // apply at each step below.
  host_.GetCvar("limited").setValue(std::string("8 apples"));
  host_.UnloadPlugin(plugin_);
  EXPECT_EQ(host_.GetCvar("limited").getFloatValue(), 1) << "kept with the bounds it had";
  std::string error;
  plugin_ = host_.LoadPlugin(FIXTURE_GOOD, &error);
  ASSERT_NE(plugin_, nullptr) << error;
  // The kept text wins over the new default 0, but the new bounds replace the old: 8 lies in [0,
  // 10] and now reads 8 instead of 1.
  CVarWrapper taken = Register("limited", "0", "0", "10");
  EXPECT_EQ(taken.getStringValue(), "8 apples");
  EXPECT_EQ(taken.getFloatValue(), 8);
  EXPECT_EQ(taken.getIntValue(), 8);
  // The plugin has to go first. While its registration holds the variable, a second one would
  // leave the bounds as they are.
  host_.UnloadPlugin(plugin_);
  plugin_ = host_.LoadPlugin(FIXTURE_GOOD, &error);
  ASSERT_NE(plugin_, nullptr) << error;
  // The text is still "8 apples"; with 3 as the upper bound it reads 3.
  EXPECT_EQ(Register("limited", "0", "-", "3").getFloatValue(), 3);
}

TEST_F(CvarTest, ConsoleSetsAreBoundedToo) {
  Register("show", "1", "0", "1");
  // The set stores 1 in place of 7 and prints nothing, so the one line expected comes from the
  // second command.
  host_.Execute("show 7; show");
  EXPECT_EQ(host_.GetCvar("show").getStringValue(), "1");
  EXPECT_EQ(NewLines(), std::vector<std::string>{"show = \"1\""});
}

TEST_F(CvarTest, TypedSetsStoreTheirTextForm) {
  CVarWrapper cvar = Register("form", "x");
  const struct {
    // Floats are stored in a short form: 0.1f gives 0.1 and not the long decimal value of its
    // bits, 1.0f gives 1 without a point, and 1e30f gets an exponent. The sign of -0.0f is kept.
    // Given text is stored as it is, with its trailing blank.
    std::function<void()> set;
    const char* text;
  } cases[] = {
      {[&] { cvar.setValue(1); }, "1"},
      {[&] { cvar.setValue(0); }, "0"},
      {[&] { cvar.setValue(-42); }, "-42"},
      {[&] { cvar.setValue(INT_MIN); }, "-2147483648"},
      {[&] { cvar.setValue(2.5f); }, "2.5"},
      {[&] { cvar.setValue(0.1f); }, "0.1"},
      {[&] { cvar.setValue(1.0f); }, "1"},
      {[&] { cvar.setValue(1e30f); }, "1e+30"},
      {[&] { cvar.setValue(16777216.0f); }, "16777216"},
      {[&] { cvar.setValue(-0.0f); }, "-0"},
      {[&] {
         // A colour is stored as its four numbers in the order R, G, B, A; 127.5 is not rounded to
         // a whole number.
         cvar.setValue(LinearColor{255, 127.5f, 0, 255});
       },
       "(255, 127.5, 0, 255)"},
      {[&] { cvar.setValue(std::string("as typed ")); }, "as typed "},
      {[&] { cvar.setValue(std::string()); }, ""},
  };
  for (const auto& c : cases) {
    c.set();
    EXPECT_EQ(cvar.getStringValue(), c.text);
  }
}

TEST_F(CvarTest, TextReadsAsNumbersAndTruth) {
  CVarWrapper cvar = Register("read", "0");
  // The number at the start counts and the rest is ignored: 2.5x reads 2.5, and 1,5 reads 1
  // because a comma is no decimal point. The int drops the fraction towards zero, so -1.9 gives
  // -1, and stops at INT_MAX or INT_MIN when the value does not fit, as with 1e10.
  const struct {
    const char* text;
    float f;
    int i;
    // True means that the float is not zero. So the word true reads as false, having no number,
    // and 0.1 reads as true although its int is 0.
    bool b;
  } cases[] = {
      {"2.5x", 2.5f, 2, true},
      {"x2", 0, 0, false},
      {"0", 0, 0, false},
      {"0.0", 0, 0, false},
      {"true", 0, 0, false},
      {"  3", 3, 3, true},
      {"-1.9", -1.9f, -1, true},
      {"1e10", 1e10f, INT_MAX, true},
      {"-1e10", -1e10f, INT_MIN, true},
      {"", 0, 0, false},
      {"+4", 4, 4, true},
      {"0.1", 0.1f, 0, true},
      {"#FFFF00", 0, 0, false},
      {"1,5", 1, 1, true},
  };
  for (const auto& c : cases) {
    cvar.setValue(std::string(c.text));
    EXPECT_EQ(cvar.getFloatValue(), c.f) << c.text;
    EXPECT_EQ(cvar.getIntValue(), c.i) << c.text;
    EXPECT_EQ(cvar.getBoolValue(), c.b) << c.text;
  }
}

// Compares the bytes because == holds 0.0f and -0.0f to be equal and would miss a lost sign.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(CvarTest, ColoursReadBackBitForBit) {
  CVarWrapper cvar = Register("colour", "#FFFF00");
  // Values that a careless text form would change: a third needs up to nine digits, 1e-45f is the
  // smallest float above zero, and 254.99998f is the float just below 255, which six digits would
  // round up. -3 and 300 show that components are not limited to 0 to 255.
  const LinearColor cases[] = {
      {255, 127.5f, 0, 255},
      {0.1f, 0.2f, 0.3f, 1.0f / 3},
      {-3, 300, 1e-45f, 254.99998f},
      {-0.0f, 0, 0, 0},
  };
  for (const LinearColor& c : cases) {
    cvar.setValue(c);
    // The colour was stored as text, so this parses what setValue wrote and checks both directions
    // together.
    const LinearColor back = cvar.getColorValue();
    EXPECT_TRUE(SameBits(back.R, c.R) && SameBits(back.G, c.G) && SameBits(back.B, c.B) &&
                SameBits(back.A, c.A))
        << cvar.getStringValue();
  }
}

TEST_F(CvarTest, ColourTextsParse) {
  CVarWrapper cvar = Register("colour", "#FFFF00");
  const struct {
    const char* text;
    // Six hex digits give an alpha of 255; eight give their own, so 80 becomes 128. Upper and
    // lower case mix freely, and blanks between the parts of the bracketed form do not matter. Any
    // other text in the table gives a default LinearColor, and the whole text has to match: a
    // trailing blank after #FFFF00 or a fifth number is enough to fail.
    LinearColor expected;
  } cases[] = {
      {"#FFFF00", {255, 255, 0, 255}},
      {"#ff000080", {255, 0, 0, 128}},
      {"#0a0B0c", {10, 11, 12, 255}},
      {"(1, 2.5, 3, 4)", {1, 2.5f, 3, 4}},
      {"(1,2,3,4)", {1, 2, 3, 4}},
      {"( 1 , 2 , 3 , 4 )", {1, 2, 3, 4}},
      {"#FFF", {}},
      {"#GG0000", {}},
      {"#FFFF00 ", {}},
      {"(1, 2, 3)", {}},
      {"(1, 2, 3, 4, 5)", {}},
      {"(1, x, 3, 4)", {}},
      {"1", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    cvar.setValue(std::string(c.text));
    const LinearColor got = cvar.getColorValue();
    EXPECT_EQ(got.R, c.expected.R) << c.text;
    EXPECT_EQ(got.G, c.expected.G) << c.text;
    EXPECT_EQ(got.B, c.expected.B) << c.text;
    EXPECT_EQ(got.A, c.expected.A) << c.text;
  }
}

TEST_F(CvarTest, SecondRegistrationSharesTheVariableAndKeepsItsValue) {
  CVarWrapper first = Register("twice", "1", "0", "10");
  first.setValue(7);
  // Asks for another default and no bounds. Neither takes effect, because the first registration
  // is still there.
  CVarWrapper second = Register("twice", "2", "-", "-");
  ASSERT_TRUE(second);
  EXPECT_EQ(second.getStringValue(), "7");
  EXPECT_EQ(second.getDescription(), "desc of twice");
  second.setValue(50);  // the first registration's bounds still hold
  // Set through the second wrapper and read through the first: both stand for one variable, and 50
  // was cut to 10.
  EXPECT_EQ(first.getStringValue(), "10");
  EXPECT_EQ(NewLines(), std::vector<std::string>{});
}

TEST_F(CvarTest, HooksRunInOrderAfterTheChangeWithTheOldText) {
  CVarWrapper cvar = Register("hooked", "old");
  // The new value is already stored when a hook runs, so the wrapper passed in and a fresh lookup
  // by name both give it. The old text is available only as the argument.
  cvar.addOnValueChanged([&](std::string old, CVarWrapper c) {
    host_.Log("first: " + old + " -> " + c.getStringValue() + " / " +
              host_.GetCvar("hooked").getStringValue());
  });
  // The plugin's hook is added between two of the test's own, which shows that the order is that
  // of adding, whoever adds.
  host_.Execute("fx_hook hooked plugin");
  cvar.addOnValueChanged(
      [&](std::string old, CVarWrapper c) { host_.Log("last: " + old + " " + c.getCVarName()); });
  NewLines();

  cvar.setValue(std::string("new"));
  // A set typed in the console runs the hooks too. Only the first word is the value, so the new
  // text is "again".
  host_.Execute("hooked again extra words");
  EXPECT_EQ(NewLines(), (std::vector<std::string>{"first: old -> new / new", "plugin: hooked old -> new",
                                                  "last: old hooked", "first: new -> again / again",
                                                  "plugin: hooked new -> again", "last: new hooked"}));
}

TEST_F(CvarTest, HooksMaySetVariablesAddHooksAndRemoveTheirOwn) {
  CVarWrapper a = Register("ra", "0");
  CVarWrapper b = Register("rb", "0");
  b.addOnValueChanged(
      [&](std::string old, CVarWrapper c) { host_.Log("rb " + old + "->" + c.getStringValue()); });
  a.addOnValueChanged([&](std::string, CVarWrapper c) {
    if (c.getStringValue() == "bad") c.setValue(std::string("good"));  // sets itself once
    // c reads the value stored now, so after the inner set the outer run also passes on "good".
    // Setting rb to the text it already has still runs its hook, which gives the line good->good.
    b.setValue(c.getStringValue());
    // The first change runs this hook twice, once in the inner set and once in the outer, and so
    // adds two hooks. Both write "added" at the next change, while the one added during that
    // change waits.
    c.addOnValueChanged([&](std::string, CVarWrapper) { host_.Log("added"); });
  });
  NewLines();
  a.setValue(std::string("bad"));
  EXPECT_EQ(a.getStringValue(), "good");
  // The inner set runs first and completes; the outer then sets rb again.
  // Hooks added while hooks run wait for the next change.
  EXPECT_EQ(NewLines(), (std::vector<std::string>{"rb 0->good", "rb good->good"}));
  a.setValue(std::string("x"));
  EXPECT_EQ(NewLines(), (std::vector<std::string>{"rb good->x", "added", "added"}));

  CVarWrapper c = Register("rc", "0");
  // Once a hook has removed the variable, the hooks after it are skipped and wrappers for it test
  // false at once, so "after removal" is not written.
  c.addOnValueChanged([&](std::string, CVarWrapper) { host_.Execute("cvar_remove rc"); });
  c.addOnValueChanged([&](std::string, CVarWrapper) { host_.Log("after removal"); });
  c.setValue(1);
  EXPECT_FALSE(c);
  EXPECT_EQ(NewLines(), std::vector<std::string>{});
}

TEST_F(CvarTest, RunawayHookRecursionIsCutAndThrowingHooksAreLogged) {
  CVarWrapper cvar = Register("runaway", "0");
  // The value counts the levels: the first set stores 0, and the hook on each level stores one
  // more. The eighth level stores 8, whose hooks are not run, so 8 is what remains.
  cvar.addOnValueChanged([](std::string, CVarWrapper c) { c.setValue(c.getIntValue() + 1); });
  cvar.addOnValueChanged([](std::string, CVarWrapper) { throw std::runtime_error("hook failed"); });
  NewLines();
  cvar.setValue(0);
  const std::vector<std::string> lines = NewLines();
  ASSERT_FALSE(lines.empty());
  // This line comes first although the other hook throws on each level that ran: the throwing hook
  // is second in order, so its turn comes after the nested sets have returned.
  EXPECT_EQ(lines.front(), "Change hooks of runaway nested too deep; not run for this change");
  EXPECT_EQ(cvar.getIntValue(), 8);
  // Every hook level that did run threw, the same: one line, the repeats
  // folded into its count.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Change hook of runaway threw: hook failed"), 1);
  EXPECT_EQ(lines.size(), 2u);
}

// Hooks of two variables that set each other, three to a variable, stay
// within the depth limit of each and still multiply: 3^16 hooks for one
// change, a host hung for hours, until a change's hooks are counted.
TEST_F(CvarTest, HooksOfOneChangeAreCountedAcrossVariables) {
  CVarWrapper ping = Register("ping", "0");
  CVarWrapper pong = Register("pong", "0");
  int runs = 0;
  for (int i = 0; i < 3; ++i) {
    ping.addOnValueChanged([&](std::string, CVarWrapper c) {
      ++runs;
      pong.setValue(c.getIntValue() + 1);
    });
    pong.addOnValueChanged([&](std::string, CVarWrapper c) {
      ++runs;
      ping.setValue(c.getIntValue() + 1);
    });
  }
  NewLines();
  ping.setValue(1);
  // The hooks of both variables share one count of 256 for the change made above. Hooks still due
  // when it is used up are skipped, so the nested sets return quickly.
  EXPECT_EQ(runs, 256);
  const std::vector<std::string> lines = NewLines();
  // The message is written once for the change, not once for each hook skipped.
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& line) { return line.find("one change has run") != std::string::npos; }),
            1);
  // The count starts again with the next change.
  runs = 0;
  // Starts from the other variable and still gets the full 256, so nothing is left over from the
  // first change.
  pong.setValue(1);
  EXPECT_EQ(runs, 256);
}

TEST_F(CvarTest, RemovedVariablesTestFalseEverywhere) {
  CVarWrapper kept = Register("gone", "5");
  kept.addOnValueChanged([&](std::string, CVarWrapper) { host_.Log("hook ran"); });
  host_.Execute("cvar_remove gone");
  EXPECT_FALSE(host_.GetCvar("gone"));
  // A wrapper taken before the removal tests false as well, and its readings are empty or 0, not
  // the last value 5.
  EXPECT_FALSE(kept);
  EXPECT_EQ(kept.getStringValue(), "");
  EXPECT_EQ(kept.getFloatValue(), 0);
  EXPECT_EQ(kept.getCVarName(), "");
  // Stores nothing and runs no hook: "hook ran" is missing from the lines below.
  kept.setValue(3);
  host_.Execute("gone");
  host_.Execute("cvar_remove gone");
  host_.Execute("cvar_remove");
  EXPECT_EQ(NewLines(),
            (std::vector<std::string>{"Unknown command or variable: gone",
                                      "cvar_remove: no variable named gone", "Usage: cvar_remove NAME"}));
  // This is a new variable that only shares the name. It starts with its own default, unlike one
  // kept across an unload, and the old wrapper does not come back to life.
  CVarWrapper fresh = Register("gone", "fresh");
  EXPECT_EQ(fresh.getStringValue(), "fresh");
  EXPECT_FALSE(kept);
  // The result tells whether there was a variable to remove.
  EXPECT_FALSE(host_.RemoveCvar("never"));
  EXPECT_TRUE(host_.RemoveCvar("gone"));
}

}  // namespace
