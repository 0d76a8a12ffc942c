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

// The stored best score: the score of the file's record when its check word matches,
// else 0; also 0 when the file cannot be opened (a missing file is created empty, a
// read-only one is still read, something other than a regular file gives 0). Apart
// from creating a missing file, the file is not changed.
std::int32_t load_best_score();

// Writes score and its check word over the first 8 bytes of the file in place, in one
// write (creating it when missing, keeping any bytes after the eighth). Gives true
// when all 8 bytes were written; a write that cannot be made is lost, and callers may
// ignore the result.
bool save_best_score(std::int32_t score);
