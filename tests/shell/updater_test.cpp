// The self-updater library against a fake update host on loopback HTTPS (trusted through the
// fakes' throw-away CA), with key pairs and releases made by minisign and scripts/sign-release.
#include "shell/updater.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "build_config.h"
#include "shell/release_kit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using release_kit::KeyPair;

// ---- pure rules ----

TEST(Versions, IsNewer_ComparesNumericPartsFromTheLeft) {
  // Parts missing on the shorter side count as zero, so "0.3" and "0.3.0" are equal in both
  // directions. Parts compare as numbers and not as text, which puts 10 above 4 and 0.10.0 above
  // 0.9.99. A suffix adds nothing: "0.2.5x" still beats 0.2.4, while "0.2.4-rc1" is not newer than
  // 0.2.4.
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"0.2.10", "0.2.4", true}, {"0.3", "0.3.0", false},       {"0.3.0", "0.3", false},
      {"0.2.4", "0.2.4", false}, {"0.2.3", "0.2.4", false},     {"1", "0.9.9", true},
      {"0.2.5x", "0.2.4", true}, {"0.2.4-rc1", "0.2.4", false}, {"0.2.4.1", "0.2.4", true},
      {"x.y", "0.0.1", false},   {"", "0.0.0", false},          {"0.10.0", "0.9.99", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::updater::is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  }
}

TEST(Manifest, Parse_ReadsVersionUrlAndSignature) {
  // Both leading letters of "vv0.3.1" are stripped, and the unknown "notes" member does not make
  // the manifest invalid.
  auto update = shell::updater::parse_manifest(R"({"version":"vv0.3.1","linux-x86_64":
      {"url":"https://h/a.tar.gz","signature":"sig"},"notes":"ignored"})");
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->version, "0.3.1");
  EXPECT_EQ(update->url, "https://h/a.tar.gz");
  EXPECT_EQ(update->signature, "sig");
}

