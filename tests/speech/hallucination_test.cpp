// The trailing credit-line cut and the content type by file name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/transcribe.h"

namespace {

// Tables of input and expected output drive strip_hallucinations and mime_for_filename through
// plain string comparisons. Each test calls the function directly and shares no state with the
// others, so they can run in any order. A table row is one independent call, and a mismatch prints
// its input.
struct Case {
  std::string in;
  std::string out;
};

TEST(StripHallucinations, CutsOneTrailingCreditLine) {
  // Only the last phrase goes, along with some separators before it: ", " is dropped, but the tab
  // in "Ok.\t" and the "\r" before a newline stay. ", everyone!!" is 12 bytes after the phrase, so
  // that text is kept, while " them." is 6 and is cut.
  const std::vector<Case> cases = {
      {"Thank you for watching.", ""},
      {"Let's meet at noon. Thanks for watching!", "Let's meet at noon"},
      {"Closed captions by Jane Doe", ""},
      {"Great work today.\n\nDon't forget to subscribe", "Great work today"},
      {"Please like and subscribe, everyone!!", "Please like and subscribe, everyone!!"},
      {"I said thanks for watching them.", "I said"},
      {"Thanks for watching, thanks for watching.", "Thanks for watching"},
      {"Ok.\tThanks for watching", "Ok.\t"},
      {"Line one\r\nThanks for watching", "Line one\r"},
      {"THANKS FOR WATCHING!!!", ""},
      {"tHaNkS fOr WaTcHiNg", ""},
      {"We are done. Subtitles by the Amara.org community", "We are done"},
      {"Subtitles by the Amara.org community", ""},
      {"Subtitles by Amara.org", ""},
      {"Transcribed by the Amara.org community", ""},
      {"And that's it. Amara.org community", "And that's it"},
      {"Subtitle by Someone", ""},
      {"Captions by", ""},
      {"Notes. Transcription by ESO", "Notes"},
      {"Notes. Transcription by ESO, translation by",
       "Notes. Transcription by ESO, translation by"},
      {"  Bye now, please like and subscribe  ", "Bye now"},
      {"Thanks for watching the whole game with me", "Thanks for watching the whole game with me"},
      {"Ça va. Thanks for watching", "Ça va"},
      {"İstanbul İzmir. Thanks for watching", "İstanbul İzmir"},
      {"ÅÅÅÅ. thanks for watching", "ÅÅÅÅ"},
      {"  Hello there  ", "Hello there"},
      {"", ""},
      {" \n\t ", ""},
      {"Thank you.", "Thank you."},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(speech::transcribe::strip_hallucinations(c.in), c.out) << "input «" << c.in << "»";
  }
}

TEST(StripHallucinations, AtMostTenBytesMayFollowThePhrase) {
  // "thanks for watching" then exactly 10 bytes: cut; 11 bytes: kept.
  EXPECT_EQ(speech::transcribe::strip_hallucinations("Yes. Thanks for watching 123456789"), "Yes");
  // The space counts too: one space and ten digits make 11 bytes.
  EXPECT_EQ(speech::transcribe::strip_hallucinations("Yes. Thanks for watching 1234567890"),
            "Yes. Thanks for watching 1234567890");
  // Lower-casing "İ" takes 3 bytes instead of 2: the bound counts the lower-cased bytes.
  EXPECT_EQ(speech::transcribe::strip_hallucinations("Yes. Thanks for watching İİİİ1"),
            "Yes. Thanks for watching İİİİ1");
  // One space and three letters of 3 bytes make exactly 10. The four letters and a digit above
  // make 14 lower-cased, though only 10 as written.
  EXPECT_EQ(speech::transcribe::strip_hallucinations("Yes. Thanks for watching İİİ"), "Yes");
}

TEST(StripHallucinations, ResultIsValidUtf8_WhenLowerCasingChangesLengths) {
  // Lower-casing shrinks "ẞ" from 3 bytes to 2 and grows each "İ" from 2 to 3. The phrase starts
  // at byte 11 here but at byte 12 in the lower-cased text, so an offset from one must not be used
  // in the other.
  const std::string out = speech::transcribe::strip_hallucinations("ẞİİ Σ thanks for watching");
  EXPECT_EQ(out, "ẞİİ Σ");
}

TEST(MimeForFilename, ByLastExtension_CaseInsensitive) {
  // A name without a dot is itself looked up as an extension, hence "wav" matches and "voice"
  // falls back to the general type.
  const std::vector<Case> cases = {
      {"Meeting.M4A", "audio/mp4"},
      {"memo.tar.mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"voice", "application/octet-stream"},
      {"file.", "application/octet-stream"},
      {"a.mpga", "audio/mpeg"},
      {"a.mpeg", "audio/mpeg"},
      {"a.mp4", "audio/mp4"},
      {"a.WAV", "audio/wav"},
      {"a.ogg", "audio/ogg"},
      {"a.oga", "audio/ogg"},
      {"a.webm", "audio/webm"},
      {"a.opus", "audio/opus"},
      {"a.flac", "audio/flac"},
      {"a.aac", "application/octet-stream"},
      {"mp3.txt", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speech::transcribe::mime_for_filename(c.in), c.out) << "name «" << c.in << "»";
  }
}

}  // namespace
