// UTF-16 text as the line list holds it: decoded to UTF-8 when it is loaded and encoded back when
// it is saved, so that every code unit survives the round trip. A code unit below 0x80 becomes
// the one byte of its value, so line breaks, blank lines and the folding of the letters a..z
// work per code unit as they work per byte of 8-bit text; any other code unit becomes bytes of
// 0x80 and above. A surrogate that is not half of a pair (no valid UTF-16, but found in files)
// is kept as the three bytes UTF-8 would give its code point (ED A0..BF xx), which the way back
// turns into that code unit again.
//
// Thread safety: plain functions; they only read their input and write their output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm {

enum class TByteOrder : std::uint8_t { Little, Big };

// The byte-order marks of UTF-16 text at the start of an input.
inline constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
inline constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// The most bytes DecodeUtf16 writes for `units` code units.
constexpr std::size_t Utf8RoomFor(std::size_t units) {
    return units * 3;
}

// Decodes `units` code units at `in` (two bytes each, in `order`) to `out`, which has room for
// Utf8RoomFor(units) bytes. Returns the number of bytes written.
std::size_t DecodeUtf16(const char* in, std::size_t units, TByteOrder order, char* out);

// The most bytes EncodeUtf16 writes for `bytes` bytes of text.
constexpr std::size_t Utf16RoomFor(std::size_t bytes) {
    return bytes * 2;
}

// Encodes `text`, as DecodeUtf16 writes it, to `out` in `order` (no mark), which has room for
// Utf16RoomFor(text.size()) bytes. A byte that begins no sequence DecodeUtf16 writes is taken as
// the code unit of its value. Returns the number of bytes written.
std::size_t EncodeUtf16(std::string_view text, TByteOrder order, char* out);

}  // namespace qm