TEST(Manifest, Parse_RefusesGarbage) {
  struct Case {
    // Bodies that a lenient parser could accept are refused too: a repeated "version" key, where
    // the last value could win, and a number in place of a string. The lone "v" is empty once its
    // prefix is gone. The 100000 nested brackets must come back as an ordinary error and not
    // exhaust the stack.
    std::string body;
    // A fragment looked for inside the message, so the surrounding wording may change without
    // breaking the case.
    const char* error;
  } cases[] = {
      {"<html>maintenance</html>", "the manifest is not JSON"},
      {"[1,2]", "not a JSON object"},
      {R"({"tag_name":"v0.3.0"})", "no version in response"},
      {R"({"version":13,"linux-x86_64":{"url":"https://h/a","signature":"s"}})",
       "no version in response"},
      {R"({"version":"v","linux-x86_64":{"url":"https://h/a","signature":"s"}})", "empty"},
      {R"({"version":"0.3.0"})", "no linux-x86_64 entry"},
      {R"({"version":"0.3.0","linux-x86_64":{"url":"https://h/a"}})", "url and signature"},
      {R"({"version":"0.3.0","linux-x86_64":{"url":7,"signature":"s"}})", "url and signature"},
      {R"({"version":"0.3.0","version":"9.0.0"})", "the manifest is not JSON"},
      {std::string(100000, '[') + std::string(100000, ']'), "the manifest is not JSON"},
  };
  for (const auto& c : cases) {
    auto update = shell::updater::parse_manifest(c.body);
    // The cut to 60 characters keeps the nested-bracket body, 200000 characters long, out of the
    // failure output.
    ASSERT_FALSE(update) << c.body.substr(0, 60);
    EXPECT_NE(update.error().find(c.error), std::string::npos)
        << update.error() << " / expected " << c.error;
  }
}

// ---- minisign ----

std::string unbase64(const std::string& text) {
  // Base64 text is never shorter than what it decodes to, so a buffer of the text's own length is
  // enough; it is cut to the decoded length afterwards.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  // With no end pointer given, libsodium fails unless the whole text was consumed, so trailing
  // characters count as an error. EXPECT is used because a fatal ASSERT cannot return from a
  // function that has a result.
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                              text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

// `signature` with the key id of `donor` (both .minisig texts).
std::string with_key_id(const std::string& signature, const std::string& donor) {
  // Answers the offset and length of the second line, which in a .minisig text holds the base64
  // signature; the first line is the untrusted comment.
  auto second_line = [](const std::string& t) {
    auto b = t.find('\n') + 1;
    return std::make_pair(b, t.find('\n', b) - b);
  };
  auto [sb, sl] = second_line(signature);
  auto [db, dl] = second_line(donor);
  // The decoded line is two bytes of algorithm, eight bytes of key id and then the 64-byte
  // signature, hence offset 2 and length 8 for the id.
  std::string raw = unbase64(signature.substr(sb, sl));
  const std::string id = unbase64(donor.substr(db, dl)).substr(2, 8);
  // Eight bytes replace eight, so the line encodes to its former length and the algorithm, the
  // signature and the trusted comment lines stay as they were.
  raw.replace(2, 8, id);
  std::string out = signature;
  out.replace(sb, sl, release_kit::base64(raw));
  return out;
}

// Shares two key pairs across its tests: "ours" is the one whose public key the tests verify
// against, "other" plays a signer with a different key.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder has to exist first, since both key pairs are made inside it; teardown runs in the
    // reverse order.
    dir_ = new support::TempDir;
    ours_ = new KeyPair(KeyPair::make(dir_->path(), "ours"));
    other_ = new KeyPair(KeyPair::make(dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete ours_;
    delete dir_;
  }
  static fs::path data_file(const std::string& bytes) {
    // The counter lives as long as the process, as the folder is shared by the whole suite. Two
    // calls with equal bytes still give two files, such as data-1 and data-2, so signing one does
    // not touch the other.
    static int n = 0;
    auto path = dir_->path() / ("data-" + std::to_string(++n));
    release_kit::write_file(path, bytes, fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }
  static shell::updater::PublicKey key(const KeyPair& k) {
    auto parsed = shell::updater::parse_public_key(k.pubkey);
    EXPECT_TRUE(parsed) << parsed.error();
    // A key that does not parse is recorded as a failure above, and the default value then avoids
    // reading an expected that holds an error.
    return parsed ? *parsed : shell::updater::PublicKey{};
  }
  static inline support::TempDir* dir_ = nullptr;
  static inline KeyPair* ours_ = nullptr;
  static inline KeyPair* other_ = nullptr;
};

TEST_F(Minisign, ProjectKey_IsTheBuildSettingsForm) {
  const std::string pubkey = build_config::kUpdaterPubkey;
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_TRUE(shell::updater::parse_public_key(pubkey));
}

TEST_F(Minisign, PublicKey_RefusesWhatIsNoMinisignKey) {
  // The four inputs fail at different depths: the outer base64 is invalid, the decoded text has no
  // key line, the key line decodes to two bytes and is far too short, and the input is empty.
  for (const std::string& bad :
       {std::string("not base64!"), release_kit::base64("just text\n"),
        release_kit::base64("untrusted comment: x\nRWQ=\n"), std::string()}) {
    EXPECT_FALSE(shell::updater::parse_public_key(bad)) << bad;
  }
}

TEST_F(Minisign, Verify_AcceptsPrehashedAndLegacySignatures) {
  // The control bytes make the data more than plain text, so signing and verifying must agree on
  // raw bytes.
  const std::string data = "release bytes \x01\x02 and more";
  // A legacy signature covers the data itself and a prehashed one covers its BLAKE2b hash, so the
  // verifier has to choose by the algorithm mark in the signature. The labels "Ed" and "ED" in the
  // failure message are those two marks.
  for (bool legacy : {false, true}) {
    auto file = data_file(data);
    auto sig = ours_->sign(file, legacy);
    auto ok = shell::updater::verify(data, sig, key(*ours_));
    EXPECT_TRUE(ok) << (legacy ? "Ed: " : "ED: ") << ok.error();
  }
}

TEST_F(Minisign, Verify_RefusesEveryForgery) {
  const std::string data = "the genuine release";
  const auto file = data_file(data);
  const std::string good = ours_->sign(file);
  // The same bytes signed by the other key: the key is then the sole reason to refuse, not the
  // data.
  const std::string by_other = other_->sign(data_file(data));

  // The other key's signature presented under our key id: the id matches, the signature does not.
  const std::string relabelled = with_key_id(by_other, good);
  std::string altered_comment = good;
  // The search starts with the newline because "untrusted comment: " on the first line also
  // contains "trusted comment: ". The pattern is 18 characters long, so the four characters
  // overwritten are the first of the comment itself. The signature over the data stays valid, and
  // the second signature, which covers the comment, is what must fail.
  altered_comment.replace(altered_comment.find("\ntrusted comment: ") + 18, 4, "evil");

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    const char* error;
  } cases[] = {
      {"another key", data, by_other, "another key"},
      {"our key id on another key's signature", data, relabelled, "does not match"},
      {"altered data", data + "!", good, "does not match"},
      {"truncated data", data.substr(0, 5), good, "does not match"},
      {"altered trusted comment", data, altered_comment, "trusted comment does not verify"},
      {"not a signature", data, "hello\nworld\n", "not a minisign signature"},
      {"empty", data, "", "not a minisign signature"},
  };
  for (const auto& c : cases) {
    // Our key is used throughout, so the expected text tells at which stage a case stopped: at the
    // key id, at the signature over the data, at the trusted comment or already at parsing.
    auto ok = shell::updater::verify(c.data, c.signature, key(*ours_));
    ASSERT_FALSE(ok) << c.name;
    EXPECT_NE(ok.error().find(c.error), std::string::npos) << c.name << ": " << ok.error();
  }
}

TEST_F(Minisign, Verify_AnswersTheTrustedComment) {
  const std::string data = "release bytes";
  // The comment returned here is covered by a signature, which is why the install tests below can
  // rely on it for the version while the manifest is unsigned.
  auto sig = ours_->sign(data_file(data), false, release_kit::release_comment("0.3.0"));
  auto comment = shell::updater::verify(data, sig, key(*ours_));
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_EQ(*comment, release_kit::release_comment("0.3.0"));
}

TEST(SignedVersion, ReadsTheArchiveNameOfTheTrustedComment) {
  struct Case {
    const char* comment;
    // No value means that the comment names no version.
    std::optional<std::string> version;
  } cases[] = {
      {"timestamp:1700000000\tfile:dictora-0.3.0-linux-x86_64.tar.gz", "0.3.0"},
      {"timestamp:1700000000\tfile:dictora-0.3.0-linux-x86_64.tar.gz\thashed", "0.3.0"},
      {"file:dictora-v1.2.10-linux-x86_64.tar.gz", "1.2.10"},
      {"file:dictora-0.3.0-rc1-linux-x86_64.tar.gz", "0.3.0-rc1"},
      {"timestamp:1 file:dictora-2.0-linux-x86_64.tar.gz", "2.0"},
      {"dictora 0.3.0 linux-x86_64", std::nullopt},  // no file field
      {"test release", std::nullopt},
      {"", std::nullopt},
      {"timestamp:1\tfile:dictora_0.1.0_linux_x86_64.tar.gz", std::nullopt},  // another name
      {"file:dictora--linux-x86_64.tar.gz", std::nullopt},
      {"file:dictora-v-linux-x86_64.tar.gz", std::nullopt},
      {"file:other-0.3.0-linux-x86_64.tar.gz", std::nullopt},
      {"file:dictora-0.3.0-linux-x86_64.tar.gz.bak", std::nullopt},
      {"xfile:dictora-0.3.0-linux-x86_64.tar.gz", std::nullopt},
  };
  for (const auto& c : cases) {
    // The file field has to begin a word, so "xfile:" is refused, and its name must match from
    // start to end, so a ".bak" tail is refused too. What remains between the fixed prefix and
    // suffix is the version, less a leading v: "0.3.0-rc1" keeps its own hyphen, and a bare "v"
    // leaves nothing and gives no version.
    EXPECT_EQ(shell::updater::signed_version(c.comment), c.version) << c.comment;
  }
}

// ---- against the fake update host ----

// Drops the powers that let root write anywhere, for the calling thread only.
void drop_file_override_capabilities() {
  // Process id 0 addresses the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface spreads the 64 capability bits over two 32-bit words, so the kernel
  // reads and writes two of these structs.
  __user_cap_data_struct data[2] = {};
  ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    // The quotient picks the word and the remainder the bit: CAP_DAC_OVERRIDE is 1, so bit 1 of
    // word 0 is cleared.
    data[cap / 32].effective &= ~(1u << (cap % 32));
    // The permitted set has to lose the bit as well, or the thread could raise the capability
    // again. The sets were read first, so other capabilities are kept.
    data[cap / 32].permitted &= ~(1u << (cap % 32));
  }
  ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

// Runs one fake host and two key pairs for the whole suite, while each test gets its own folder
// with a freshly written installed executable. Tests add answers with the serve helpers, call the
// updater with config() and then look at the executable and at the requests the host saw.
class UpdateHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fakes_ = new fakes::FakeServices(fakes::FakeServices::Options{0, 0, {}, {"updates:0"}});
    keys_dir_ = new support::TempDir;
    ours_ = new KeyPair(KeyPair::make(keys_dir_->path(), "ours"));
    other_ = new KeyPair(KeyPair::make(keys_dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete ours_;
    delete keys_dir_;
    delete fakes_;
  }
  void SetUp() override {
    // The host outlives a single test, so answers set up by an earlier one are cleared before the
    // next begins.
    fakes_->reset();
    install_dir_ = dir_.path() / "opt";
    fs::create_directories(install_dir_);
    exe_ = install_dir_ / "dictora";
    // The mode is 0755, the same that a successful install is expected to leave.
    release_kit::write_file(exe_, kInstalled,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }

  static std::string url(const std::string& path) { return fakes_->url_of("updates") + path; }

  shell::updater::Config config() const {
    shell::updater::Config c;
    // Order matters: the second address is the fallback, asked when the first yields no usable
    // manifest.
    c.endpoints = {url("/updates/latest.json"), url("/releases/latest/download/latest.json")};
    c.pubkey = ours_->pubkey;
    // The baseline of the version cases below: an offer has to be above 0.2.4.
    c.installed_version = "0.2.4";
    c.executable = exe_;
    return c;
  }

  static void serve(const std::string& path, const json& answer) {
    // Callers describe just the response; the listener and path that select it are added to a
    // copy.
    json rule = answer;
    rule["listener"] = "updates";
    rule["path"] = path;
    fakes_->add_rule(rule);
  }
  static void serve_manifest(const std::string& path, const std::string& version) {
    // The signature "s" could not verify, which is enough for check(): it reads the manifest and
    // does not fetch the archive.
    serve(path, {{"body",
                  {{"version", version},
                   {"linux-x86_64", {{"url", url("/dl/a.tar.gz")}, {"signature", "s"}}}}}});
  }
  static void serve_bytes(const std::string& path, const std::string& bytes, json extra = {}) {
    // The default argument is a JSON null, turned into an object here; callers can pass further
    // rule members, such as truncate_to.
    json rule = extra.is_null() ? json::object() : extra;
    // Archives hold arbitrary bytes, which a JSON string cannot carry because it must be valid
    // UTF-8.
    rule["body_b64"] = release_kit::base64(bytes);
    serve(path, rule);
  }
  static void redirect(const std::string& from, const std::string& to) {
    serve(from, {{"status", 302}, {"headers", {{"Location", to}}}});
  }
  static std::vector<std::string> requested_paths() {
    std::vector<std::string> out;
    for (const auto& r : fakes_->requests("updates")) out.push_back(r["path"]);
    return out;
  }

  // A release of `program` signed by `key`, its manifest naming `archive_url`.
  release_kit::Release release(const std::string& version, const std::string& program,
                               const KeyPair& key, const std::string& archive_url) {
    return release_kit::sign_release(key, dir_.path(), version, program, archive_url);
  }
  shell::updater::Update update_of(const release_kit::Release& r) const {
    // The manifest goes through the real parser, so a member changed by a test after signing
    // reaches the updater as it would from the host.
    auto parsed = shell::updater::parse_manifest(r.manifest.dump());
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : shell::updater::Update{};
  }

  // Nothing but the installed executable in its folder: no temporary file left behind.
  void expect_untouched() const {
    EXPECT_EQ(fakes::read_text(exe_), kInstalled);
    // Listing the whole folder catches a partial download or a staged file, which would show up as
    // a second name.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install_dir_)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"dictora"});
  }

  static constexpr const char* kInstalled = "#!/bin/sh\necho installed version\n";
  static inline fakes::FakeServices* fakes_ = nullptr;
  static inline support::TempDir* keys_dir_ = nullptr;
  static inline KeyPair* ours_ = nullptr;
  static inline KeyPair* other_ = nullptr;
  // Google Test builds a new fixture object for each test, so this folder is not shared, unlike
  // the static members.
  support::TempDir dir_;
  fs::path install_dir_, exe_;
};

TEST_F(UpdateHost, Check_NewerVersion_OffersTheUpdate) {
  serve_manifest("/updates/latest.json", "v0.2.10");
  auto found = shell::updater::check(config());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.10");
  EXPECT_EQ((*found)->url, url("/dl/a.tar.gz"));
  EXPECT_EQ((*found)->signature, "s");
  // A usable answer from the first endpoint ends the search, so the second is not asked.
  EXPECT_EQ(requested_paths(), std::vector<std::string>{"/updates/latest.json"});
}

TEST_F(UpdateHost, Check_EqualOrOlderVersion_OffersNothing) {
  for (const char* version : {"0.2.4", "v0.2.4", "0.2.4.0", "0.2.3", "0.1.99", "0.2"}) {
    fakes_->reset();
    serve_manifest("/updates/latest.json", version);
    auto found = shell::updater::check(config());
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
}

TEST_F(UpdateHost, Check_FirstEndpointFailingOrGarbled_UsesTheSecond) {
  const std::string first = "/updates/latest.json";
  const std::string second = "/releases/latest/download/latest.json";
  const std::string backend_http = fakes_->backend_url() + "/updates/latest.json";
  // The two incomplete manifests claim 9.9.9, above the 0.3.0 of the fallback, so accepting one by
  // mistake would show in the version. The oversized body is 2 << 20, or 2097152 bytes.
  const json failures[] = {
      {{"status", 503}, {"body", "busy"}},
      {{"drop", true}},
      {{"body", "<html>not a manifest</html>"}},
      {{"body", {{"version", "9.9.9"}}}},                               // no platform entry
      {{"body", {{"tag_name", "v9.9.9"}}}},                             // no version
      {{"status", 302}, {"headers", {{"Location", backend_http}}}},     // redirect to http
      {{"body_b64", release_kit::base64(std::string(2u << 20, 'x'))}},  // oversized
  };
  for (const auto& failure : failures) {
    fakes_->reset();
    serve(first, failure);
    // The second endpoint is the release download: it redirects, as GitHub's does.
    redirect(second, url("/releases/download/v0.3.0/latest.json"));
    serve_manifest("/releases/download/v0.3.0/latest.json", "0.3.0");
    auto found = shell::updater::check(config());
    ASSERT_TRUE(found) << failure.dump() << ": " << found.error();
    ASSERT_TRUE(found->has_value()) << failure.dump();
    EXPECT_EQ((*found)->version, "0.3.0");
    auto paths = requested_paths();
    // The redirect target is requested as well, so two is a lower bound; what matters is that the
    // second endpoint comes directly after the first.
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[0], first);
    EXPECT_EQ(paths[1], second);
  }
  EXPECT_TRUE(fakes_->requests("backend").empty()) << "followed a redirect to http";
}

TEST_F(UpdateHost, Check_NoUsableManifest_Fails) {
  auto c = config();
  // The other two endpoints have no answer set up, so all three fail and the combined error must
  // still carry the reason of this one.
  c.endpoints.push_back(fakes_->backend_url() + "/updates/latest.json");  // plain http: refused
  auto found = shell::updater::check(c);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("no update manifest could be read"), std::string::npos);
  EXPECT_NE(found.error().find("non-https"), std::string::npos) << found.error();
  EXPECT_TRUE(fakes_->requests("backend").empty());
}

TEST_F(UpdateHost, Install_SignedRelease_ReplacesTheExecutableWhichThenRuns) {
  const fs::path marker = dir_.path() / "marker";
  auto r = release("0.3.0", release_kit::marker_program(marker, "new"), *ours_,
                   url("/releases/download/v0.3.0/dictora.tar.gz"));
  // Up to five redirects to https are followed.
  redirect("/releases/download/v0.3.0/dictora.tar.gz", url("/r1"));
  // The first redirect leads to /r1 and this loop adds r1 to r2 up to r4 to r5, which makes five
  // in all, exactly the limit.
  for (int i = 1; i < 5; ++i) redirect("/r" + std::to_string(i), url("/r" + std::to_string(i + 1)));
  serve_bytes("/r5", r.archive);
  serve("/updates/latest.json", {{"body", r.manifest}});

  auto found = shell::updater::check(config());
  // Two layers are checked: the check itself may fail, or succeed without an offer. The message
  // must tell them apart, as error() may be read only when there is one.
  ASSERT_TRUE(found && found->has_value()) << (found ? "no update" : found.error());
  auto installed = shell::updater::download_and_install(config(), **found);
  ASSERT_TRUE(installed) << installed.error();

  EXPECT_EQ(fakes::read_text(exe_), release_kit::marker_program(marker, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(install_dir_)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"dictora"});
  // Running the installed file proves that it is executable and whole; the marker records both the
  // program's label and the argument it was given.
  ASSERT_EQ(release_kit::run({exe_.string(), "--after-update"}), 0);
  EXPECT_EQ(fakes::read_text(marker), "new --after-update\n");
}

TEST_F(UpdateHost, Install_EveryRefusal_LeavesTheExecutableUntouched) {
  const std::string program = release_kit::marker_program(dir_.path() / "marker", "new");
  const std::string archive_url = url("/dl/dictora.tar.gz");
  auto good = release("0.3.0", program, *ours_, archive_url);
  auto foreign = release("0.3.0", program, *other_, archive_url);
  // Signed by our key but over different bytes, so its signature has the right key id and still
  // cannot fit the good archive.
  auto unrelated = release("0.3.1", program + "# another build\n", *ours_, archive_url);

  // An archive we signed properly but that holds no executable named dictora.
  const fs::path odd = dir_.path() / "odd.tar.gz";
  release_kit::write_file(odd, release_kit::tar_gz(dir_.path(), "readme.txt", "hello"),
                          fs::perms::owner_read | fs::perms::owner_write);
  // The trusted comment names 0.3.0, as the offer does, so the version check has no objection and
  // the missing executable is left as the reason to refuse.
  const std::string odd_sig = ours_->sign(odd, false, release_kit::release_comment("0.3.0"));

  struct Case {
    const char* name;
    // Sets up the host's answers and returns the offer to install. It is a function because the
    // host is reset before each case, which would wipe answers made earlier.
    std::function<shell::updater::Update()> prepare;
    const char* error;
    // 268435456 bytes, far above the archives used here; the oversized case sets its own limit.
    std::size_t max_archive = 256u << 20;
  };
  const Case cases[] = {
      {"bad signature",
       [&] {
         serve_bytes("/dl/dictora.tar.gz", good.archive);
         auto u = update_of(good);
         u.signature = unrelated.signature;
         return u;
       },
       "does not match"},
      {"wrong key id",
       [&] {
         // The archive and its signature belong together, so the signing key is what is wrong.
         serve_bytes("/dl/dictora.tar.gz", foreign.archive);
         return update_of(foreign);
       },
       "another key"},
      {"truncated download",
       [&] {
         // The transfer breaks off halfway, so this must surface as a download error before any
         // signature is considered.
         serve_bytes("/dl/dictora.tar.gz", good.archive,
                     {{"truncate_to", good.archive.size() / 2}});
         return update_of(good);
       },
       "could not be downloaded"},
      {"archive cut short but served whole",
       [&] {
         // Here the HTTP response is complete and merely 20 bytes short of the signed archive,
         // which the signature has to notice.
         serve_bytes("/dl/dictora.tar.gz", good.archive.substr(0, good.archive.size() - 20));
         return update_of(good);
       },
       "does not match"},
      {"http URL",
       [&] {
         auto u = update_of(good);
         u.url = fakes_->backend_url() + "/dl/dictora.tar.gz";
         return u;
       },
       "non-https address"},
      {"redirect to http",
       [&] {
         redirect("/dl/dictora.tar.gz", fakes_->backend_url() + "/dl/dictora.tar.gz");
         return update_of(good);
       },
       "redirect to a non-https address"},
      {"six redirects",
       [&] {
         redirect("/dl/dictora.tar.gz", url("/r1"));
         // One redirect to /r1 and five from this loop make six, one over the limit. The good
         // archive waits at /r6, so following them all would succeed and fail the test.
         for (int i = 1; i < 6; ++i)
           redirect("/r" + std::to_string(i), url("/r" + std::to_string(i + 1)));
         serve_bytes("/r6", good.archive);
         return update_of(good);
       },
       "more than 5 redirects"},
      {"oversized archive",
       [&] {
         // The limit of this case is one byte less than the archive, testing the exact boundary.
         serve_bytes("/dl/dictora.tar.gz", good.archive);
         return update_of(good);
       },
       "larger than", good.archive.size() - 1},
      {"not found",
       [&] {
         serve("/dl/dictora.tar.gz", {{"status", 404}, {"body", "gone"}});
         return update_of(good);
       },
       "HTTP 404 Not Found"},
      {"signed archive without the executable",
       [&] {
         serve_bytes("/dl/dictora.tar.gz", fakes::read_text(odd));
         auto u = update_of(good);
         u.signature = odd_sig;
         return u;
       },
       "holds no \"dictora\""},
  };
  for (const auto& c : cases) {
    fakes_->reset();
    auto cfg = config();
    cfg.max_archive_bytes = c.max_archive;
    // The argument is evaluated before the call starts, so the answers are in place when the
    // download begins.
    auto installed = shell::updater::download_and_install(cfg, c.prepare());
    ASSERT_FALSE(installed) << c.name;
    EXPECT_NE(installed.error().find(c.error), std::string::npos)
        << c.name << ": " << installed.error();
    expect_untouched();
  }
  EXPECT_TRUE(fakes_->requests("backend").empty()) << "something was fetched over http";
}

TEST_F(UpdateHost, Install_SignedVersionNotTheOfferedOneOrNotNewer_IsRefused) {
  const std::string program = release_kit::marker_program(dir_.path() / "marker", "old");
  const std::string archive_url = url("/dl/dictora.tar.gz");
  // A release signed without a version in its trusted comment.
  const fs::path bare = dir_.path() / "bare.tar.gz";
  release_kit::write_file(bare, release_kit::tar_gz(dir_.path(), "dictora", program),
                          fs::perms::owner_read | fs::perms::owner_write);
  // No release comment is passed, so the signature is valid but says nothing about a version.
  const std::string bare_sig = ours_->sign(bare);

  struct Case {
    const char* signed_version;  // what sign-release was given
    const char* offered;         // what the manifest says
    // Each of these texts has to appear in the error, so that the user sees both versions or the
    // reason.
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"0.1.0", "9.9.9", {"0.1.0", "9.9.9"}},  // an old release served as a new one
      {"0.2.3", "0.2.3", {"0.2.3", "0.2.4"}},  // honest about its number, but older
      {"0.2.4", "0.2.4", {"0.2.4", "not newer"}},
  };
  for (const auto& c : cases) {
    fakes_->reset();
    auto r = release(c.signed_version, program, *ours_, archive_url);
    // Changing the manifest after signing leaves the archive and its signature valid; the version
    // in the trusted comment is then the sole evidence of what was really signed.
    r.manifest["version"] = c.offered;
    serve_bytes("/dl/dictora.tar.gz", r.archive);
    auto installed = shell::updater::download_and_install(config(), update_of(r));
    ASSERT_FALSE(installed) << c.signed_version << " as " << c.offered;
    for (const auto& text : c.named) {
      EXPECT_NE(installed.error().find(text), std::string::npos)
          << c.signed_version << " as " << c.offered << ": " << installed.error();
    }
    expect_untouched();
  }

  fakes_->reset();
  serve_bytes("/dl/dictora.tar.gz", fakes::read_text(bare));
  // The offer is built directly from version, address and signature. 0.3.0 is above the installed
  // 0.2.4, so the version offered gives no cause for refusal.
  auto installed = shell::updater::download_and_install(config(), {"0.3.0", archive_url, bare_sig});
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("its signature names no version"), std::string::npos)
      << installed.error();
  expect_untouched();
}

TEST_F(UpdateHost, Install_LegacySignature_IsCheckedOverSmallArchivesOnly) {
  const fs::path marker = dir_.path() / "marker";
  const std::string archive_url = url("/dl/dictora.tar.gz");
  // Random bytes past the limit do not compress below it.
  std::string large(shell::updater::kMaxLegacySignedBytes + (1u << 20), '\0');
  // A fixed seed gives the same bytes in each run.
  std::mt19937_64 random(3);
  // The bound keeps the eight-byte copy inside the string. Its size, 32 MiB plus 1 MiB, is a
  // multiple of eight, so no tail is left as zeros.
  for (std::size_t i = 0; i + 8 <= large.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(large.data() + i, &word, sizeof word);
  }
  std::string small = release_kit::marker_program(marker, "legacy");
  for (const auto* program : {&small, &large}) {
    fakes_->reset();
    // Both rounds build version 0.3.0 in the same folder, so the files of the first are removed
    // before the second.
    fs::remove_all(dir_.path() / "release-0.3.0");
    auto r = release("0.3.0", *program, *ours_, archive_url);
    const fs::path archive = release_kit::archive_path(dir_.path(), "0.3.0");
    auto update = update_of(r);
    // Replaces the signature made with the release by a legacy one over the same archive, with the
    // same trusted comment, so the signature form is all that differs.
    update.signature = ours_->sign(archive, true, release_kit::release_comment("0.3.0"));
    // Served from disk, which keeps more than 32 MiB of archive out of the JSON rule.
    serve("/dl/dictora.tar.gz", {{"body_file", archive.string()}});
    auto installed = shell::updater::download_and_install(config(), update);
    if (program == &small) {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(fakes::read_text(exe_), small);
      // Puts the old program back, since the next round compares the executable with it.
      release_kit::write_file(exe_, kInstalled, fs::perms::owner_all);
    } else {
      ASSERT_FALSE(installed);
      // 33554432 is 32 MiB; the random program alone is 34603008 bytes, and gzip cannot shrink it
      // below the limit.
      EXPECT_NE(installed.error().find("legacy one, which is checked only over at most 33554432"),
                std::string::npos)
          << installed.error();
      expect_untouched();
    }
  }
}

TEST_F(UpdateHost, Install_UnwritableFolder_FailsWithAClearError) {
  auto r = release("0.3.0", "#!/bin/sh\n", *ours_, url("/dl/dictora.tar.gz"));
  serve_bytes("/dl/dictora.tar.gz", r.archive);
  // Mode 0555: the folder can be read and entered, but no file can be created or renamed in it.
  fs::permissions(install_dir_, fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  // A default expected<void> counts as success, so the assertion below holds only if the thread
  // stored an error.
  tl::expected<void, std::string> installed;
  // A system-wide install: this user cannot write the folder (nor, as root, override that).
  std::thread user([&] {
    // Capabilities belong to a thread, so they are dropped in one that ends here, and the thread
    // running the remaining tests keeps its own.
    drop_file_override_capabilities();
    installed = shell::updater::download_and_install(config(), update_of(r));
  });
  // The result is written by the other thread and may be read only after the join.
  user.join();
  // Write access returns before the assertions, because a failing ASSERT leaves the test at once
  // and the temporary folder still has to be emptied.
  fs::permissions(install_dir_, fs::perms::owner_all);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("cannot be replaced: its folder is not writable by this user"),
            std::string::npos)
      << installed.error();
  EXPECT_NE(installed.error().find(exe_.string()), std::string::npos);
  expect_untouched();
}

TEST_F(UpdateHost, Updater_InstallsByTheHandleItOffered) {
  const fs::path marker = dir_.path() / "marker";
  auto r = release("0.3.0", release_kit::marker_program(marker, "new"), *ours_,
                   url("/dl/dictora.tar.gz"));
  serve_bytes("/dl/dictora.tar.gz", r.archive);
  serve("/updates/latest.json", {{"body", r.manifest}});
  shell::updater::Updater service(config());

  auto offer = service.check();
  ASSERT_TRUE(offer && offer->has_value());
  EXPECT_EQ((*offer)->update.version, "0.3.0");
  // An install is asked for by handle, not by address, so a number that was not offered must be
  // refused with the executable left alone.
  auto unknown = service.download_and_install((*offer)->handle + 1);
  ASSERT_FALSE(unknown);
  expect_untouched();
  // The refused attempt must not use up the real offer, whose handle still works.
  ASSERT_TRUE(service.download_and_install((*offer)->handle));
  EXPECT_EQ(fakes::read_text(exe_), release_kit::marker_program(marker, "new"));
}

}  // namespace
