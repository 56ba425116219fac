/*
 * Checks how an email selects a data folder, and how items lying directly in the base directory
 * pass to the first account that signs in. The trimmed, lower-cased email is hashed into a key,
 * the key names a directory below accounts, and claim_legacy moves the items there and records the
 * claim in a marker file. The fixture tests build a tree below a temporary home, call
 * claim_legacy, and read the tree back. Because the marker ends further claims, the order of calls
 * with different emails matters.
 */
#include "account/folders.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace {

using stores_test::read_all;
using stores_test::TempHome;
using stores_test::write_all;
namespace fs = std::filesystem;

struct KeyCase {
  const char* email;
  const char* key;
};

class AccountKey : public testing::TestWithParam<KeyCase> {};

TEST_P(AccountKey, Key_IsSha256PrefixOfTrimmedLowerCasedEmail) {
  EXPECT_EQ(account::folders::account_key(GetParam().email), GetParam().key);
}

// The key is the first 16 hex digits (8 bytes) of the digest. " ABC " trims to "ABC" and lowers to
// "abc", so it shares that key. An empty email still hashes to a key; it is dir_for that sends
// blank emails to signed-out.
INSTANTIATE_TEST_SUITE_P(Table, AccountKey,
                         testing::Values(KeyCase{"abc", "ba7816bf8f01cfea"},
                                         KeyCase{" ABC ", "ba7816bf8f01cfea"},
                                         KeyCase{"Abc", "ba7816bf8f01cfea"},
                                         KeyCase{"\t abc\n", "ba7816bf8f01cfea"},
                                         KeyCase{"", "e3b0c44298fc1c14"}));

TEST(DirFor, SignedOut_WhenEmailIsAbsentOrBlank) {
  const fs::path base = "/b";
  EXPECT_EQ(account::folders::dir_for(base, std::nullopt), fs::path("/b/accounts/signed-out"));
  EXPECT_EQ(account::folders::dir_for(base, std::string()), fs::path("/b/accounts/signed-out"));
  EXPECT_EQ(account::folders::dir_for(base, std::string("   ")),
            fs::path("/b/accounts/signed-out"));
  EXPECT_EQ(account::folders::dir_for(base, std::string("ABC")),
            fs::path("/b/accounts/ba7816bf8f01cfea"));
  // dir_for only builds a path; asking for a folder must not create it.
  EXPECT_FALSE(fs::exists("/b/accounts"));
}

class LegacyClaim : public testing::Test {
 protected:
  TempHome home;
  // Members initialise in declaration order, so home must stay above base, and base above the two
  // paths built from it.
  fs::path base = home.root() / "data";
  fs::path marker = base / "accounts" / ".legacy_claimed";
  // This is the key of "abc", so tests using this path must sign in with that email.
  fs::path account = base / "accounts" / "ba7816bf8f01cfea";
};

TEST_F(LegacyClaim, MovesItemsOnce_AndWritesTheMarker) {
  write_all(base / "history.json", "H");
  write_all(base / "meetings" / "m1.json", "M");
  write_all(base / "coach_history.json", "C");
  account::folders::claim_legacy(base, std::string("abc"));
  EXPECT_EQ(read_all(account / "history.json"), "H");
  EXPECT_EQ(read_all(account / "meetings" / "m1.json"), "M");
  EXPECT_EQ(read_all(account / "coach_history.json"), "C");
  EXPECT_FALSE(fs::exists(base / "history.json"));
  EXPECT_EQ(read_all(marker), "ba7816bf8f01cfea");

  // Never twice: a later account finds the marker and takes nothing.
  write_all(base / "history.json", "H2");
  account::folders::claim_legacy(base, std::string("someone@else"));
  EXPECT_EQ(read_all(base / "history.json"), "H2");
  EXPECT_FALSE(fs::exists(account::folders::dir_for(base, std::string("someone@else"))));
  EXPECT_EQ(read_all(account / "history.json"), "H");
}

TEST_F(LegacyClaim, ExistingDestination_IsNeverOverwritten) {
  write_all(base / "history.json", "legacy");
  write_all(account / "history.json", "own");
  // The account has no wiki yet, so this one moves although the other two are blocked: the choice
  // is made per item.
  write_all(base / "wiki" / "pages" / "a.md", "W");
  fs::create_directories(account / "meetings");  // even an empty directory stays as it is
  write_all(base / "meetings" / "m.json", "M");
  account::folders::claim_legacy(base, std::string("abc"));
  EXPECT_EQ(read_all(account / "history.json"), "own");
  EXPECT_EQ(read_all(base / "history.json"), "legacy");
  EXPECT_TRUE(fs::is_empty(account / "meetings"));
  EXPECT_EQ(read_all(base / "meetings" / "m.json"), "M");
  EXPECT_EQ(read_all(account / "wiki" / "pages" / "a.md"), "W");
  // The claim counts as done even though two items stayed behind.
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(LegacyClaim, SignedOut_DoesNothing) {
  write_all(base / "history.json", "H");
  account::folders::claim_legacy(base, std::nullopt);
  // A blank email behaves like an absent one. No marker is written, so the first real sign-in can
  // still claim the items.
  account::folders::claim_legacy(base, std::string("  "));
  EXPECT_TRUE(fs::exists(base / "history.json"));
  EXPECT_FALSE(fs::exists(base / "accounts"));
}

TEST_F(LegacyClaim, NothingToMove_StillMarksTheFirstSignIn) {
  fs::create_directories(base);
  account::folders::claim_legacy(base, std::string("abc"));
  EXPECT_EQ(read_all(marker), "ba7816bf8f01cfea");
  EXPECT_TRUE(fs::is_directory(account));
}

TEST_F(LegacyClaim, TargetCannotBeCreated_LeavesNoMarker) {
  write_all(base / "history.json", "H");
  // A regular file of this name makes creating the account directory fail.
  write_all(base / "accounts", "a file where the directory belongs");
  account::folders::claim_legacy(base, std::string("abc"));
  EXPECT_EQ(read_all(base / "history.json"), "H");
  EXPECT_TRUE(fs::is_regular_file(base / "accounts"));
}

}  // namespace
