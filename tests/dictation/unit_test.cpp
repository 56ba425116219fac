// Pure parts of dictation: the silence filter, the prompt, the channel, the upload reader and
// the start-up migration. No desktop, no network.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "dictation/commands.h"
#include "dictation/orchestrator.h"
#include "fakes/fake_services.h"
#include "history/history.h"
#include "settings/store.h"

namespace {

namespace fs = std::filesystem;
using dictation::orchestrator::is_silence_hallucination;

// Text is compared as a whole after case, punctuation, emoji and extra spaces are evened out:
// "THANKS  for   watching!!" becomes "thanks for watching" and matches. Digits and further words
// survive, so "thanks for watching 2" and "thank you so much" are kept as real speech.
TEST(SilenceFilter, MatchesStockOutputs_WhenNormalised) {
  const struct {
    const char* text;
    bool silence;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"Thank you.", true},
      {"THANKS  for   watching!!", true},
      {"  Okay  ", true},
      {"\xE2\x80\x9CYou\xE2\x80\x9D", true},  // curly quotes are punctuation
      {"Music \xF0\x9F\x8E\xB5", true},       // an emoji is removed
      {"...", true},                          // only punctuation normalises to ""
      {"Like, and subscribe!", true},
      {"thank you so much", false},
      {"thanks for watching 2", false},
      {"Hello", false},
      {"ok ok", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_silence_hallucination(c.text), c.silence) << c.text;
  }
}

TEST(Prompt, IsTheStyleSentence_WhenVocabularyIsEmpty) {
  // The exact sizes guard the wording: any edit that changes a sentence's length has to be made
  // here too.
  EXPECT_EQ(dictation::orchestrator::style_sentence(true).size(), 78u);
  EXPECT_EQ(dictation::orchestrator::style_sentence(false).size(), 111u);
  EXPECT_EQ(dictation::orchestrator::build_prompt("", true),
            dictation::orchestrator::style_sentence(true));
  // A vocabulary of nothing but whitespace counts as empty, so no blank lines are put before the
  // sentence.
  EXPECT_EQ(dictation::orchestrator::build_prompt(" \n\t", false),
            dictation::orchestrator::style_sentence(false));
}

TEST(Prompt, StartsWithTrimmedWords_WhenVocabularyIsSet) {
  const std::string p = dictation::orchestrator::build_prompt("  Quorbin, Dictora \n", true);
  // Only the ends are trimmed; the comma and space between the words stay, and one blank line
  // separates them from the style sentence.
  EXPECT_EQ(p, "Quorbin, Dictora\n\n" + std::string(dictation::orchestrator::style_sentence(true)));
}

TEST(Channel, DeliversInOrder_AndDropsSends_WhenReceiverIsGone) {
  auto [tx, rx] = dictation::orchestrator::channel();
  // Copies feed the same channel, so the order has to hold across senders and not just within one.
  auto copy = tx;
  EXPECT_TRUE(tx.send(dictation::state_machine::Event::CtrlWinPress));
  EXPECT_TRUE(copy.send(dictation::state_machine::Event::GraceTimerExpired, 7));
  auto a = rx.recv();
  auto b = rx.recv();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->event, dictation::state_machine::Event::CtrlWinPress);
  EXPECT_EQ(b->event, dictation::state_machine::Event::GraceTimerExpired);
  EXPECT_EQ(b->stamp, 7u);
  // The channel is empty but still open, so the timed receive gives up after 10 ms with no value.
  EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(10)));
  { dictation::orchestrator::Receiver gone = std::move(rx); }
  // The receiver was moved into the block above and destroyed there. A send must then report
  // false, not queue the event or wait.
  EXPECT_FALSE(tx.send(dictation::state_machine::Event::CancelClicked));
}

TEST(Channel, Closes_WhenEverySenderIsGone) {
  auto [tx, rx] = dictation::orchestrator::channel();
  // The sender is moved, not copied, into the thread: one left alive out here would keep the
  // channel open and the last recv below would wait for ever.
  std::thread t([s = std::move(tx)]() mutable {
    (void)s.send(dictation::state_machine::Event::CancelClicked);
    dictation::orchestrator::Sender drop = std::move(s);
  });
  t.join();
  // An event queued before the last sender went away is still delivered; only the receive after it
  // reports the closed channel.
  EXPECT_TRUE(rx.recv());
  EXPECT_FALSE(rx.recv());
}

TEST(TickPayload, HasElapsedThenLevel) {
  const auto j = dictation::orchestrator::tick_payload(1234, 0.25f);
  EXPECT_EQ(j.dump(), R"({"elapsed_ms":1234,"level":0.25})");
  // Widening 0.1f to double would print 0.10000000149011612, so the level has to be converted by
  // its short decimal form. The 0.25 above is exact in binary and could not show this.
  EXPECT_EQ(dictation::orchestrator::tick_payload(1, 0.1f)["level"].dump(), "0.1");
}

// ---- the upload reader ----

class UploadFile : public ::testing::Test {
 protected:
  // Makes a file of any size, 0 included. The temporary stream closes at the end of its statement,
  // so its one byte is written before resize_file cuts or extends the file.
  fs::path file(const std::string& name, std::uint64_t size) {
    const fs::path p = dir_.path() / name;
    std::ofstream(p, std::ios::binary).put('\0');
    fs::resize_file(p, size);  // sparse: no disk space needed
    return p;
  }
  fakes::TempDir dir_;
};

