#include "template/macro_engine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "template/macro_processor.h"
#include "template/template_fixture.h"

namespace tolkar::test {
namespace {

using MacroEngineTest = TemplateTest;

TEST_F(MacroEngineTest, ConstructionDefinesNothingCommandsThenClockInOrder) {
  MacroProcessor p;
  const std::vector<std::string> expected = {
      "@NOTHING",   "@ASSIGN",    "@DESTROY", "@ADDB",      "@ADDF",     "@PAD",
      "@PADCH",     "@LEFTPAD",   "@LEFTPADCH", "@COPY",    "@CENTERCH", "@CENTER",
      "@SCALE",     "@NUMFORMAT", "@CONVSIZE", "@LENGTH",   "@CURHOUR",  "@CURMIN",
      "@CURSEC",    "@CURDAY",    "@CURMONTH", "@CURYEAR"};
  ASSERT_EQ(p.DefinitionCount(), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const MacroDef* d = p.DefinitionAt(static_cast<int32_t>(i) + 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Name, expected[i]) << "place " << i + 1;
    const bool command = i >= 1 && i <= 15;
    EXPECT_EQ(d->IsCommand, command) << d->Name;
    EXPECT_EQ(d->Kind, command ? kMacroKindCommand : kMacroKindText) << d->Name;
    EXPECT_EQ(d->Handler != nullptr, command) << d->Name;
  }
  EXPECT_EQ(p.DefinitionAt(0), nullptr);
  EXPECT_EQ(p.DefinitionAt(static_cast<int32_t>(expected.size()) + 1), nullptr);
  EXPECT_FALSE(p.IsCommandLine);
}

// A line whose first word names a line command is consumed whatever its case
// and however many spaces lead it; the command still sees its arguments.
TEST_F(MacroEngineTest, CommandLinesYieldTheEmptyText) {
  const char* lines[] = {"@assign @x 1", "@ASSIGN @x 1", "@Assign @x 1", "   @assign @x 1",
                         " @aSsIgN @x 1"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    MacroProcessor p;
    EXPECT_EQ(p.Expand(line), "");
    EXPECT_TRUE(p.IsCommandLine);
    EXPECT_EQ(ValueOf(p, "@x"), "1");
  }
}

// Lines that are not command lines are substituted and the command names in
// them stay as text.
TEST_F(MacroEngineTest, OtherLinesAreSubstituted) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"@nothing", ""},
      {"say @assign @x 1", "say @assign @x 1"},
      {"@assign\t@x 1", "@assign\t@x 1"},    // a tab ends no word
      {"\t@assign @x 1", "\t@assign @x 1"},  // nor is it a leading space
      {"@nothing@assign @x 1", "@assign @x 1"},
      {"@nosuch stays", "@nosuch stays"},
      {"a @nosuch word", "a @nosuch word"},
      {"@firstname wrote", "John wrote"},
      {"Hi @FIRSTNAME and @FirstName @lastname", "Hi John and John Smith"},
      {"@firstnamex", "Johnx"},  // no delimiters needed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MacroProcessor p;
    p.Define("@firstname", "John", kMacroKindText);
    p.Define("@lastname", "Smith", kMacroKindText);
    p.Expand("@assign @seen 1");  // leaves IsCommandLine true
    EXPECT_EQ(p.Expand(c.line), c.expected);
    EXPECT_FALSE(p.IsCommandLine);
    EXPECT_EQ(p.Find("@x"), nullptr);
  }
}

TEST_F(MacroEngineTest, NestedMacrosExpandInEitherOrderOfDefinition) {
  {
    MacroProcessor p;
    p.Define("@x", "A", kMacroKindText);
    p.Define("@y", "@x@x", kMacroKindText);
    EXPECT_EQ(p.Expand("[@y]"), "[AA]");
  }
  {
    MacroProcessor p;
    p.Define("@y", "@x@x", kMacroKindText);
    p.Define("@x", "A", kMacroKindText);
    EXPECT_EQ(p.Expand("[@y]"), "[AA]");
  }
}

