// The platform of the real programs as a whole, on SDL's offscreen video
// and without sound: one at a time in a process, its stop signals, and the
// error text it hands to a box or a terminal.
#include "platform/sdl/sdl_platform.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

namespace drills {
namespace {

using testing::HasSubstr;

int threads_of_this_process() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

std::unique_ptr<SdlPlatform> open_offscreen(const char* title) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  return SdlPlatform::open(title);
}

TEST(SdlPlatform, OneAtATimeInAProcess) {
  const int threads = threads_of_this_process();
  auto first = open_offscreen("first");
  ASSERT_NE(first, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(open_offscreen("second"), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("second: cannot open a window: this process has one already"));
  EXPECT_FALSE(first->stop_requested());  // the refusal left the first as it was
  first->finish();
  EXPECT_EQ(threads_of_this_process(), threads);  // no watcher or clock thread left behind

  auto next = open_offscreen("next");  // once the first has finished
  ASSERT_NE(next, nullptr);
  next.reset();
  EXPECT_EQ(threads_of_this_process(), threads);
}

TEST(SdlPlatform, StopSignalIsAStopRequestUntilFinish) {
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  auto platform = open_offscreen("signals");
  ASSERT_NE(platform, nullptr);
  EXPECT_FALSE(platform->stop_requested());
  std::raise(SIGTERM);
  EXPECT_TRUE(platform->stop_requested());
  EXPECT_TRUE(platform->wait_key().stop);
  platform->finish();
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);  // the action found is back
}

TEST(Utf8, InvalidBytesShowAsQuestionMarks) {
  using detail::valid_utf8;
  EXPECT_EQ(valid_utf8("Ordner /home/anna"), "Ordner /home/anna");
  EXPECT_EQ(valid_utf8("Gr\xC3\xBC\xC3\x9F"
                       "e"),
            "Gr\xC3\xBC\xC3\x9F"
            "e");                                                                  // Grüße
  EXPECT_EQ(valid_utf8("/tmp/\x81Z\xE4.txt"), "/tmp/?Z?.txt");                     // code-page bytes
  EXPECT_EQ(valid_utf8("\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80"), "?? ??? ????");  // overlong, surrogate, too large
  EXPECT_EQ(valid_utf8(std::string_view("a\0b", 3)), "a?b");
  EXPECT_EQ(valid_utf8("\xE2\x82"), "??");  // cut short
}

}  // namespace
}  // namespace drills
