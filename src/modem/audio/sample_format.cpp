/*
 * Looks up a sample format's printable name, its size in memory and whether it is PCM, by plain
 * switches and comparisons without any state.
 */
#include "modem/audio/sample_format.hpp"

namespace modem::audio {

std::string_view format_name(SampleFormat format) {
  using enum SampleFormat;
  switch (format) {
    case I8: return "i8";
    case I16: return "i16";
    case I24: return "i24";
    case I32: return "i32";
    case I64: return "i64";
    case U8: return "u8";
    case U16: return "u16";
    case U24: return "u24";
    case U32: return "u32";
    case U64: return "u64";
    case F32: return "f32";
    case F64: return "f64";
    case DsdU8: return "dsdu8";
    case DsdU16: return "dsdu16";
    case DsdU32: return "dsdu32";
  }
  return "unknown";
}

// Refuses the same three formats for which with_format returns false, so the two must change
// together.
bool is_pcm(SampleFormat format) {
  return format != SampleFormat::DsdU8 && format != SampleFormat::DsdU16 && format != SampleFormat::DsdU32;
}

std::size_t sample_bytes(SampleFormat format) {
  using enum SampleFormat;
  switch (format) {
    case I8:
    case U8:
    case DsdU8: return 1;
    case I16:
    case U16:
    case DsdU16: return 2;
    case I24:
    case U24:
    case I32:
    case U32:
    case F32:
    case DsdU32: return 4;
    case I64:
    case U64:
    case F64: return 8;
  }
  // Reached only by a value outside the enumerators; the size is thus never zero.
  return 1;
}

}  // namespace modem::audio
