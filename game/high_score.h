// The high-score file "score.dat": the best score and a check word, kept across
// runs in the working directory.
//
// Layout (HighScoreRecord, the file's first 8 bytes):
//   bytes 0-3  score       signed 32-bit, little-endian
//   bytes 4-7  check_word  digit_sum(score), signed 32-bit, little-endian
// No header or version. Bytes after the eighth are ignored when reading and left
// alone when writing; a shorter file reads as if padded with zero bytes to 8.
#pragma once

#include <cstddef>
#include <cstdint>

// The base in which the check word sums the score's digits: the check word of a
// non-negative score is the sum of its decimal digits.
inline constexpr std::int32_t CHECK_BASE = 10;

inline constexpr const char* SCORE_FILE_NAME = "score.dat";
inline constexpr std::size_t HIGH_SCORE_RECORD_BYTES = 8;

struct HighScoreRecord {
  std::int32_t score = 0;
  std::int32_t check_word = 0;
};

// The sum of the remainders of repeated truncating division by CHECK_BASE, while the
// value stays above 0. For v >= 0 the digit sum of v in CHECK_BASE (0 for 0); for
// v < 0 the loop runs once and gives v's remainder, from -(CHECK_BASE - 1) to 0.
std::int32_t digit_sum(std::int32_t value);

// The record's 8 bytes, little-endian.
void encode_record(const HighScoreRecord& record, std::uint8_t bytes[HIGH_SCORE_RECORD_BYTES]);
HighScoreRecord decode_record(const std::uint8_t bytes[HIGH_SCORE_RECORD_BYTES]);

// How long a file that another program holds (a lock, or on Windows an open without
// sharing: a virus scanner, a backup tool, another game saving) is waited for, at the
// load and at a save. Once a save has waited this long in vain, the saves after it try
// once without waiting, until one gets the file: a file held for good then costs the
// game one such wait, not one at every better hold.
inline constexpr int SCORE_FILE_WAIT_MS = 1000;

// The stored best score: the score of the file's record when its check word matches,
// else 0; also 0 when the file cannot be opened (a missing file is created empty, a
// read-only one is still read, something other than a regular file gives 0, and so
// does a symbolic link that belongs to neither the player nor root). Read under a
// shared lock, so never halfway through another game's save. Apart from creating a
// missing file, the file is not changed. A file that another program holds for all of
// SCORE_FILE_WAIT_MS gives 0; the first save that gets it reads the record there and
// keeps the higher, as every save does. A file whose read fails (an error, not the end
// of the file) gives 0 and is never written in this run (see save_best_score).
std::int32_t load_best_score();

// What a save leaves: the best score the file now stands for, which the readout shows,
// and whether the file holds it.
struct SavedBest {
  std::int32_t best;  // score, or a higher valid score that was already stored
  bool stored;        // false: the write was lost (the best lives on in memory)
};

// Saves score as the best, never over a better one: under an exclusive lock the
// record is read again, and a valid stored score that is at least as high stays (and
// is given as the best); otherwise score and its check word are written over the
// first 8 bytes of the file in place, in one write (creating it when missing, keeping
// any bytes after the eighth). A record that fails its check is written over. Nothing
// is written when a read of the file failed at the load, when the file is held for all
// of the wait now (SCORE_FILE_WAIT_MS, or a single try after a save that waited in
// vain), or when the read under the lock fails: what the file holds then stays as it is.
SavedBest save_best_score(std::int32_t score);

// Forgets what the load found out about the file (for a test that starts the game
// again from the beginning).
void reset_score_file_state();