TEST_F(MacroEngineTest, NameWithoutAtSignReplacesInsideWords) {
  MacroProcessor p;
  EXPECT_EQ(p.Expand("@assign x hello"), "");
  EXPECT_EQ(ValueOf(p, "X"), "hello");
  EXPECT_EQ(p.Expand("box BOX"), "bohello BOhello");
}

// Where one name begins another, the earlier in the list is replaced first.
// Redefining a name moves it to the end; changing its value does not.
TEST_F(MacroEngineTest, RedefinitionMovesANameToTheEnd) {
  MacroProcessor p;
  p.Define("@x", "1", kMacroKindText);
  p.Define("@xy", "2", kMacroKindText);
  EXPECT_EQ(p.Expand("@xy"), "1y");

  p.SetValue(p.Find("@x"), "3");
  EXPECT_EQ(p.Expand("@xy"), "3y");

  const int32_t count = p.DefinitionCount();
  p.Expand("@assign @x 1");
  EXPECT_EQ(p.DefinitionCount(), count);
  EXPECT_EQ(p.DefinitionAt(count)->Name, "@X");
  EXPECT_EQ(p.Expand("@xy"), "2");

  p.Define("@XY", "4", kMacroKindText);  // same name, other spelling
  EXPECT_EQ(p.DefinitionCount(), count);
  EXPECT_EQ(p.Expand("@xy"), "1y");
}

TEST_F(MacroEngineTest, NamesAreTrimmedAndUpperCased) {
  MacroProcessor p;
  p.Define("  @foo ", "v", kMacroKindText);
  const MacroDef* d = p.Find(" @FOO");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Name, "@FOO");
  EXPECT_EQ(p.FindKind("@foo", kMacroKindText), d);
  EXPECT_EQ(p.FindKind("@foo", kMacroKindCommand), nullptr);
  p.Remove("@Foo  ");
  EXPECT_EQ(p.Find("@foo"), nullptr);
}

TEST_F(MacroEngineTest, SetValueOfNoDefinitionDoesNothing) {
  MacroProcessor p;
  const int32_t count = p.DefinitionCount();
  p.SetValue(nullptr, "x");
  EXPECT_EQ(p.DefinitionCount(), count);
}

// Names are unique across kinds: a text macro replaces a command of the same
// name, and removing a command makes its lines plain text.
TEST_F(MacroEngineTest, CommandsCanBeReplacedAndRemoved) {
  {
    MacroProcessor p;
    p.Define("@x", "ab", kMacroKindText);
    EXPECT_EQ(p.Expand("@destroy @pad"), "");
    EXPECT_EQ(p.Find("@pad"), nullptr);
    EXPECT_EQ(p.Expand("@pad @x 5"), "@pad ab 5");
    EXPECT_FALSE(p.IsCommandLine);
    EXPECT_EQ(ValueOf(p, "@x"), "ab");
    // @padch is a command of its own and still works.
    EXPECT_EQ(p.Expand("@padch @x 4 -"), "");
    EXPECT_EQ(ValueOf(p, "@x"), "ab--");
  }
  {
    MacroProcessor p;
    const int32_t count = p.DefinitionCount();
    p.Define("@pad", "text", kMacroKindText);
    EXPECT_EQ(p.DefinitionCount(), count);
    EXPECT_EQ(p.Expand("@pad line"), "text line");
    EXPECT_FALSE(p.IsCommandLine);
  }
}

TEST_F(MacroEngineTest, OnlyKindTwoIsSubstitutedAndKindOneWithoutHandlerIsConsumed) {
  MacroProcessor p;
  p.Define("@other", "v", 3);
  EXPECT_EQ(p.Expand("[@other]"), "[@other]");
  p.Define("@stop", "v", kMacroKindCommand);
  EXPECT_EQ(p.Expand("@stop here"), "");
  EXPECT_TRUE(p.IsCommandLine);
  EXPECT_EQ(p.Expand("go @stop"), "go @stop");
}

