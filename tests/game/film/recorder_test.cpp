/*
 * Pins down the recorder from its pure helpers up to whole takes. The first tests check helpers
 * directly: cue samples, take names, the encoder's argument list and the window title. The later
 * ones build a Bench, whose fake clock and fake encoder let a test walk one Recorder from "idle"
 * through "starting" and "recording" to "finalizing" and back. Presses go in through toggle, time
 * passes only when a test moves now, and a state that depends on time changes when update is
 * called. The folders and settings are globals such as CAPTURES and FFMPEG, so each test sets what
 * it needs before the first press.
 */
#include "game/film/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "tests/support/capture_folders.h"
#include "tests/support/console_capture.h"
#include "util/fs.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

TEST(RecorderTones, two_enveloped_notes_sample_for_sample) {
  const auto s = tone_samples(784.0, 1174.7);
  // Each note is 0.12 s at 44100 samples a second, which makes 5292 samples.
  ASSERT_EQ(s.size(), 2u * 5292u);
  // Samples 100 and 1000 both fall at 280 degrees of the 784 Hz sine, so they differ only by the
  // envelope. At 1000 it is fully open: -0.9848 * 13106.8 = -12907.68, which truncates to -12907
  // where rounding would give -12908. At 100 it has opened to about 0.283, hence -3658.
  struct Case {
    std::size_t k;
    std::int16_t want;
  };
  // sin(2 pi f t) * env(t) * 0.4 * 32767, truncated; each note starts its own t at 0.
  for (const Case& c : {Case{0, 0}, Case{1, 4}, Case{100, -3658}, Case{1000, -12907}, Case{5291, 14},
                        Case{5292, 0}, Case{5292 + 1000, -9949}})
    EXPECT_EQ(s[c.k], c.want) << c.k;
}

TEST(RecorderTones, written_once_and_never_rewritten) {
  testsupport::CaptureFolders dirs;
  ensure_tones(GENERATED);
  const auto start = util::read_file(GENERATED / "rec_start.wav");
  // A 44-byte header, then two notes of 5292 samples at two bytes each: 21212 bytes.
  ASSERT_EQ(start.size(), 44u + 2u * 2u * 5292u);
  EXPECT_EQ(start[22], 1);  // mono
  // The rate is stored low byte first: 68 + 172 * 256 = 44100.
  EXPECT_EQ(start[24] | (start[25] << 8) | (start[26] << 16), 44100);
  const auto stop = util::read_file(GENERATED / "rec_stop.wav");
  // The stop cue is the start cue's notes the other way round.
  const auto falling = tone_samples(1174.7, 784.0);
  // Sample 1000 starts 2000 bytes after the header. The cast to 16 bits brings back the sign that
  // joining two bytes as an int loses.
  EXPECT_EQ(static_cast<std::int16_t>(stop[44 + 2000] | (stop[45 + 2000] << 8)), falling[1000]);
  // The marker is not a sound at all, so the second call can only leave it in place by going on
  // the file's existence, not on its content.
  util::atomic_write(GENERATED / "rec_stop.wav", std::string("kept"));
  ensure_tones(GENERATED);
  EXPECT_EQ(util::read_text(GENERATED / "rec_stop.wav"), "kept");
}

TEST(RecorderNames, stamp_keeps_a_cleaned_label) {
  const std::regex plain(R"(\d{8}_\d{6})");
  // The second call only feeds the failure message and may show a later second than the one
  // tested.
  EXPECT_TRUE(std::regex_match(take_stamp(std::nullopt), plain)) << take_stamp(std::nullopt);
  // Characters outside the allowed set are dropped, not replaced, so the words close up.
  const std::string labelled = take_stamp("03_over the bay/é!");
  EXPECT_TRUE(std::regex_match(labelled, std::regex(R"(\d{8}_\d{6}_03_overthebay)"))) << labelled;
  const std::string long_label = take_stamp(std::string(60, 'a'));
  // The stamp itself takes 15 characters: eight digits, an underscore and six digits. What follows
  // shows the label cut at 40.
  EXPECT_EQ(long_label.substr(15), "_" + std::string(40, 'a'));
}

