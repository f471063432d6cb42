/*
 * Runs takeLock on a real temporary directory to check that a second taker is refused, that the
 * file's mode is exact and that a planted link stops it.
 */
#include "producer/state_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "producer/safe_files.h"
#include "temp_dir.h"

namespace producer {
namespace {

using tests::TempDir;

TEST(StateLock, OneCheckAtATimeAndTheLockIsRootsAlone) {
  TempDir t;
  core::Fd state;
  ASSERT_FALSE(openDirectory(t.path(), false, state));
  core::Fd first, second;
  // Starts out true, so the check after the call proves that takeLock clears it.
  bool busy = true;
  ASSERT_FALSE(takeLock(state.get(), 0, first, busy));
  EXPECT_FALSE(busy);
  struct stat st {};
  ASSERT_EQ(fstat(first.get(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Held: after its wait the next one is told so, and publishes nothing.
  Failure held = takeLock(state.get(), 0, second, busy);
  EXPECT_TRUE(busy);
  EXPECT_EQ(held.why(), "another check held the lock for over 0 s");
  // An flock belongs to the open file, not the process, so two opens conflict even here and
  // closing the first frees the lock.
  first = core::Fd();  // the first check ends
  EXPECT_FALSE(takeLock(state.get(), 0, second, busy));
  EXPECT_FALSE(busy);
}

TEST(StateLock, ALinkInItsPlaceIsNotFollowed) {
  TempDir t;
  core::Fd state;
  ASSERT_FALSE(openDirectory(t.path(), false, state));
  ASSERT_EQ(symlink((t / "elsewhere").c_str(), (t / ".lock").c_str()), 0);
  core::Fd lock;
  bool busy = false;
  Failure why = takeLock(state.get(), 0, lock, busy);
  EXPECT_EQ(why.why(), "cannot lock the state: .lock: Too many levels of symbolic links");
  EXPECT_FALSE(busy);
  // Had the open followed the link, O_CREAT would have made this file.
  EXPECT_NE(access((t / "elsewhere").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace producer
