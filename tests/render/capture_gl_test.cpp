#include <gtest/gtest.h>

#include <vector>

#include "engine/gfx/graphics.h"
#include "render/capture.h"
#include "render/pipeline.h"
#include "tests/render/pipeline_fixture.h"

namespace qorlume {
namespace {

using testing_support::PipelineGl;

// A different grey per frame, so every delivered frame names the frame it shows.
glm::vec4 grey_of(int64_t frame) {
  const float v = static_cast<float>((frame * 16) % 256) / 255.0f;
  return {v, v, v, 1.0f};
}
uint8_t grey_byte(int64_t frame) { return static_cast<uint8_t>((frame * 16) % 256); }

// Every pixel of the frame is BGRA of the grey it was cleared to.
void expect_cleared_to(const CapturedFrame& f, uint8_t grey) {
  ASSERT_EQ(f.nbytes(), f.data.size());
  for (size_t i = 0; i < f.data.size(); i += 4) {
    ASSERT_EQ(f.data[i + 0], grey) << f.str() << " byte " << i;
    ASSERT_EQ(f.data[i + 1], grey);
    ASSERT_EQ(f.data[i + 2], grey);
    ASSERT_EQ(f.data[i + 3], 255);
  }
}

class CaptureGl : public PipelineGl {};

TEST_F(CaptureGl, buffer_frames_arrive_in_order_with_the_pixels_rendered_after_each_poll) {
  Pipeline& p = make();
  engine::FrameBufferProps props;
  props.depth = false;
  auto buffer = graphics->make_buffer("capture_target", 16, 8, props, -50);
  ASSERT_TRUE(buffer);
  auto cap = p.begin_frame_capture(buffer);
  std::vector<CapturedFrame> got;
  for (int i = 0; i < 12; ++i) {
    // The clock ticks inside frame(): this frame's count is i + 1.
    buffer->set_clear_color(grey_of(i + 1));
    frame();
    for (auto& f : cap->poll()) got.push_back(std::move(f));
  }
  for (auto& f : cap->drain()) got.push_back(std::move(f));
  ASSERT_GE(got.size(), 9u);
  EXPECT_EQ(cap->dropped, 0);
  for (size_t k = 0; k < got.size(); ++k) {
    const CapturedFrame& f = got[k];
    EXPECT_EQ(f.frame_number, static_cast<int64_t>(k) + 1);
    EXPECT_EQ(f.width, 16);
    EXPECT_EQ(f.height, 8);
    EXPECT_EQ(f.num_components, 4);
    // A buffer is read right after it renders: the frame after the poll.
    if (f.frame_number < 12) expect_cleared_to(f, grey_byte(f.frame_number + 1));
  }
  p.cleanup();
  EXPECT_TRUE(cap->stopped());
  EXPECT_TRUE(cap->poll().empty());
}

TEST_F(CaptureGl, window_frames_show_the_frame_the_poll_followed) {
  FrameCapture cap(*scene, borrowed_output(graphics->window()), 3, &clock);
  std::vector<CapturedFrame> got;
  for (int i = 0; i < 10; ++i) {
    out->set_clear_color(grey_of(i + 1));
    clock.tick();
    out->render_frame();
    for (auto& f : cap.poll()) got.push_back(std::move(f));
  }
  ASSERT_GE(got.size(), 6u);
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].frame_number, static_cast<int64_t>(k) + 1);
    EXPECT_EQ(got[k].width, W);
    // The window is read when the next frame starts, before it draws: the frame just shown.
    expect_cleared_to(got[k], grey_byte(got[k].frame_number));
  }
  cap.stop();
  EXPECT_EQ(cap.in_flight(), 0);
}

TEST_F(CaptureGl, pipeline_capture_defaults_to_the_window_and_fails_like_the_constructor) {
  Pipeline& p = make();
  auto cap = p.begin_frame_capture();
  frame();
  cap->poll();
  frame();
  frame();
  const auto frames = cap->poll();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].width, W);
  EXPECT_EQ(frames[0].height, H);
  EXPECT_THROW(p.begin_frame_capture(nullptr, 0), std::invalid_argument);
  p.release_frame_captures();
  EXPECT_TRUE(cap->stopped());
}

}  // namespace
}  // namespace qorlume
