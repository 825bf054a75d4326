// The base specifier and the factory that makes, opens, closes and disposes
// a base of the format its first letter names.

#include "msgbase/factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "msgbase/jam/jam_message_base.h"
#include "msgbase/msg/fido_message_base.h"
#include "msgbase/squish/squish_message_base.h"
#include "support/file_hooks.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

// Checks the way from a specifier such as "Jarea" to a base object and back: the first letter
// picks the format, the rest is the path, and the object is created, opened, closed or disposed of
// through a unique_ptr that the caller owns. The functions fill that pointer or leave it null, and
// return whether they succeeded. The reason for a failure travels apart, in the global
// LastOpenStatus, which the tests set to zero first so that a value from an earlier call cannot
// pass for a new one. TracingBase stands in for a real format to watch closing and destruction.
struct SpecCase {
  std::string specifier;
  BaseKind kind;
  std::string path;
};

TEST(ParseBaseSpecTest, FirstLetterSelectsTheFormatAndTheRestIsThePath) {
  const SpecCase cases[] = {
      {"jC:\\BASE\\AREA", BaseKind::Jam, "C:\\BASE\\AREA"},
      {"JC:\\BASE\\AREA", BaseKind::Jam, "C:\\BASE\\AREA"},
      {"F/var/mail", BaseKind::Fido, "/var/mail"},
      {"f/var/mail", BaseKind::Fido, "/var/mail"},
      {"M/var/mail", BaseKind::Fido, "/var/mail"},
      {"m/var/mail", BaseKind::Fido, "/var/mail"},
      {"*C:\\MAIL", BaseKind::Fido, "C:\\MAIL"},
      {"Sarea", BaseKind::Squish, "area"},
      {"s/x/area", BaseKind::Squish, "/x/area"},
      {"S", BaseKind::Squish, ""},
      {"C:\\MAIL", BaseKind::None, "C:\\MAIL"},  // the letter C names no format
      {"x", BaseKind::None, "x"},
      {" Jarea", BaseKind::None, " Jarea"},
  };
  for (const SpecCase& c : cases) {
    // Both outputs start with values that the None rows do not expect, so a call that wrote
    // nothing would be noticed. When the letter names no format nothing is stripped: "x" comes
    // back as the path "x", while "S" gives an empty path.
    BaseKind kind = BaseKind::Jam;
    std::string path = "unchanged";
    ParseBaseSpec(c.specifier, kind, path);
    EXPECT_EQ(kind, c.kind) << c.specifier;
    EXPECT_EQ(path, c.path) << c.specifier;
  }
}

TEST(ParseBaseSpecTest, EmptySpecifierLeavesThePath) {
  BaseKind kind = BaseKind::Jam;
  std::string path = "unchanged";
  // Only the kind is written here. A caller that reuses its path variable still has the old path
  // afterwards and has to look at the kind first.
  ParseBaseSpec("", kind, path);
  EXPECT_EQ(kind, BaseKind::None);
  EXPECT_EQ(path, "unchanged");
}

TEST(CreateBaseTest, MakesAnObjectOfTheNamedFormatNotYetOpen) {
  struct Case {
    const char* specifier;
    // Lambdas without captures convert to this plain function pointer. Each one asks with
    // dynamic_cast for the concrete class, as the pointer's static type is the same for all
    // formats.
    bool (*is)(MessageBase*);
  };
  const Case cases[] = {
      {"Jarea", [](MessageBase* b) { return dynamic_cast<JamMessageBase*>(b) != nullptr; }},
      {"jarea", [](MessageBase* b) { return dynamic_cast<JamMessageBase*>(b) != nullptr; }},
      {"Fdir", [](MessageBase* b) { return dynamic_cast<FidoMessageBase*>(b) != nullptr; }},
      {"mdir", [](MessageBase* b) { return dynamic_cast<FidoMessageBase*>(b) != nullptr; }},
      {"*dir", [](MessageBase* b) { return dynamic_cast<FidoMessageBase*>(b) != nullptr; }},
      {"Sarea", [](MessageBase* b) { return dynamic_cast<SquishMessageBase*>(b) != nullptr; }},
      {"sarea", [](MessageBase* b) { return dynamic_cast<SquishMessageBase*>(b) != nullptr; }},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MessageBase> base;
    LastOpenStatus = 0;
    ASSERT_TRUE(CreateBase(base, c.specifier)) << c.specifier;
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(c.is(base.get())) << c.specifier;
    EXPECT_FALSE(base->Opened);
    EXPECT_EQ(base->Status, 0);
    // The status says that no base is open even though creation succeeded, so it cannot be used to
    // tell whether CreateBase worked; the return value can.
    EXPECT_EQ(LastOpenStatus, kNoBaseStatus);
  }
}

