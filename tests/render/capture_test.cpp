/*
 * Tests the frame capture queue without a graphics context, using a fake output whose readbacks
 * finish when the test decides. A poll collects finished requests from the oldest on and asks for
 * the current frame, up to a bound. Stop discards what is pending, while drain waits for it and
 * returns it. Both can render extra frames to let requests finish, and the tests count those
 * frames and check the requested, delivered and dropped totals.
 */
#include "render/capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/gfx/graphics.h"

namespace qorlume {
namespace {

using engine::AsyncReadback;
using engine::FramePixels;

// An output whose requests complete only when the test says: one request per frame, as the
// engine hands them out.
struct FakeOutput {
  // The issued and issued_frame lists run in parallel: the same index gives a readback and the
  // frame it was asked for in.
  int64_t frame = 0;
  bool valid = true;
  int renders = 0;
  std::shared_ptr<AsyncReadback> current;
  std::vector<std::shared_ptr<AsyncReadback>> issued;
  std::vector<int64_t> issued_frame;
  // Run by every engine frame the capture renders itself.
  std::function<void(FakeOutput&)> on_render;

  // Forgetting the current readback is what makes the next request a new one. Without this step a
  // second poll counts as a repeat.
  void next_frame() {
    ++frame;
    current.reset();
  }
  // Fills four bytes per pixel with one value, so the default 2x1 image is 8 equal bytes and the
  // first byte identifies the frame.
  static std::shared_ptr<const FramePixels> pixels(uint8_t value, int w = 2, int h = 1) {
    auto p = std::make_shared<FramePixels>();
    p->width = w;
    p->height = h;
    p->bytes.assign(static_cast<size_t>(w) * h * 4, value);
    return p;
  }
};

class FakeSource : public CaptureSource {
 public:
  // Keeps a reference, so the FakeOutput must outlive the capture that owns this source.
  explicit FakeSource(FakeOutput& out) : _out(out) {}
  bool has_output() const override { return true; }
  bool output_valid() const override { return _out.valid; }
  // Hands out the same readback for the whole frame, which lets the capture recognise a repeated
  // poll.
  std::shared_ptr<AsyncReadback> request() override {
    if (!_out.current) {
      _out.current = std::make_shared<AsyncReadback>();
      _out.issued.push_back(_out.current);
      _out.issued_frame.push_back(_out.frame);
    }
    return _out.current;
  }
  bool has_engine() const override { return true; }
  // Moves to the new frame before running the callback, so a readback finished there was asked for
  // in an earlier frame.
  void render_frame() override {
    ++_out.renders;
    _out.next_frame();
    if (_out.on_render) _out.on_render(_out);
  }
  int64_t frame_count() const override { return _out.frame; }

 private:
  FakeOutput& _out;
};

class NoOutput : public FakeSource {
 public:
  using FakeSource::FakeSource;
  bool has_output() const override { return false; }
};

struct CaptureTest : ::testing::Test {
  FakeOutput out;
  std::unique_ptr<FrameCapture> make(int bound = 3) {
    return std::make_unique<FrameCapture>(std::make_unique<FakeSource>(out), bound);
  }
};

TEST_F(CaptureTest, two_polls_in_one_frame_make_one_request_and_one_repeat) {
  auto cap = make();
  cap->poll();
  cap->poll();
  EXPECT_EQ(cap->requested, 1);
  EXPECT_EQ(cap->repeat_polls, 1);
  EXPECT_EQ(cap->in_flight(), 1);
  EXPECT_EQ(out.issued.size(), 1u);
}

TEST_F(CaptureTest, bound_of_one_with_two_frame_completion_drops_every_second_poll) {
  auto cap = make(1);
  std::vector<int64_t> dropped_after;
  for (int f = 0; f < 8; ++f) {
    // Requests complete two frames after they were made.
    for (size_t i = 0; i < out.issued.size(); ++i)
      if (!out.issued[i]->is_done() && out.frame - out.issued_frame[i] >= 2)
        out.issued[i]->finish(FakeOutput::pixels(static_cast<uint8_t>(i)));
    cap->poll();
    dropped_after.push_back(cap->dropped);
    out.next_frame();
  }
  // With one slot, the poll at frame 0 asks, frame 1 finds the slot full and drops, and frame 2
  // collects and asks again. Over 8 polls that makes 4 requests and 4 drops. The last request is
  // still open, so 3 are delivered.
  EXPECT_EQ(dropped_after, (std::vector<int64_t>{0, 1, 1, 2, 2, 3, 3, 4}));
  EXPECT_EQ(cap->delivered, 3);
  EXPECT_EQ(cap->requested, 4);
}

TEST_F(CaptureTest, out_of_order_completion_still_delivers_in_request_order) {
  auto cap = make();
  cap->poll();
  out.next_frame();
  cap->poll();
  out.next_frame();
  ASSERT_EQ(out.issued.size(), 2u);
  out.issued[1]->finish(FakeOutput::pixels(11));
  EXPECT_TRUE(cap->poll().empty());  // the later frame waits behind the earlier one
  out.next_frame();
  out.issued[0]->finish(FakeOutput::pixels(10));
  const auto frames = cap->poll();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].frame_number, 0);
  EXPECT_EQ(frames[0].data[0], 10);
  EXPECT_EQ(frames[1].frame_number, 1);
  EXPECT_EQ(frames[1].data[0], 11);
  EXPECT_EQ(cap->delivered, 2);
}

