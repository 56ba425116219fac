/*
 * Runs one recording from first sample to saved meeting, on the thread that `start_recorder`
 * creates. `Recorder::run` repeats one step until the stop flag is set: wait for a chunk, drain
 * both channels, append the system audio to a raw file and transcribe what is loud enough into
 * `segments_`. After the stop it transcribes the remainder, then lets captions replace the live
 * segments or diarization replace the others' part, and `finish` adds notes and saves. Failures
 * after the microphone has opened cost a chunk or a feature and leave the recording running.
 * Meeting ids are shared by the whole process and guarded by a mutex.
 */
#include "meetings/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "account/auth.h"
#include "core/fileio.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "core/text.h"
#include "meetings/diarize.h"
#include "meetings/notes.h"
#include "meetings/unsaved.h"
#include "speech/capture.h"
#include "speech/transcribe.h"
#include "speech/wav.h"

namespace meetings {

namespace {

using speech::capture::Capture;
using Clock = std::chrono::steady_clock;

// `run` creates the file with this suffix and `claim_id` looks for it, so both must use the same
// one.
constexpr std::string_view kRawSuffix = ".others.pcm";

// The raw system-audio file of a recording: headerless 16 kHz mono 16-bit little-endian samples.
class RawFile {
 public:
  static tl::expected<RawFile, std::string> create(std::filesystem::path path) {
    // Whatever stands at the name (a file of an earlier attempt, a planted link) goes first; the
    // file is then always a new one of ours.
    auto fd = fileio::create_afresh(path, 0600);
    if (!fd) return tl::unexpected(fileio::user_text(fd.error()));
    // `release` hands the descriptor over; from here the `RawFile` alone closes it.
    return RawFile(std::move(path), fd->release());
  }
  // The source is left with -1, so its destructor does not close the descriptor now owned here.
  RawFile(RawFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  RawFile& operator=(RawFile&&) = delete;
  ~RawFile() { close(); }

  const std::filesystem::path& path() const { return path_; }

  // Writes the samples little-endian, all of them or an error.
  tl::expected<void, std::string> append(std::span<const std::int16_t> samples) {
    std::vector<unsigned char> bytes;
    bytes.reserve(samples.size() * 2);
    for (std::int16_t s : samples) {
      // Shifting the unsigned form gives the same bytes on any machine: -2 is 0xFFFE and is
      // written as FE, then FF.
      const auto u = static_cast<std::uint16_t>(s);
      bytes.push_back(static_cast<unsigned char>(u & 0xff));
      bytes.push_back(static_cast<unsigned char>(u >> 8));
    }
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto w = fileio::write_all(fd_, view); !w) {
      return tl::unexpected(fileio::user_text(w.error()));
    }
    return {};
  }

  // May be called repeatedly. It leaves the file on disk; removing it is the caller's part.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  RawFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Measured on the steady clock, so setting the system time during a meeting does not shift the
// offsets.
std::uint64_t since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::uint64_t unix_ms_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives 0 here; the cast alone would turn the negative count into a huge
  // one.
  return static_cast<std::uint64_t>(std::max<long long>(ms, 0));
}

std::string transcript_json(const std::vector<Segment>& segments) {
  return jsonio::dump_compact(to_json(segments));
}

// One running recording: what the chunk steps share.
class Recorder {
 public:
  Recorder(RecorderLinks& links, std::string language)
      : links_(links), language_(std::move(language)) {}

  tl::expected<void, std::string> run(Recording& recording);

 private:
  void status(const std::string& line) { links_.emit("meeting-status", line); }
  void transcript() { links_.emit("meeting-transcript", transcript_json(segments_)); }
  void append_pcm(std::span<const std::int16_t> samples);
  void transcribe_channels(std::uint64_t offset, const std::vector<std::int16_t>& mic,
                           const std::vector<std::int16_t>& system);
  bool transcribe_one(std::uint64_t offset, std::string_view label,
                      const std::vector<std::int16_t>& samples);
  static void wait_chunk(const Recording& recording);
  bool use_captions(Recording& recording, std::uint64_t started_at_ms);
  void diarize_if_worth_it(bool captions_used);
  void finish(Meeting meeting);

