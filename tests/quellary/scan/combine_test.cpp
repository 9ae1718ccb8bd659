/*
 * Checks how picture and sound detections of the same assets are joined, and which asset keeps a
 * stretch of sound that several claim. Each test is a table of hand-written detections, so no
 * media is decoded. A row's input goes through combine_picture_and_sound or contest_sound, and the
 * result is compared with the wanted list in order, with the row's name attached to a failure.
 */
#include "scan/combine.h"

#include <gtest/gtest.h>

namespace quellary {
namespace {

// Times are in seconds: det(1, 20, 24, 3, 5) is asset 1 from 20 to 24 with score 3, and the offset
// 5 puts the asset's second 15 at broadcast second 20.
Detection det(int asset, double start, double end, double score, double offset) {
  return Detection{asset, start, end, score, offset};
}

// The detections wanted, in order; offsets compared too when `offsets`.
void expect_detections(const Detections& got, const Detections& want, bool offsets) {
  // Stops this helper before the loop can index past the shorter list; the calling test still goes
  // on to its next row.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].asset, want[i].asset);
    EXPECT_DOUBLE_EQ(got[i].start, want[i].start);
    EXPECT_DOUBLE_EQ(got[i].end, want[i].end);
    EXPECT_DOUBLE_EQ(got[i].score, want[i].score);
    if (offsets) {
      EXPECT_DOUBLE_EQ(got[i].offset, want[i].offset);
    }
  }
}

TEST(PictureAndSoundTest, Cases) {
  // Sound that joins no picture stays only when its own score is high enough: scores of 4 and 5
  // are kept below, 1 and 1.5 are dropped.
  struct Case {
    const char* name;
    Detections picture, sound, want;
  };
  // A joined detection spans both inputs, adds their scores and takes the sound's offset. In the
  // second row 20-24 and 25.5-30 become 20-30 across a gap of 1.5 s, with score 3 + 4 = 7 and
  // offset 5.1. In the slowly changing clip the sound is 2.4 s off the first picture detection but
  // overlaps it well, giving 0.85 + 1.44 = 2.29; the second, 4.2 s off, stays as it was.
  const Case cases[] = {
      {"sound confirms and places the picture",
       {det(1, 10.2, 15.0, 4, 10.2)},
       {det(1, 10.0, 16.0, 5, 10.02)},
       {det(1, 10.0, 16.0, 9, 10.02)}},
      {"sound extends a picture lost under a caption, across a short gap",
       {det(1, 20, 24, 3, 5)},
       {det(1, 25.5, 30, 4, 5.1)},
       {det(1, 20, 30, 7, 5.1)}},
      {"other alignment: a second use, kept when heard clearly",
       {det(1, 10, 15, 4, 10)},
       {det(1, 40, 45, 4, 40)},
       {det(1, 10, 15, 4, 10), det(1, 40, 45, 4, 40)}},
      {"other alignment at the same time: not merged",
       {det(1, 10, 15, 4, 10)},
       {det(1, 10, 15, 1, 3)},
       {det(1, 10, 15, 4, 10)}},
      {"a slowly changing clip: its sound, a few seconds off the picture's alignment and inside it, "
       "places the start",
       {det(1, 2678.9, 2689.5, 0.85, 2679.0), det(1, 2680.5, 2688.1, 3.8, 2680.8)},
       {det(1, 2676.65, 2683.1, 1.44, 2676.6)},
       {det(1, 2676.65, 2689.5, 2.29, 2676.6), det(1, 2680.5, 2688.1, 3.8, 2680.8)}},
      {"a few seconds off but only touching the picture: not joined",
       {det(1, 10, 15, 4, 10)},
       {det(1, 14.5, 20, 1, 12)},
       {det(1, 10, 15, 4, 10)}},
      {"faint sound alone is not enough",
       {},
       {det(2, 50, 52, 1.5, 45)},
       {}},
      {"sound of another clip does not confirm",
       {det(1, 10, 15, 4, 10)},
       {det(2, 10, 15, 5, 10)},
       {det(1, 10, 15, 4, 10), det(2, 10, 15, 5, 10)}},
      {"picture alone passes", {det(3, 1, 4, 2, 0.5)}, {}, {det(3, 1, 4, 2, 0.5)}},
      {"far apart in time: not joined",
       {det(1, 10, 15, 4, 10)},
       {det(1, 20, 22, 1, 10)},
       {det(1, 10, 15, 4, 10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Detections got = combine_picture_and_sound(c.picture, c.sound);
    expect_detections(got, c.want, true);
  }
}

TEST(PictureAndSoundTest, SoundContest) {
  struct Case {
    const char* name;
    Detections sound, want;
  };
  // The loser is cut back to what the winner leaves, and its score shrinks with its length: 17-25
  // with score 8 loses 17-20 and keeps 5 of 8 seconds, so score 5. Ranges that only meet, as at
  // 20, do not overlap.
  const Case cases[] = {
      {"the same music in two assets: the better supported keeps it",
       {det(1, 10, 20, 9, 0), det(2, 12, 18, 4, 50)},
       {det(1, 10, 20, 9, 0)}},
      {"the loser keeps what lies outside, when long enough",
       {det(1, 10, 20, 9, 0), det(2, 17, 25, 8, 50)},
       {det(1, 10, 20, 9, 0), det(2, 20, 25, 5, 50)}},
      {"one asset's own detections do not contest",
       {det(1, 10, 20, 9, 0), det(1, 15, 25, 5, 7)},
       {det(1, 10, 20, 9, 0), det(1, 15, 25, 5, 7)}},
      {"apart in time: both stay",
       {det(1, 10, 20, 9, 0), det(2, 20, 25, 4, 50)},
       {det(1, 10, 20, 9, 0), det(2, 20, 25, 4, 50)}},
      {"one sound in two assets, equally heard: the lower asset number, in either order",
       {det(5, 10, 20, 9, 0), det(4, 10, 20, 9, 30)},
       {det(4, 10, 20, 9, 30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Detections got = contest_sound(c.sound);
    expect_detections(got, c.want, false);
  }
}

TEST(PictureAndSoundTest, SeenClipKeepsItsOwnSound) {
  // Asset 1 is a clip, seen at offset 100; asset 2 a recording heard louder
  // over the same seconds.
  const Detections seen = {det(1, 9, 21, 12, 100)};
  // Fixed answers replace a real comparison of two sounds, so a row can choose either outcome
  // without audio.
  const Alike same = [](const Detection&, const Detection&) { return true; };
  const Alike different = [](const Detection&, const Detection&) { return false; };
  struct Case {
    const char* name;
    Detections sound, picture;
    Alike alike;
    Detections want;
  };
  // Being seen counts only at the same time and on nearly the same offset: 100.1 agrees with 100,
  // 103 does not. In the second row the recording's 12-26 is cut to 20-26, 6 of its 14 seconds, so
  // its score is 9 * 6 / 14. Where the seen clip has no claim, score decides again and 9 beats 4.
  const Case cases[] = {
      {"one sound: the seen clip keeps it, whatever the scores",
       {det(1, 10, 20, 4, 100.1), det(2, 10, 19, 9, 30)}, seen, same,
       {det(1, 10, 20, 4, 100.1)}},
      {"the recording keeps what lies beyond the clip",
       {det(1, 10, 20, 4, 100.1), det(2, 12, 26, 9, 30)}, seen, same,
       {det(1, 10, 20, 4, 100.1), det(2, 20, 26, 9.0 * 6 / 14, 30)}},
      {"different sounds heard together: the contest decides",
       {det(1, 10, 20, 4, 100.1), det(2, 10, 20, 9, 30)}, seen, different,
       {det(2, 10, 20, 9, 30)}},
      {"a clip seen on another alignment is not heard there",
       {det(1, 10, 20, 4, 103), det(2, 10, 20, 9, 30)}, seen, same,
       {det(2, 10, 20, 9, 30)}},
      {"a clip not seen there is not heard there",
       {det(1, 10, 20, 4, 100.1), det(2, 10, 20, 9, 30)}, {det(1, 40, 50, 12, 100)}, same,
       {det(2, 10, 20, 9, 30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Detections got = contest_sound(c.sound, c.picture, c.alike);
    expect_detections(got, c.want, false);
  }
}

}  // namespace
}  // namespace quellary
