/*
 * Cuts the byte stream of an engine pipe into lines, handing out those already buffered before it
 * reads again and carrying an unfinished or oversized line over from one read to the next.
 */
#include "sidecar/lines.h"

namespace nalvo::sidecar {

LineReader::Got LineReader::next(std::string& line) {
  for (;;) {
    // Starts past the bytes searched before, so a long line arriving in many reads is searched
    // once, not from its start each time.
    std::size_t nl = buf_.find('\n', scanned_);
    if (nl != std::string::npos) {
      bool was_dropping = dropping_;
      if (!dropping_) {
        std::size_t end = nl;
        if (end > start_ && buf_[end - 1] == '\r') --end;
        line.assign(buf_, start_, end - start_);
      }
      dropping_ = false;
      start_ = scanned_ = nl + 1;
      // Moves the rest forward only once over half the buffer is used up: with 70000 of 100000
      // bytes done, 30000 move, fewer than were consumed.
      if (start_ > 65536 && start_ * 2 > buf_.size()) {
        buf_.erase(0, start_);
        start_ = scanned_ = 0;
      }
      if (was_dropping) return Got::TooLong;
      return Got::Line;
    }
    scanned_ = buf_.size();
    if (buf_.size() - start_ > max_) {
      // Past the limit: forget the line so far and skip to its end.
      dropping_ = true;
      buf_.clear();
      start_ = scanned_ = 0;
    }
    if (eof_) {
      if (dropping_) {
        dropping_ = false;
        return Got::TooLong;
      }
      if (start_ < buf_.size()) {
        line.assign(buf_, start_, std::string::npos);
        buf_.clear();
        start_ = scanned_ = 0;
        return Got::Line;
      }
      return Got::End;
    }
    if (!chunk_) chunk_ = std::make_unique<char[]>(kChunkBytes);
    auto n = pipe_.read(chunk_.get(), kChunkBytes);
    if (!n.ok()) {
      line = n.error();
      return Got::Error;
    }
    if (n.value() == 0)
      eof_ = true;
    else
      buf_.append(chunk_.get(), n.value());
  }
}

}  // namespace nalvo::sidecar
