/*
 * Cuts a stream of bytes into CSV records inside one buffer. Next alternates between Scan, which
 * looks for a whole record in the bytes at hand, and Fill, which makes room and reads more. Scan
 * moves pos_ past a record only once it has all of it; until then each attempt starts again at the
 * record's first byte. Fields are views into the buffer or into scratch_, so the next call may
 * overwrite what they show.
 */
#include "tools/vekhost/captures/csv_records.h"

#include <algorithm>
#include <cstring>

#include "host/format.h"
#include "tools/vekhost/shared/error_kinds.h"

namespace vek::vekhost {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;  // read at a time
// The buffer grows up to a longest record and its CRLF.
constexpr std::size_t kLargestBuffer = kLongestRecord + 2;

}  // namespace

// The source is held by reference and must outlive the reader.
RecordReader::RecordReader(CaptureSource& source) : source_(source), buffer_(kBufferBytes) {}

Result<bool> RecordReader::Next() {
  for (;;) {
    switch (Scan()) {
      case Scanned::kRecord:
        return true;
      case Scanned::kEnd:
        return false;
      case Scanned::kTooLong:
        return std::unexpected(TooLong(record_line_));
      case Scanned::kNeedMore:
        break;
    }
    if (auto more = Fill(); !more) {
      return std::unexpected(more.error());
    }
  }
}

Error RecordReader::TooLong(std::size_t line) {
  return Error{kRunnerErrorKind, Format("line {}: a record longer than {} MiB, not a frame capture",
                                        line, kLongestRecord >> 20)};
}

Result<> RecordReader::Fill() {
  const std::size_t left = end_ - pos_;
  if (left == buffer_.size()) {
    // The buffer holds one record from its start: when it is full, the record is longer.
    if (buffer_.size() >= kLargestBuffer) {
      return std::unexpected(TooLong(line_));
    }
    // Doubles from 1 MiB to 16 MiB, then stops at 16 MiB plus 2 bytes, just enough for a longest
    // record with its CRLF.
    buffer_.resize(std::min(buffer_.size() * 2, kLargestBuffer));
  }
  // This shifts the bytes under any views in fields_; the scan that follows rebuilds them from the
  // front of the buffer.
  std::memmove(buffer_.data(), buffer_.data() + pos_, left);
  pos_ = 0;
  end_ = left;
  auto got = source_.Read(buffer_.data() + end_, buffer_.size() - end_);
  if (!got) {
    return MakeError(kRunnerErrorKind, Format("line {}: reading failed after {} bytes: {}", line_,
                                              bytes_read_, got.error().message));
  }
  // A full buffer has grown above, so the read never asks for 0 bytes and a 0 can only mean the
  // end. From then on Scan no longer answers kNeedMore, which is what ends the loop in Next.
  if (*got == 0) {
    eof_ = true;
  }
  bytes_read_ += *got;
  end_ += *got;
  return {};
}