TEST(RecorderNames, a_take_in_the_same_second_gets_the_next_number) {
  testsupport::CaptureFolders dirs;
  const fs::path f = dirs.root;
  EXPECT_EQ(free_take_stem(f, "20260101_120000"), "rec_20260101_120000");
  util::atomic_write(f / "rec_20260101_120000.mp4", std::string("x"));
  EXPECT_EQ(free_take_stem(f, "20260101_120000"), "rec_20260101_120000_2");
  // A take saved without sound has its own suffix, yet it uses up number 2 although no plain
  // "_2.mp4" exists.
  util::atomic_write(f / "rec_20260101_120000_2_noaudio.mp4", std::string("x"));
  EXPECT_EQ(free_take_stem(f, "20260101_120000"), "rec_20260101_120000_3");
}

TEST(RecorderNames, encoder_command_line_in_order_with_crop_for_odd_sides) {
  // Differs from the rate passed below, so a builder that read this global instead of its argument
  // would put 60 after "-r".
  CAPTURE_FPS = 60;
  const auto args = encoder_args("/usr/bin/ffmpeg", 1280, 720, 4, 30, "/c/.rec_x_video.mp4");
  // Order matters to ffmpeg: options before "-i" describe the raw frames read from standard input,
  // those after it the output. That is why "-pix_fmt" stands twice.
  const std::vector<std::string> want = {"/usr/bin/ffmpeg",
                                         "-y",
                                         "-loglevel",
                                         "error",
                                         "-f",
                                         "rawvideo",
                                         "-pix_fmt",
                                         "rgba",
                                         "-s",
                                         "1280x720",
                                         "-r",
                                         "30",
                                         "-i",
                                         "-",
                                         "-vf",
                                         "vflip",
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "veryfast",
                                         "-crf",
                                         "20",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "/c/.rec_x_video.mp4"};
  EXPECT_EQ(args, want);
  struct Case {
    int w, h, components;
    const char* filter;
    const char* pix;
  };
  // The yuv420p format halves the colour planes both ways and x264 wants even sides for it, so one
  // odd side is enough to add the crop: trunc(641/2)*2 = 640.
  for (const Case& c : {Case{641, 480, 4, "vflip,crop=trunc(iw/2)*2:trunc(ih/2)*2", "rgba"},
                        Case{640, 481, 4, "vflip,crop=trunc(iw/2)*2:trunc(ih/2)*2", "rgba"},
                        Case{640, 480, 3, "vflip", "rgb24"}}) {
    const auto a = encoder_args("ffmpeg", c.w, c.h, c.components, 60, "v.mp4");
    // Positions in the list above: 15 is the value of "-vf", 7 the value of the first "-pix_fmt".
    EXPECT_EQ(a[15], c.filter) << c.w << "x" << c.h;
    EXPECT_EQ(a[7], c.pix) << c.components;
  }
}

TEST(RecorderNames, title_shows_minutes_and_seconds) {
  // Seconds are cut, not rounded, and padded to two digits; minutes are neither padded nor turned
  // into hours.
  EXPECT_EQ(recording_title(5.9), "Brindlefray   \xe2\x97\x8f REC 0:05");
  EXPECT_EQ(recording_title(75.0), "Brindlefray   \xe2\x97\x8f REC 1:15");
  EXPECT_EQ(recording_title(600.0), "Brindlefray   \xe2\x97\x8f REC 10:00");
}

// A recorder with no window, on a clock the test moves; the capture never finds a sound server.
struct Bench {
  // Declared first and so destroyed last, after the recorder that works in these folders.
  testsupport::CaptureFolders dirs;
  std::vector<std::string> flashes;
  double now = 50.0;
  std::unique_ptr<Recorder> rec;

  Bench() {
    RecorderPeers p;
    p.flash = [this](const std::string& m) { flashes.push_back(m); };
    p.clock = [this] { return now; };
    // The return type has to be spelled out: a lambda that only throws would otherwise be deduced
    // as returning void.
    p.mix = []() -> std::unique_ptr<MixSource> { throw CaptureFailure("PulseError", "no server"); };
    rec = std::make_unique<Recorder>(std::move(p));
  }
  // The default script reads its input to the end, so whoever writes frames into the pipe is not
  // blocked or cut off, and it produces no video file.
  void encoder(const std::string& body = "#!/bin/sh\ncat >/dev/null\n") {
    FFMPEG = dirs.script("fake-ffmpeg", body).string();
  }
};