TEST_F(MacroEngineTest, ExpandNestedLeavesIsCommandLineAsItWas) {
  MacroProcessor p;
  p.Define("@w", "4", kMacroKindText);
  p.Define("@x", "ab", kMacroKindText);

  EXPECT_EQ(p.Expand("@assign @y 1"), "");
  EXPECT_EQ(p.ExpandNested("plain @w"), "plain 4");
  EXPECT_TRUE(p.IsCommandLine);

  EXPECT_EQ(p.Expand("plain"), "plain");
  EXPECT_EQ(p.ExpandNested("@assign @z 2"), "");
  EXPECT_FALSE(p.IsCommandLine);
  EXPECT_EQ(ValueOf(p, "@z"), "2");

  // A command that expands its arguments still reports a command line.
  EXPECT_EQ(p.Expand("@pad @x @w"), "");
  EXPECT_TRUE(p.IsCommandLine);
  EXPECT_EQ(ValueOf(p, "@x"), "ab  ");
}

TEST_F(MacroEngineTest, EmptyNameNeverMatches) {
  MacroProcessor p;
  EXPECT_EQ(p.Expand("@assign"), "");
  EXPECT_EQ(ValueOf(p, ""), "");
  EXPECT_EQ(p.Expand("@assign   "), "");
  EXPECT_EQ(ValueOf(p, ""), " ");
  EXPECT_EQ(p.Expand("a b  c"), "a b  c");
}

// A value that names itself, or names in a ring, would change the line on
// every pass; the expansion stops with the line as it stands.
TEST_F(MacroEngineTest, SelfReferenceEndsWithASensibleLine) {
  {
    MacroProcessor p;
    p.Define("@firstname", "@firstname", kMacroKindText);
    p.Define("@lastname", "Smith", kMacroKindText);
    EXPECT_EQ(p.Expand("Dear @firstname @lastname,"), "Dear @firstname Smith,");
    EXPECT_FALSE(p.IsCommandLine);
  }
  {
    MacroProcessor p;
    p.Define("@firstname", "@lastname", kMacroKindText);
    p.Define("@lastname", "@firstname", kMacroKindText);
    EXPECT_EQ(p.Expand("x @firstname"), "x @firstname");
  }
  {
    MacroProcessor p;
    p.Define("@firstname", "<@firstname@firstname>", kMacroKindText);
    const std::string out = p.Expand("Dear @firstname");
    EXPECT_EQ(out.size(), 255u);
    EXPECT_EQ(out.substr(0, 7), "Dear <<");
  }
  {
    // The template's own commands: the length of a name that is itself.
    MacroProcessor p;
    p.Define("@firstname", "@firstname", kMacroKindText);
    EXPECT_EQ(p.Expand("@assign @n 0"), "");
    EXPECT_EQ(p.Expand("@length @n @firstname"), "");
    EXPECT_EQ(ValueOf(p, "@n"), "10");
  }
}

// A command whose target's value is a command line runs that command when it
// expands the value; a value that runs the same command again must not
// recurse without end, and one that removes the target must not leave the
// command writing into a freed definition.
TEST_F(MacroEngineTest, CommandsInsideValuesAreBounded) {
  {
    MacroProcessor p;
    EXPECT_EQ(p.Expand("@assign @x @pad @x 5"), "");
    EXPECT_EQ(p.Expand("@pad @x 5"), "");
    EXPECT_TRUE(p.IsCommandLine);
    EXPECT_EQ(ValueOf(p, "@x").size(), 5u);
  }
  {
    MacroProcessor p;
    EXPECT_EQ(p.Expand("@assign @x @destroy @x"), "");
    EXPECT_EQ(p.Expand("@pad @x 5"), "");
    EXPECT_EQ(p.Find("@x"), nullptr);
  }
  {
    MacroProcessor p;
    EXPECT_EQ(p.Expand("@assign @x @assign @x abcdef"), "");
    EXPECT_EQ(p.Expand("@leftpadch @x 3 *"), "");
    EXPECT_EQ(ValueOf(p, "@x"), "***");
  }
}