  // A reference: the links must outlive the recorder, as they do in `record`.
  RecorderLinks& links_;
  std::string language_;
  // Empty until `run` fills it before the first chunk; `transcribe_one` uses it unchecked.
  std::optional<speech::transcribe::Client> client_;
  // Present only while the system audio is being written; empty means there is nothing to diarize.
  std::optional<RawFile> raw_;
  // Live segments at first, then perhaps replaced or merged after the stop; `finish` moves them
  // out.
  std::vector<Segment> segments_;
};

// A position in the headerless file stands for a time, so a lost piece would shift all that
// follows. A failed write therefore gives up the whole file, while live transcription goes on.
void Recorder::append_pcm(std::span<const std::int16_t> samples) {
  if (samples.empty() || !raw_) return;
  if (auto written = raw_->append(samples); !written) {
    logging::warn(kLogTarget, "system-audio recording write failed; diarization off",
                  {logging::text("e", written.error())});
    raw_->close();
    // Removed before the reset, which destroys the path.
    remove_quietly(raw_->path());
    raw_.reset();
  }
}

// Returns true only when a segment was added. Silence, an empty answer and each failure all give
// false and lose just this chunk of this channel from the live transcript.
bool Recorder::transcribe_one(std::uint64_t offset, std::string_view label,
                              const std::vector<std::int16_t>& samples) {
  if (samples.empty() || level(samples) < kLevelGate) return false;
  auto wav = speech::wav::encode_pcm_i16(samples);
  if (!wav) {
    logging::error(kLogTarget, "meeting WAV encode failed", {logging::text("e", wav.error())});
    return false;
  }
  // 16 samples make a millisecond: 80,000 samples give 5,000 ms.
  const std::uint64_t length_ms = samples.size() * 1000 / 16000;
  // Asked for again with each request, since a meeting can last longer than one token.
  auto token = links_.session->access_token();
  if (!token) {
    status("Sign-in needed: " + token.error().display());
    return false;
  }
  auto text = client_->transcribe_with_language(std::span<const std::uint8_t>(*wav), language_, "",
                                                length_ms, *token);
  if (!text) {
    status("Transcription error: " + text.error().display());
    return false;
  }
  std::string trimmed = text::trim(*text);
  if (trimmed.empty()) return false;
  // The segment carries the start of its chunk, not the moment within it at which the words were
  // spoken.
  segments_.push_back(Segment{offset, std::string(label), std::move(trimmed)});
  return true;
}

void Recorder::transcribe_channels(std::uint64_t offset, const std::vector<std::int16_t>& mic,
                                   const std::vector<std::int16_t>& system) {
  // Both results are taken before the test; calling the two inside the `||` would skip the system
  // audio whenever the microphone had speech. At equal offsets "you" comes first.
  const bool you = transcribe_one(offset, kYou, mic);
  const bool others = transcribe_one(offset, kOthers, system);
  if (you || others) transcript();
}

// Ends when the chunk's time has passed or the stop flag is set, tested every 200 ms.
void Recorder::wait_chunk(const Recording& recording) {
  const auto began = Clock::now();
  const auto chunk = chunk_length();
  while (!recording.stop.load() && Clock::now() - began < chunk) {
    std::this_thread::sleep_for(kWaitStep);
  }
}

bool Recorder::use_captions(Recording& recording, std::uint64_t started_at_ms) {
  std::vector<Segment> captions;
  {
    // The lock covers the conversion alone, because `add_captions` may be adding from another
    // thread; nothing is emitted under it.
    std::lock_guard lock(recording.captions_mutex);
    captions = recording.captions.to_segments(started_at_ms);
  }
  // Too few captions leave the live transcript in place, and diarization may still run.
  if (captions.size() < kMinCaptions) return false;
  logging::info(kLogTarget, "using Meet captions as transcript",
                {logging::display("blocks", static_cast<long long>(captions.size()))});
  // Replaces the segments of both channels, the microphone's included.
  segments_ = std::move(captions);
  transcript();
  return true;
}

// Called even when captions were used, because it also deletes the raw audio.
void Recorder::diarize_if_worth_it(bool captions_used) {
  if (!raw_) return;
  raw_->close();
  // Copied before the reset, as the file is still read and removed under this name.
  const std::filesystem::path path = raw_->path();
  raw_.reset();
  if (!captions_used && worth_diarizing(path, segments_)) {
    status("speakers");
    auto diarized = [&]() -> tl::expected<std::vector<Segment>, std::string> {
      auto token = links_.session->access_token();
      // A missing token takes the same way out as a failed diarization: the live transcript stays.
      if (!token) return tl::unexpected(token.error().debug());
      return diarize::diarize_raw_file(path, *token, language_);
    }();
    if (!diarized) {
      logging::warn(kLogTarget, "diarization failed; keeping live transcript",
                    {logging::text("e", diarized.error())});
    } else if (diarized->empty()) {
      logging::warn(kLogTarget, "diarization returned no segments; keeping live transcript");
    } else {
      merge_diarized(segments_, std::move(*diarized));
      transcript();
    }
  }
  // Reached whether diarization succeeded, failed or was skipped, so the audio does not outlive
  // this step.
  remove_quietly(path);
}

void Recorder::finish(Meeting meeting) {
  // With nothing said, no notes are requested and nothing is saved, but the pages still hear that
  // the meeting is done.
  if (segments_.empty()) {
    links_.emit("meeting-done", "");
    return;
  }
  status("notes");
  meeting.segments = std::move(segments_);
  auto written = notes::generate_with_session_token(
      *links_.session, transcript_text(meeting.segments, meeting.speaker_names));
  if (written) {
    meeting.notes = std::move(*written);
  } else {
    logging::warn(kLogTarget, "meeting notes generation failed",
                  {logging::text("e", written.error())});
    // Failed notes do not hold up the save; the meeting keeps the transcript and the reason.
    meeting.notes_error = written.error();
  }
  // Meetings an earlier save left behind are tried first, and each one now stored is announced
  // under its own id.
  for (const std::string& id : save_unsaved()) links_.emit("meeting-done", id);
  // The account signed in now: a change of account during the meeting saves it there.
  const std::filesystem::path folder = links_.user_dir() / "meetings";
  if (auto saved = save(folder, meeting); !saved) {
    logging::error(kLogTarget, "failed to save meeting", {logging::text("e", saved.error())});
    // Before `keep_unsaved`, which takes the error text away. This meeting gets no "meeting-done"
    // here.
    status(unsaved_notice(saved.error()));
    keep_unsaved(folder, std::move(meeting), std::move(saved).error());
    return;
  }
  links_.emit("meeting-done", meeting.id);
}

// Only a microphone that cannot be opened makes this fail, and that happens before an id is
// claimed or a file created.
tl::expected<void, std::string> Recorder::run(Recording& recording) {
  auto mic = Capture::start(std::nullopt);
  if (!mic) return tl::unexpected("microphone: " + mic.error());
  auto system = Capture::start_loopback();
  if (system) {
    status("recording");
  } else {
    logging::warn(kLogTarget, "loopback capture unavailable; meeting is mic-only",
                  {logging::text("e", system.error())});
    status("recording (mic only \u2014 system audio unavailable)");
  }

  const std::filesystem::path folder = links_.user_dir() / "meetings";
  Meeting meeting;
  // Wall-clock time, which the captions are later placed against; `start` below serves the offsets
  // and the duration.
  meeting.started_at_ms = unix_ms_now();
  meeting.id = claim_id(folder, base_id(std::chrono::system_clock::now()));
  // Gives the id back when `run` is left. It holds its own copy because `meeting` is moved into
  // `finish`, and it lasts beyond the save, so no other recording takes the id before the
  // meeting's file exists.
  struct IdRelease {
    std::string id;
    ~IdRelease() { release_id(id); }
  } id_release{meeting.id};
  const auto start = Clock::now();

  // Only system audio is kept on disk, so a recording from the microphone alone is never diarized.
  if (system) {
    // Owner-only like every folder of the account: it holds the meeting's audio. A failure shows
    // when the file is created.
    (void)fileio::create_private_dirs(folder);
    auto raw = RawFile::create(folder / (meeting.id + std::string(kRawSuffix)));
    if (raw) {
      raw_.emplace(std::move(*raw));
    } else {
      logging::warn(kLogTarget, "cannot record system audio to disk; no diarization",
                    {logging::text("e", raw.error())});
    }
  }
  client_.emplace(account::auth::backend_url());

  while (!recording.stop.load()) {
    // A chunk cut short by the stop still goes out under its own offset; the final chunk then
    // holds only what came after.
    const std::uint64_t offset = since(start);
    wait_chunk(recording);
    std::vector<std::int16_t> mic_samples = mic->drain_16k();
    std::vector<std::int16_t> system_samples;
    if (system) system_samples = system->drain_16k();
    // Written before the transcription, so diarization can still recover speech whose live request
    // fails.
    append_pcm(system_samples);
    transcribe_channels(offset, mic_samples, system_samples);
  }

  const std::uint64_t final_offset = since(start);
  // Stopping a capture also yields the samples gathered since the last drain; without this step
  // the end of the meeting would be missing.
  std::vector<std::int16_t> mic_rest = std::move(*mic).stop();
  std::vector<std::int16_t> system_rest;
  if (system) system_rest = std::move(*system).stop();
  append_pcm(system_rest);
  transcribe_channels(final_offset, mic_rest, system_rest);

  // Taken before captions, diarization and notes, so their time does not count as meeting time,
  // though the last transcription does.
  meeting.duration_ms = since(start);
  meeting.language = language_;
  const bool captions_used = use_captions(recording, meeting.started_at_ms);
  diarize_if_worth_it(captions_used);
  finish(std::move(meeting));
  return {};
}

// Every way out of `run` passes through the release and the final status. The slot is freed first,
// so that a page which starts a new recording on "stopped" does not find this one in it.
void record(RecorderLinks links, const RecordingPtr& recording, const std::string& language) {
  Recorder recorder(links, language);
  if (auto done = recorder.run(*recording); !done) {
    logging::error(kLogTarget, "meeting recorder failed", {logging::text("e", done.error())});
    links.emit("meeting-status", "Error: " + done.error());
  }
  links.release(recording);
  links.emit("meeting-status", "stopped");
}

// Ids claimed by recordings whose files may not exist yet; the disk alone could not show that they
// are taken.
struct IdsInUse {
  std::mutex mutex;
  std::set<std::string> ids;
};

IdsInUse& ids_in_use() {
  static IdsInUse ids;
  return ids;
}

bool taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) || ec;  // unknown counts as taken
}

}  // namespace