TEST(Recorder, without_an_encoder_the_hint_and_nothing_else) {
  Bench b;
  // An explicit path that does not exist must give no encoder even on a machine with ffmpeg
  // installed.
  FFMPEG = (b.dirs.root / "no-such-ffmpeg").string();
  EXPECT_FALSE(Recorder::find_ffmpeg());
  b.rec->toggle();
  EXPECT_EQ(b.rec->state, "idle");
  ASSERT_EQ(b.flashes.size(), 1u);
  EXPECT_TRUE(b.flashes[0].starts_with("recording needs ffmpeg on PATH (")) << b.flashes[0];
  EXPECT_TRUE(b.flashes[0].ends_with("), then relaunch")) << b.flashes[0];
  // The encoder is looked for before any folder is made.
  EXPECT_FALSE(fs::exists(CAPTURES));
}

TEST(Recorder, two_presses_within_the_start_tone_cancel_and_leave_no_file) {
  Bench b;
  b.encoder();
  EXPECT_EQ(Recorder::find_ffmpeg(), fs::path(*FFMPEG));
  b.rec->toggle();
  EXPECT_EQ(b.rec->state, "starting");
  EXPECT_TRUE(b.flashes.empty());  // the tone is the only cue
  // Just short of the tone's end: 0.43 s still counts as starting, while 0.45 s in a later test
  // starts the take.
  b.now += 0.43;
  b.rec->update();
  EXPECT_EQ(b.rec->state, "starting");
  b.rec->toggle();
  EXPECT_EQ(b.rec->state, "idle");
  EXPECT_EQ(b.flashes, std::vector<std::string>{"recording cancelled"});
  EXPECT_TRUE(b.dirs.captures().empty());
  EXPECT_TRUE(fs::exists(GENERATED / "rec_start.wav"));
}

TEST(Recorder, leftovers_of_an_interrupted_take_go_at_the_next_start) {
  Bench b;
  b.encoder();
  fs::create_directories(CAPTURES / "series");
  for (const char* name : {".rec_1_video.mp4", ".rec_1_audio.wav", "rec_1.mp4", "notes.txt"})
    util::atomic_write(CAPTURES / "series" / name, std::string("x"));
  // Called directly because toggle passes no label or subfolder here.
  b.rec->start("01_bay", "series");
  EXPECT_EQ(b.rec->state, "starting");
  // Only the dotted temporaries are swept. The finished take and the foreign file stay, and the
  // new take has written nothing yet.
  EXPECT_EQ(b.dirs.captures("series"), (std::vector<std::string>{"notes.txt", "rec_1.mp4"}));
}

TEST(Recorder, a_capture_folder_that_cannot_be_made_is_reported_and_nothing_starts) {
  Bench b;
  b.encoder();
  // A plain file in place of a parent directory makes the creation fail even for a user whom
  // permissions would not stop.
  util::atomic_write(b.dirs.root / "blocker", std::string("a file"));
  CAPTURES = b.dirs.root / "blocker" / "captures";
  b.rec->toggle();
  EXPECT_EQ(b.rec->state, "idle");
  ASSERT_EQ(b.flashes.size(), 1u);
  EXPECT_TRUE(b.flashes[0].starts_with("recording failed to start: cannot create ")) << b.flashes[0];
}

TEST(Recorder, a_press_while_saving_says_so_and_the_result_comes_with_update) {
  Bench b;
  b.encoder();
  testsupport::ConsoleCapture console;
  b.rec->toggle();
  b.now += 0.45;
  b.rec->update();
  // Fatal on purpose: in "starting" the next press would cancel instead of save.
  ASSERT_EQ(b.rec->state, "recording");
  b.rec->toggle();  // no frame was ever taken: nothing to save
  EXPECT_EQ(b.rec->state, "finalizing");
  b.rec->toggle();
  EXPECT_EQ(b.flashes.back(), "still saving the previous recording...");
  // Saving goes on in real time, outside the fake clock, so the test sleeps and polls. It gives up
  // after 2000 * 5 ms, about ten seconds.
  for (int i = 0; i < 2000 && b.rec->state == "finalizing"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    b.rec->update();
  }
  EXPECT_EQ(b.rec->state, "idle");
  EXPECT_EQ(b.flashes.back(), "recording produced nothing");
  EXPECT_EQ(console.count("[recorder] recording produced nothing"), 1);
  EXPECT_TRUE(b.dirs.captures().empty());  // the temporaries are gone too
}

}  // namespace
}  // namespace qorvale
