/*
 * Splits a KISS byte stream into frames, separates data from parameter settings, and wraps
 * received frames for the way back. Deframer keeps its partial frame and escape state between
 * calls, so a frame may arrive in pieces.
 */
#include "afsk_modem/kiss.hpp"

namespace afsk_modem::kiss {

void Deframer::append(std::uint8_t byte) {
  // A frame that outgrows the limit, command byte included, is dropped whole, and the bytes after
  // it are ignored until the next FEND.
  if (buffer_.size() < kMaxFrame) {
    buffer_.push_back(byte);
    return;
  }
  buffer_.clear();
  in_frame_ = false;
  escape_ = false;
}

std::vector<KissFrame> Deframer::push(std::span<const std::uint8_t> bytes) {
  std::vector<KissFrame> out;
  for (std::uint8_t b : bytes) {
    if (b == kFend) {
      // One FEND both ends a frame and starts the next, so repeated FENDs only produce empty
      // buffers, which are passed over.
      if (in_frame_ && !buffer_.empty()) {
        KissFrame f;
        // A first byte of 0x10 means port 1, command 0.
        f.command = buffer_[0] & 0x0F;
        f.port = buffer_[0] >> 4;
        f.payload.assign(buffer_.begin() + 1, buffer_.end());
        out.push_back(std::move(f));
      }
      buffer_.clear();
      in_frame_ = true;
      escape_ = false;
    } else if (!in_frame_) {
      continue;
    } else if (escape_) {
      escape_ = false;
      if (b == kTfend) append(kFend);
      else if (b == kTfesc) append(kFesc);
      else {
        // A bad escape drops the frame; its remaining bytes are ignored up to the next FEND.
        buffer_.clear();
        in_frame_ = false;
      }
    } else if (b == kFesc) {
      escape_ = true;
    } else {
      append(b);
    }
  }
  return out;
}

// The port plays no part here: data and settings from every port are treated alike. Of a setting
// only the first payload byte counts.
std::vector<std::vector<std::uint8_t>> apply(std::vector<KissFrame> frames, Params& params) {
  std::vector<std::vector<std::uint8_t>> data;
  for (auto& f : frames) {
    if (f.command == kData) {
      if (!f.payload.empty()) data.push_back(std::move(f.payload));
      continue;
    }
    if (f.payload.empty()) continue;
    const std::uint32_t value = f.payload[0];
    switch (f.command) {
      case kTxDelay: params.tx_delay = value; break;
      case kPersistence: params.persistence = value; break;
      case kSlotTime: params.slot_time = value; break;
      case kTxTail: params.tx_tail = value; break;
      default: break;
    }
  }
  return data;
}

std::vector<std::uint8_t> data_frame(std::span<const std::uint8_t> frame) {
  std::vector<std::uint8_t> out;
  // Room for a few escapes; a frame with more of them just makes the vector grow.
  out.reserve(frame.size() + frame.size() / 16 + 4);
  out.push_back(kFend);
  out.push_back(kData);
  for (std::uint8_t b : frame) {
    if (b == kFend) {
      out.push_back(kFesc);
      out.push_back(kTfend);
    } else if (b == kFesc) {
      out.push_back(kFesc);
      out.push_back(kTfesc);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kFend);
  return out;
}

}  // namespace afsk_modem::kiss