// At 16,000 samples of two bytes, a second of audio is 32,000 bytes. Size alone is not enough, as
// silence fills the file too: at least one live segment must come from the others. A file that
// cannot be measured counts as not worth it.
bool worth_diarizing(const std::filesystem::path& raw, const std::vector<Segment>& segments) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(raw, ec);
  if (ec || size < kMinDiarizeBytes) return false;
  return std::any_of(segments.begin(), segments.end(),
                     [](const Segment& s) { return s.speaker == kOthers; });
}

// Local time to the second, so the id of a start at 9:05:07 ends in "-090507". Two starts can
// share it, in the same second or when clocks go back; `claim_id` tells them apart.
std::string base_id(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  char out[32];
  const std::size_t n = std::strftime(out, sizeof out, "%Y%m%d-%H%M%S", &local);
  return std::string(out, n);
}

// Tries "base", then "base-2", "base-3" and so on. The search and the insertion share one lock, so
// two recordings cannot claim the same id. The caller owes a `release_id`.
std::string claim_id(const std::filesystem::path& folder, const std::string& base) {
  IdsInUse& in_use = ids_in_use();
  std::lock_guard lock(in_use.mutex);
  for (int n = 1;; ++n) {
    std::string id = n == 1 ? base : base + "-" + std::to_string(n);
    if (in_use.ids.contains(id) || taken(folder / (id + ".json")) ||
        taken(folder / (id + std::string(kRawSuffix)))) {
      continue;
    }
    in_use.ids.insert(id);
    return id;
  }
}

