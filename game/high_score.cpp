// The high-score file: little-endian packing of the record, its check word, and the
// load and save through the platform's file access.
#include "high_score.h"

#include <optional>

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

namespace {

// Set by the load when a read of the file failed: the zeros it gave say nothing about
// what the file stores, and writing over it could lose a better best. (A file that was
// only held by another program is read by the first save that gets it.)
bool file_unread_at_load = false;

// Set when a save waited the whole SCORE_FILE_WAIT_MS for a file another program held:
// the saves after it try once, until one gets the file, so that a file held for good
// does not stall the game at every better hold.
bool save_gave_up = false;

bool is_valid(const HighScoreRecord& record) { return record.check_word == digit_sum(record.score); }

// The record as the file has it now: two reads of 4 bytes; the platform zero-fills
// whatever a read could not get, so a short or empty file reads as padded with zeros.
// Nothing when a read failed: then the zeros do not stand for the file.
std::optional<HighScoreRecord> read_record(FileHandle file) {
  std::uint8_t bytes[HIGH_SCORE_RECORD_BYTES] = {};
  read_file(file, bytes, 4);
  read_file(file, bytes + 4, 4);
  if (file_read_failed(file)) return std::nullopt;
  return decode_record(bytes);
}

}  // namespace

std::int32_t load_best_score() {
  // Still held after the wait: the first save that gets the file reads the record under
  // its lock, which then counts as this read would have (a better valid one stays and
  // is shown), so nothing is lost by giving 0 now.
  const FileHandle file =
      open_locked_file(SCORE_FILE_NAME, FileLock::Shared, SCORE_FILE_WAIT_MS, nullptr);
  if (file == 0) return 0;  // an unopened file reads as all zeros, a valid 0
  const std::optional<HighScoreRecord> record = read_record(file);
  close_file(file);
  if (!record) {
    file_unread_at_load = true;
    return 0;
  }
  return is_valid(*record) ? record->score : 0;
}

SavedBest save_best_score(std::int32_t score) {
  if (file_unread_at_load) return {score, false};
  bool busy = false;
  const FileHandle file = open_locked_file(SCORE_FILE_NAME, FileLock::Exclusive,
                                           save_gave_up ? 0 : SCORE_FILE_WAIT_MS, &busy);
  if (file == 0) {
    save_gave_up = save_gave_up || busy;
    return {score, false};
  }
  save_gave_up = false;
  // Another game in the same folder may have saved a better score since this one
  // loaded its best; a record that cannot be read now may be such a score.
  const std::optional<HighScoreRecord> stored = read_record(file);
  if (!stored) {
    close_file(file);
    return {score, false};
  }
  if (is_valid(*stored) && stored->score >= score) {
    close_file(file);
    return {stored->score, true};
  }
  std::uint8_t bytes[HIGH_SCORE_RECORD_BYTES];
  encode_record(HighScoreRecord{score, digit_sum(score)}, bytes);
  // One write of all 8 bytes: a process killed in the middle of the save (a signal, the
  // display going away) then leaves the old record or the new one, never a new score
  // beside the old check word, which would read as no best score at all.
  const bool written = rewind_file(file) &&
                       write_file(file, bytes, HIGH_SCORE_RECORD_BYTES) == HIGH_SCORE_RECORD_BYTES;
  close_file(file);
  return {score, written};
}

void reset_score_file_state() {
  file_unread_at_load = false;
  save_gave_up = false;
}
