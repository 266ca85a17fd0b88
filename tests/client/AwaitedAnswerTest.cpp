// When a request awaiting its answer in segments has failed: the limit
// counts from the latest of the request, its latest segment and the moment
// the connection was last free to read; which end of an answer settles it.
#include "client/AwaitedAnswer.h"

#include <gtest/gtest.h>

namespace {

constexpr apr_interval_time_t kLimit = apr_time_from_sec(10);
constexpr apr_time_t kAsked = apr_time_from_sec(100);
constexpr apr_time_t kReading = 0;  // reading all along

TEST(AwaitedAnswer, FailsOnceNeitherRequestSegmentNorReadingIsYoungerThanTheLimit) {
  struct Case {
    const char* name;
    apr_time_t segment;       // 0: none came
    apr_time_t readingSince;  // when reading last resumed
    apr_time_t now;
    bool overdue;
  };
  const Case cases[] = {
      {"at the limit", 0, kReading, kAsked + kLimit, false},
      {"past it", 0, kReading, kAsked + kLimit + 1, true},
      {"a segment came later", kAsked + 5000000, kReading, kAsked + kLimit + 1, false},
      {"past the segment's limit", kAsked + 5000000, kReading, kAsked + 5000000 + kLimit + 1,
       true},
      {"reading resumed later", 0, kAsked + 8000000, kAsked + kLimit + 1, false},
      {"past the resumed reading's limit", 0, kAsked + 8000000, kAsked + 8000000 + kLimit + 1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AwaitedAnswer answer;
    answer.Asked(kAsked);
    if (c.segment != 0) answer.SegmentCame(c.segment);
    EXPECT_EQ(answer.TakeOverdue(c.now, kLimit, c.readingSince), c.overdue);
  }
}

TEST(AwaitedAnswer, IsTakenOnceAndNotWhenSettled) {
  AwaitedAnswer answer;
  EXPECT_FALSE(answer.TakeOverdue(kAsked + kLimit + 1, kLimit, kReading)) << "never asked";
  answer.Asked(kAsked);
  EXPECT_TRUE(answer.TakeOverdue(kAsked + kLimit + 1, kLimit, kReading));
  EXPECT_FALSE(answer.TakeOverdue(kAsked + kLimit + 2, kLimit, kReading)) << "taken already";
  answer.Asked(kAsked);
  answer.Settle();
  EXPECT_FALSE(answer.TakeOverdue(kAsked + kLimit + 1, kLimit, kReading));
}

// The end of an answer settles the request only when that answer began
// after the request: the end of one begun before (given up by the request,
// still on its way) leaves the request awaited.
TEST(AwaitedAnswer, IsSettledOnlyByTheEndOfAnAnswerBegunAfterTheRequest) {
  AwaitedAnswer answer;
  answer.SegmentCame(kAsked - 1000000, true);  // the answer to an earlier request began
  answer.Asked(kAsked);
  answer.SegmentCame(kAsked + 1000000);  // more of that earlier answer
  answer.LastSegmentCame();              // and its end
  EXPECT_TRUE(answer.TakeOverdue(kAsked + 1000000 + kLimit + 1, kLimit, kReading));

  answer.Asked(kAsked);
  answer.SegmentCame(kAsked + 1000000, true);
  answer.LastSegmentCame();
  EXPECT_FALSE(answer.TakeOverdue(kAsked + 1000000 + kLimit + 1, kLimit, kReading));
}

}  // namespace