void release_id(const std::string& id) {
  IdsInUse& in_use = ids_in_use();
  std::lock_guard lock(in_use.mutex);
  in_use.ids.erase(id);
}

// The root mean square on a scale of 0 to 1: samples all at 16384 or -16384 give 0.5, and -32768
// throughout gives 1. Empty input returns early, as it would otherwise divide zero by zero.
double level(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (std::int16_t s : samples) {
    const double v = static_cast<double>(s) / 32768.0;
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

void merge_diarized(std::vector<Segment>& segments, std::vector<Segment> diarized) {
  // Diarization covers only the system audio, so the microphone's segments stay. With "you" at 0
  // and 10,000 ms, "others" at 0 and a diarized speaker at 3,000, the result is you, speaker, you.
  std::erase_if(segments, [](const Segment& s) { return s.speaker != kYou; });
  segments.insert(segments.end(), std::make_move_iterator(diarized.begin()),
                  std::make_move_iterator(diarized.end()));
  // Stable, so at equal times "you", inserted earlier, stays ahead of the diarized speaker.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const Segment& a, const Segment& b) { return a.t_ms < b.t_ms; });
}

tl::expected<void, std::string> start_recorder(RecorderLinks links, RecordingPtr recording,
                                               std::string language, Recorders& owner) {
  try {
    // `recording` is copied because `owner.add` still needs it; the lambda is mutable so that it
    // can move the links out.
    std::jthread thread([links = std::move(links), recording,
                         language = std::move(language)](std::stop_token stop) mutable {
      {
        // Turns a stop request on the thread, which destroying a `jthread` also makes, into the
        // flag the chunk loop tests. A request made before this line still counts, as the callback
        // then runs at once.
        const std::stop_callback stop_recording(stop, [&] { recording->stop.store(true); });
        record(std::move(links), recording, language);
      }
      // Set last, after the slot is released and the final status sent.
      recording->ended.store(true);
    });
    owner.add(std::move(recording), std::move(thread));
  } catch (const std::system_error& e) {
    // Thrown when the thread cannot be created. `record` then never runs, so the caller must free
    // the slot.
    return tl::unexpected(e.code().message());
  }
  return {};
}

}  // namespace meetings