TEST_F(UploadFile, RefusesEmptyMissingAndDirectory) {
  EXPECT_EQ(dictation::read_upload_file(file("empty.wav", 0)).error(), "that file is empty");
  EXPECT_EQ(dictation::read_upload_file(dir_.path() / "missing.wav").error(),
            "couldn't read file: No such file or directory (os error 2)");
  // A directory gets the system's own error text and number, unlike the pipe and device further
  // down, which get "not a regular file".
  EXPECT_EQ(dictation::read_upload_file(dir_.path()).error(),
            "couldn't read file: Is a directory (os error 21)");
}

TEST_F(UploadFile, AcceptsExactlyTheLimit_AndRefusesOneByteMore) {
  auto at_limit = dictation::read_upload_file(file("limit.wav", dictation::kMaxUploadBytes));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->size(), dictation::kMaxUploadBytes);
  // The limit itself is accepted. One byte more still rounds to 25.0 in the message, so the text
  // alone looks as if the file just fitted.
  EXPECT_EQ(dictation::read_upload_file(file("over.wav", dictation::kMaxUploadBytes + 1)).error(),
            "file is 25.0 MB \u2014 Groq's limit is 25 MB. Trim or compress it first.");
  // MB here means 1,048,576 bytes: 30,000,000 / 1,048,576 is 28.61, shown as 28.6.
  EXPECT_EQ(dictation::oversize_message(30000000),
            "file is 28.6 MB \u2014 Groq's limit is 25 MB. Trim or compress it first.");
}

TEST_F(UploadFile, RefusesHugeFileWithoutReadingIt) {
  // 64 GiB, sparse: a reader that loaded it first would run out of memory.
  auto r = dictation::read_upload_file(file("huge.wav", 64ull << 30));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), dictation::oversize_message(64ull << 30));
}

// A pipe without a writer would block a plain open for reading, and /dev/zero never ends, so the
// kind of file must be settled before any read. Neither has a size to report, yet the expected
// message is not "that file is empty": the kind is judged before the size.
TEST_F(UploadFile, RefusesFifoAndDevices_WithoutBlocking) {
  const fs::path fifo = dir_.path() / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(dictation::read_upload_file(fifo).error(), "couldn't read file: not a regular file");
  EXPECT_EQ(dictation::read_upload_file("/dev/zero").error(),
            "couldn't read file: not a regular file");
}

// Paths that end in no usable name, such as the root or "..", fall back to "audio". An invalid
// byte becomes U+FFFD, three bytes in UTF-8, and the rest of the name is kept.
TEST(UploadFileName, IsLastComponent_WithInvalidBytesReplaced) {
  EXPECT_EQ(dictation::upload_file_name("/tmp/a/talk.mp3"), "talk.mp3");
  EXPECT_EQ(dictation::upload_file_name("/"), "audio");
  EXPECT_EQ(dictation::upload_file_name("/tmp/x/.."), "audio");
  // The literal is split because c is a hex digit: "\xFFc" would be read as one escape.
  EXPECT_EQ(dictation::upload_file_name(std::string("/tmp/b\xFF"
                                                    "c.wav")),
            "b\xEF\xBF\xBD"
            "c.wav");
}

// ---- the start-up migration ----

TEST(Migration, MovesOldChordsOnce_AndSavesTheRecord) {
  fakes::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  // Old chords with an empty history are the case that migrates; the next test adds one success
  // and expects no change.
  settings::Settings old;
  old.hotkey_push_to_talk = "Alt+KeyS";
  old.hotkey_toggle = "Alt+KeyD";
  ASSERT_TRUE(settings::save_to(path, old));
  auto history = history::History::with_persistence(500, dir.path() / "history.json");
  settings::Store store(path);
  const auto s = dictation::orchestrator::migrate_settings(store, *history);
  EXPECT_EQ(s.hotkey_push_to_talk, "Ctrl+Win");
  EXPECT_EQ(s.hotkey_toggle, "Ctrl+Win+Space");
  // Reads the file again instead of asking the store, so the new chords and the flag are known to
  // be on disk.
  const auto saved = settings::load_from(path);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->hotkeys_migrated);
  EXPECT_EQ(saved->hotkey_push_to_talk, "Ctrl+Win");
}

TEST(Migration, IsSkipped_WhenHistoryHoldsASuccess) {
  fakes::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  settings::Settings old;
  old.hotkey_push_to_talk = "Alt+KeyS";
  ASSERT_TRUE(settings::save_to(path, old));
  auto history = history::History::with_persistence(500, dir.path() / "history.json");
  settings::Store store(path);
  // One successful entry is enough to keep the old chord. It must be pushed before
  // migrate_settings looks at the history.
  history->push(history::Entry::new_success(0, 1000, "hello"));
  EXPECT_EQ(dictation::orchestrator::migrate_settings(store, *history).hotkey_push_to_talk,
            "Alt+KeyS");
  // The flag stays false on disk, so a skipped migration is not recorded as a finished one.
  EXPECT_FALSE(settings::load_from(path)->hotkeys_migrated);
}

TEST(Migration, SetsAnUnreadableFileAside_BeforeWriting) {
  fakes::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  std::ofstream(path) << "{ not json";
  auto history = history::History::with_persistence(500, dir.path() / "history.json");
  settings::Store store(path);
  (void)dictation::orchestrator::migrate_settings(store, *history);
  bool kept = false;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    // The end of the backup's name is not fixed, so the folder is searched by prefix.
    if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) {
      // Comparing the content shows the broken file was moved aside before new settings were
      // written; the other order would have lost the original text.
      kept = fakes::read_text(e.path()) == "{ not json";
    }
  }
  EXPECT_TRUE(kept);
  // Meanwhile settings.json itself must load again.
  EXPECT_TRUE(settings::load_from(path));
}

}  // namespace