RecordReader::Scanned RecordReader::Scan() {
  if (!mark_checked_) {
    // A UTF-8 byte order mark before the first record is not part of it.
    const std::string_view start(buffer_.data() + pos_, end_ - pos_);
    // Too few bytes to tell: a lone EF may be the start of the mark. An empty buffer, as on the
    // first call, lands here too.
    if (start.size() < kByteOrderMark.size() && !eof_ && kByteOrderMark.starts_with(start)) {
      return Scanned::kNeedMore;
    }
    if (start.starts_with(kByteOrderMark)) {
      pos_ += kByteOrderMark.size();
    }
    mark_checked_ = true;
  }
  const char* const begin = buffer_.data();
  const char* p = begin + pos_;
  const char* const end = begin + end_;
  std::size_t line = line_;
  // Empty lines.
  for (;;) {
    if (p == end) {
      pos_ = static_cast<std::size_t>(p - begin);
      line_ = line;
      return eof_ ? Scanned::kEnd : Scanned::kNeedMore;
    }
    if (*p == '\n') {
      ++p;
      ++line;
    } else if (*p == '\r' && (p + 1 == end ? !eof_ : p[1] == '\n')) {
      // A CR in the last byte read may be half of a CRLF, so the decision waits for the next byte.
      if (p + 1 == end) {
        pos_ = static_cast<std::size_t>(p - begin);
        line_ = line;
        return Scanned::kNeedMore;
      }
      p += 2;
      ++line;
    } else {
      break;
    }
  }
  // The empty lines are done with, whatever comes of the record.
  pos_ = static_cast<std::size_t>(p - begin);
  line_ = line;
  const char* const record_start = p;
  std::size_t line_end = 0;  // the bytes of the record's line end: 0 at the end of the text
  const std::size_t record_line = line;
  // A record scanned again after a refill starts over, with its fields and its count of scratch
  // strings.
  fields_.clear();
  std::size_t quoted = 0;  // fields unquoted into scratch_
  for (;;) {
    const char* const start = p;
    while (p != end && *p != ',' && *p != '\n' && *p != '\r' && *p != '"') {
      ++p;
    }
    if (p == end && !eof_) {
      return Scanned::kNeedMore;
    }
    bool record_ends = p == end;
    if (!record_ends && *p == ',') {
      // A field without quotes is not copied: the view points straight into the buffer.
      fields_.emplace_back(start, p - start);
      ++p;
      continue;
    }
    if (!record_ends && *p == '\n') {
      record_ends = true;
      fields_.emplace_back(start, p - start);
      ++p;
      ++line;
      line_end = 1;
    } else if (!record_ends && *p == '\r' && p + 1 != end && p[1] == '\n') {
      record_ends = true;
      fields_.emplace_back(start, p - start);
      p += 2;
      ++line;
      line_end = 2;
    } else if (record_ends) {
      // The text ends without a line break. After a trailing comma this adds the empty last field,
      // so "a," gives two fields.
      fields_.emplace_back(start, p - start);
    } else {
      // A quote, or a CR that ends no line (or may not, at the buffer's end): the slow way.
      if (*p == '\r' && p + 1 == end && !eof_) {
        return Scanned::kNeedMore;
      }
      if (quoted == scratch_.size()) {
        scratch_.emplace_back();
      }
      std::string& field = scratch_[quoted++];
      // What precedes the quote belongs to the field: ab"c,d"e becomes abc,de.
      field.assign(start, p);
      bool in_quotes = false;
      for (;;) {
        if (p == end) {
          if (!eof_) {
            return Scanned::kNeedMore;
          }
          // A quote still open at the end of the text closes there, and the field keeps what it
          // has.
          record_ends = true;
          break;
        }
        const char c = *p;
        if (in_quotes) {
          if (c == '"') {
            // The quote may be the first of a doubled pair whose second half is not read yet.
            if (p + 1 == end && !eof_) {
              return Scanned::kNeedMore;
            }
            if (p + 1 != end && p[1] == '"') {
              field += '"';
              p += 2;
            } else {
              in_quotes = false;
              ++p;
            }
            continue;
          }
          line += c == '\n' ? 1 : 0;
          field += c;
          ++p;
          continue;
        }
        if (c == '"') {
          in_quotes = true;
          ++p;
        } else if (c == ',') {
          ++p;
          break;
        } else if (c == '\n') {
          ++p;
          ++line;
          record_ends = true;
          line_end = 1;
          break;
        } else if (c == '\r' && p + 1 == end && !eof_) {
          return Scanned::kNeedMore;
        } else if (c == '\r' && p + 1 != end && p[1] == '\n') {
          p += 2;
          ++line;
          record_ends = true;
          line_end = 2;
          break;
        } else {
          field += c;
          ++p;
        }
      }
      // The view is taken only when the string is complete, since appending could move its
      // characters.
      fields_.emplace_back(field);
    }
    if (record_ends) {
      break;
    }
  }
  record_line_ = record_line;
  // A record of 16 MiB and one byte with its LF still fits the buffer, so the limit is checked
  // here as well as in Fill. pos_ stays put, so another call fails the same way.
  if (static_cast<std::size_t>(p - record_start) - line_end > kLongestRecord) {
    return Scanned::kTooLong;
  }
  pos_ = static_cast<std::size_t>(p - begin);
  line_ = line;
  return Scanned::kRecord;
}

}  // namespace vek::vekhost
