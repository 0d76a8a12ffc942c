// The high-score file: little-endian packing of the record, its check word, and the
// load and save through the platform's file access.
#include "high_score.h"

#include "platform.h"

std::int32_t digit_sum(std::int32_t value) {
  // C++ division truncates toward zero and the remainder takes the sign of the
  // value, which is what makes a negative value's sum its remainder.
  std::int32_t sum = 0;
  do {
    sum += value % CHECK_BASE;
    value /= CHECK_BASE;
  } while (value > 0);
  return sum;
}

namespace {

void put_le32(std::int32_t value, std::uint8_t* out) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::int32_t get_le32(const std::uint8_t* in) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return static_cast<std::int32_t>(bits);  // modular since C++20: two's complement
}

}  // namespace

void encode_record(const HighScoreRecord& record, std::uint8_t bytes[HIGH_SCORE_RECORD_BYTES]) {
  put_le32(record.score, bytes);
  put_le32(record.check_word, bytes + 4);
}

HighScoreRecord decode_record(const std::uint8_t bytes[HIGH_SCORE_RECORD_BYTES]) {
  return HighScoreRecord{get_le32(bytes), get_le32(bytes + 4)};
}

std::int32_t load_best_score() {
  // Two reads of 4 bytes; the platform zero-fills whatever a read could not get, so a
  // short or empty file reads as padded with zeros and an unopened one as all zeros.
  std::uint8_t bytes[HIGH_SCORE_RECORD_BYTES] = {};
  const FileHandle file = open_binary_file(SCORE_FILE_NAME);
  if (file != 0) {
    read_file(file, bytes, 4);
    read_file(file, bytes + 4, 4);
    close_file(file);
  }
  const HighScoreRecord record = decode_record(bytes);
  return record.check_word == digit_sum(record.score) ? record.score : 0;
}

bool save_best_score(std::int32_t score) {
  std::uint8_t bytes[HIGH_SCORE_RECORD_BYTES];
  encode_record(HighScoreRecord{score, digit_sum(score)}, bytes);
  const FileHandle file = open_binary_file(SCORE_FILE_NAME);
  if (file == 0) return false;
  // One write of all 8 bytes: a process killed in the middle of the save (a signal, the
  // display going away) then leaves the old record or the new one, never a new score
  // beside the old check word, which would read as no best score at all.
  const std::size_t written = write_file(file, bytes, HIGH_SCORE_RECORD_BYTES);
  close_file(file);
  return written == HIGH_SCORE_RECORD_BYTES;
}