TEST_F(MacroEngineTest, ResultsAreCutAt255Bytes) {
  MacroProcessor p;
  p.Define("@x", std::string(200, 'a'), kMacroKindText);
  EXPECT_EQ(p.Expand("@x@x"), std::string(255, 'a'));
  EXPECT_EQ(p.Expand(std::string(300, 'z')), std::string(255, 'z'));
  p.Define("@long", std::string(300, 'b'), kMacroKindText);
  EXPECT_EQ(ValueOf(p, "@long"), std::string(255, 'b'));
}

// A command may stand for several lines: ExpandLines gives them in place of
// the command line, as the command yielded them (macro names and all), and
// every other line as Expand gives it.
TEST_F(MacroEngineTest, CommandsThatYieldLines) {
  MacroProcessor p;
  p.Define("@who", "Ann", kMacroKindText);
  // @lines A B ...: yields one line for each word after it; @none yields
  // nothing.
  p.DefineCommand(
      "@lines",
      [](MacroEngine& e, const std::string& line) {
        std::istringstream words(line);
        std::vector<std::string> out;
        for (std::string word; words >> word;) out.push_back(word);
        out.erase(out.begin());  // the command
        e.YieldLines(out);
      },
      kMacroKindCommand);
  p.DefineCommand(
      "@none", [](MacroEngine& e, const std::string&) { e.YieldLines({}); }, kMacroKindCommand);
  struct Case {
    const char* line;
    std::vector<std::string> want;
    bool command;
  } cases[] = {
      {"@lines @who @rnd", {"@who", "@rnd"}, true},
      {"  @LINES x", {"x"}, true},
      {"@none", {}, true},
      {"@assign @v 1", {""}, true},  // a command that yields nothing stands for one empty line
      {"Hello @who", {"Hello Ann"}, false},
      {"", {""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(p.ExpandLines(c.line), c.want);
    EXPECT_EQ(p.IsCommandLine, c.command);
  }
  // What a command yielded does not stay for the next line.
  EXPECT_EQ(p.ExpandLines("@lines x").size(), 1u);
  EXPECT_EQ(p.ExpandLines("@who"), std::vector<std::string>{"Ann"});
}

TEST_F(MacroEngineTest, YieldedLinesAreBounded) {
  MacroProcessor p;
  p.DefineCommand(
      "@many",
      [](MacroEngine& e, const std::string&) {
        for (int i = 0; i < 2; ++i) {
          e.YieldLines(
              std::vector<std::string>(MacroEngine::kMaxYieldedLines - 100, std::string(300, 'x')));
        }
      },
      kMacroKindCommand);
  const std::vector<std::string> lines = p.ExpandLines("@many");
  ASSERT_EQ(lines.size(), MacroEngine::kMaxYieldedLines);
  for (const std::string& line : lines) EXPECT_EQ(line, std::string(255, 'x'));
}

// A yielding command run while another command expands its argument or its
// target's value yields nothing: its lines cannot stand inside one value.
TEST_F(MacroEngineTest, NestedCommandsYieldNothing) {
  MacroProcessor p;
  p.DefineCommand(
      "@two",
      [](MacroEngine& e, const std::string&) {
        e.YieldLines({"a", "b"});
      },
      kMacroKindCommand);
  p.Define("@x", "@two", kMacroKindText);
  EXPECT_EQ(p.ExpandLines("@pad @x 3"), std::vector<std::string>{""});
  EXPECT_EQ(ValueOf(p, "@x"), "   ");
  EXPECT_EQ(p.ExpandLines("@two"), (std::vector<std::string>{"a", "b"}));
}

// The storage operations belong to the derived class; on the engine itself
// they stop the program with run-time error 217.
TEST_F(MacroEngineTest, StorageSlotsOfTheBareEngineStopWith217) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MacroEngine engine;
  EXPECT_EXIT(engine.DefinitionCount(), ::testing::ExitedWithCode(217), "");
  EXPECT_EXIT(engine.Expand("text"), ::testing::ExitedWithCode(217), "");
  EXPECT_EXIT(engine.Define("@x", "1", kMacroKindText), ::testing::ExitedWithCode(217), "");
  EXPECT_EXIT(engine.DefineExtraMacros(), ::testing::ExitedWithCode(217), "");
}

}  // namespace
}  // namespace tolkar::test
