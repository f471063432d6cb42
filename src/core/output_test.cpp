/*
 * Drives an Output over an in-memory StringSink and checks which bytes reach the sink, in what
 * order, and which error sticks. Each test queues pieces with put and flushes before comparing the
 * text, since small pieces stay in the buffer until then. The sink's maxPerWrite and failures
 * script short writes and errno values.
 */
#include "core/output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "test_io.h"

namespace core {
namespace {

using namespace std::string_literals;

using tests::StringSink;

TEST(Output, HoldsSmallPiecesUntilFlushed) {
  StringSink sink;
  Output out(sink);
  out.put("a");
  out.put("\0b"s);
  EXPECT_EQ(sink.calls, 0);
  out.flush();
  EXPECT_EQ(sink.written, "a\0b"s);
  EXPECT_EQ(sink.calls, 1);
  out.flush();
  EXPECT_EQ(sink.calls, 1) << "nothing queued, nothing written";
}

TEST(Output, KeepsOrderAcrossFullBuffersAndOversizedPieces) {
  StringSink sink;
  Output out(sink);
  std::string expected;
  // The first two sizes together pass one buffer by 5 bytes; later ones are three whole buffers
  // and exactly one.
  for (std::size_t size : {std::size_t{10}, Output::kBufferSize - 5, std::size_t{20},
                           3 * Output::kBufferSize, Output::kBufferSize, std::size_t{1}}) {
    std::string piece(size, static_cast<char>('a' + size % 26));
    out.put(piece);
    expected += piece;
  }
  out.flush();
  EXPECT_EQ(sink.written, expected);
  EXPECT_EQ(out.error(), 0);
}

// A message of several pieces that does not fit what is left of the buffer,
// with pieces below, at and above its size, still comes out whole and in order.
TEST(Output, KeepsOrderOfPiecesThatOverflowTheBuffer) {
  StringSink sink;
  Output out(sink);
  // Leaves 3 bytes free, so "<" fits and huge does not.
  const std::string fill(Output::kBufferSize - 3, 'f');
  const std::string huge(2 * Output::kBufferSize + 1, 'h');
  const std::string whole(Output::kBufferSize, 'w');
  out.put(fill);
  out.put("<", huge, "|", whole, ">");
  out.put("a", "b");
  out.flush();
  EXPECT_EQ(sink.written, fill + "<" + huge + "|" + whole + ">ab");
}

TEST(Output, FinishesPartialWritesAndRetriesInterruptions) {
  StringSink sink;
  sink.maxPerWrite = 3;
  // The numbers count calls from 0: the first write takes "012", the second is interrupted, and
  // the third must wait, which is the one wait expected.
  sink.failures = {{1, EINTR}, {2, EAGAIN}};
  Output out(sink);
  out.put("0123456789");
  out.flush();
  EXPECT_EQ(sink.written, "0123456789");
  EXPECT_EQ(sink.waits, 1);
  EXPECT_EQ(out.error(), 0);
}

TEST(Output, RemembersTheFirstFailureAndDropsTheRest) {
  StringSink sink;
  // A write tried after ENOSPC would be a third call and meet EBADF.
  sink.failures = {{1, ENOSPC}, {2, EBADF}};
  Output out(sink);
  out.put("kept");
  out.flush();
  out.put("lost");
  out.flush();
  out.put("dropped");
  out.flush();
  EXPECT_EQ(sink.written, "kept");
  EXPECT_EQ(out.error(), ENOSPC);
  EXPECT_EQ(sink.calls, 2) << "no write is tried after a failure";
}

}  // namespace
}  // namespace core