TEST(CreateBaseTest, NoFormatGivesNoObject) {
  for (const char* specifier : {"", "C:\\MAIL", "?x"}) {
    // Starts with a live object to show that a failed call also destroys what the pointer held
    // before.
    std::unique_ptr<MessageBase> base = std::make_unique<MessageBase>();
    LastOpenStatus = 0;
    EXPECT_FALSE(CreateBase(base, specifier)) << specifier;
    EXPECT_EQ(base, nullptr) << specifier;
    EXPECT_EQ(LastOpenStatus, kNoBaseStatus) << specifier;
  }
}

TEST(OpenBaseTest, NoFormatFailsWithStatus256) {
  InstallFileHooks();
  for (const char* specifier : {"", "C:\\MAIL", "x/var/mail"}) {
    std::unique_ptr<MessageBase> base;
    LastOpenStatus = 0;
    EXPECT_FALSE(OpenBase(base, specifier)) << specifier;
    EXPECT_EQ(base, nullptr) << specifier;
    EXPECT_EQ(LastOpenStatus, kNoBaseStatus) << specifier;
  }
}

TEST(OpenBaseTest, AFailedOpenLeavesNoObjectAndItsStatus) {
  InstallFileHooks();
  TempDir dir;
  // The parent directories are missing too, so no format can find its files or create them there.
  // Each format has its own codes, hence the check below asks only for a status other than zero.
  const std::string missing = dir.Sub("no/such/area");
  for (const char letter : {'J', 'F', 'S'}) {
    std::unique_ptr<MessageBase> base;
    LastOpenStatus = 0;
    EXPECT_FALSE(OpenBase(base, std::string(1, letter) + missing)) << letter;
    EXPECT_EQ(base, nullptr) << letter;
    EXPECT_NE(LastOpenStatus, 0) << letter;
  }
}

// A base that records how it is closed and destroyed.
class TracingBase : public MessageBase {
 public:
  // The results live in the test, not in the object, since they are read after it has been
  // destroyed. Both variables must outlive the base.
  TracingBase(int* closed, bool* destroyed) : closed_(closed), destroyed_(destroyed) {}
  ~TracingBase() override { *destroyed_ = true; }
  // Counts the calls rather than setting a flag, so that a second close would show.
  void Close() override { ++*closed_; }

 private:
  int* closed_;
  bool* destroyed_;
};

TEST(CloseBaseTest, ClosesThenDestroys) {
  int closed = 0;
  bool destroyed = false;
  std::unique_ptr<MessageBase> base = std::make_unique<TracingBase>(&closed, &destroyed);
  EXPECT_TRUE(CloseBase(base));
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(base, nullptr);
  // The pointer is null by now: the call reports false and closes nothing, so closing twice does
  // no harm.
  EXPECT_FALSE(CloseBase(base));
  EXPECT_EQ(closed, 1);
}

TEST(CloseBaseTest, DisposeDestroysWithoutClosing) {
  int closed = 0;
  bool destroyed = false;
  std::unique_ptr<MessageBase> base = std::make_unique<TracingBase>(&closed, &destroyed);
  // Returns true because there was an object to destroy, and false below once the pointer is null.
  // Close is not called on the way, so whatever a format does only in Close is left to the caller.
  EXPECT_TRUE(DisposeBase(base));
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(base, nullptr);
  EXPECT_FALSE(DisposeBase(base));
}

}  // namespace
}  // namespace tolkar::test