TEST_F(CaptureTest, done_request_without_pixels_counts_as_dropped) {
  for (bool empty_pixels : {false, true}) {
    // A fresh output and capture for each case keep the counts at 1 instead of adding up.
    FakeOutput local;
    FrameCapture cap(std::make_unique<FakeSource>(local));
    cap.poll();
    local.next_frame();
    local.issued[0]->finish(empty_pixels ? std::make_shared<FramePixels>() : nullptr);
    EXPECT_TRUE(cap.poll().empty());
    EXPECT_EQ(cap.dropped, 1) << empty_pixels;
    EXPECT_EQ(cap.delivered, 0);
  }
}

TEST_F(CaptureTest, stop_zero_forgets_pending_requests_without_rendering) {
  auto cap = make();
  cap->poll();
  out.next_frame();
  cap->poll();
  cap->stop(0);
  EXPECT_EQ(out.renders, 0);
  EXPECT_EQ(cap->in_flight(), 0);
  EXPECT_TRUE(cap->stopped());
}

TEST_F(CaptureTest, stop_renders_until_requests_settle_and_discards_them) {
  auto cap = make();
  cap->poll();
  out.next_frame();
  cap->poll();
  // Each engine frame completes the oldest open request.
  out.on_render = [](FakeOutput& o) {
    for (auto& r : o.issued)
      if (!r->is_done()) {
        r->finish(FakeOutput::pixels(1));
        break;
      }
  };
  cap->stop(8);
  // Each render settles one of the two requests, so stop ends after 2 frames and leaves the rest
  // of its budget of 8 unused.
  EXPECT_EQ(out.renders, 2);
  EXPECT_EQ(cap->delivered, 0);
  EXPECT_EQ(cap->in_flight(), 0);
}

TEST_F(CaptureTest, stop_gives_up_on_a_removed_output_and_after_the_drain_budget) {
  auto cap = make();
  cap->poll();
  out.valid = false;
  cap->stop(8);
  EXPECT_EQ(out.renders, 0);
  out.valid = true;
  auto cap2 = make();
  // No frame has passed since the first poll, so this capture gets the same open readback. Nothing
  // finishes it, and stop spends its 3 frames before giving up.
  cap2->poll();
  cap2->stop(3);  // never completes
  EXPECT_EQ(out.renders, 3);
  EXPECT_EQ(cap2->in_flight(), 0);
}

TEST_F(CaptureTest, poll_after_stop_returns_nothing_and_counts_nothing) {
  auto cap = make();
  cap->poll();
  out.next_frame();
  // The readback is finished but not yet collected when stop runs, so it is thrown away and
  // delivered stays 0.
  out.issued[0]->finish(FakeOutput::pixels(3));
  cap->stop(0);
  const std::string before = cap->str();
  EXPECT_TRUE(cap->poll().empty());
  EXPECT_EQ(cap->str(), before);
  EXPECT_EQ(cap->requested, 1);
  EXPECT_EQ(cap->delivered, 0);
}

TEST_F(CaptureTest, drain_renders_through_the_given_step_until_the_tail_arrives) {
  auto cap = make();
  cap->poll();
  out.next_frame();
  cap->poll();
  int steps = 0;
  // The given step replaces the engine's own frame. It finishes one readback per call, so two
  // calls are enough for the two open requests.
  const auto frames = cap->drain(8, [&] {
    ++steps;
    for (auto& r : out.issued)
      if (!r->is_done()) {
        r->finish(FakeOutput::pixels(static_cast<uint8_t>(steps)));
        break;
      }
  });
  EXPECT_EQ(steps, 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].frame_number, 0);
  EXPECT_EQ(frames[1].frame_number, 1);
  EXPECT_EQ(out.renders, 0);  // the engine's own frame was not used
  // The budget bounds an output that never completes.
  out.next_frame();
  // The new frame matters: without it this capture would be handed the readback that the steps
  // already finished, and drain would return it.
  auto stuck = make();
  stuck->poll();
  EXPECT_TRUE(stuck->drain(2).empty());
  EXPECT_EQ(out.renders, 2);
}

TEST_F(CaptureTest, constructor_errors_come_in_order) {
  try {
    // Both arguments are wrong here, and the message shows that the output is checked before the
    // bound.
    FrameCapture cap(std::make_unique<NoOutput>(out), 0);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "FrameCapture needs a GraphicsOutput");
  }
  try {
    FrameCapture cap(nullptr);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "FrameCapture needs a GraphicsOutput");
  }
  try {
    FrameCapture cap(std::make_unique<FakeSource>(out), 0);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "max_in_flight must be >= 1");
  }
  EXPECT_TRUE(frame_capture_supported());
}

TEST_F(CaptureTest, frames_share_the_pixels_and_print_themselves) {
  auto cap = make(2);
  cap->poll();
  out.next_frame();
  out.issued[0]->finish(FakeOutput::pixels(7, 3, 2));
  auto frames = cap->poll();
  ASSERT_EQ(frames.size(), 1u);
  const CapturedFrame f = frames[0];
  out.issued.clear();  // the request goes; the frame keeps its pixels
  EXPECT_EQ(f.nbytes(), 24u);
  EXPECT_EQ(f.tobytes(), std::vector<uint8_t>(24, 7));
  // The frame's shared pointer to the pixels keeps this view valid after the request list is
  // cleared.
  EXPECT_EQ(f.data.data(), f.texture->bytes.data());  // a view, not a copy
  EXPECT_EQ(f.str(), "CapturedFrame(3x2, 4 comps, frame 0)");
  // The poll that delivered the first frame also asked for a second, hence 2 requested and 1 still
  // in flight.
  EXPECT_EQ(cap->str(), "FrameCapture(in_flight=1/2, requested=2, delivered=1, dropped=0)");
}

}  // namespace
}  // namespace qorlume
