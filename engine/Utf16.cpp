/*
 * Converts text between UTF-16 code units and UTF-8 bytes in one forward pass each way, with no
 * state kept between calls. Both directions share the surrogate tests and go through one helper
 * that reads or writes a unit in the given byte order. The encoder accepts just the sequence forms
 * the decoder produces, which is what makes the round trip exact, so a change to one direction
 * needs the matching change in the other.
 */
#include "engine/Utf16.h"

namespace qm {

namespace {

std::uint32_t UnitAt(const unsigned char* p, TByteOrder order) {
    return order == TByteOrder::Little ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
}

void PutUnit(std::uint32_t unit, TByteOrder order, char*& out) {
    const char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
    *out++ = order == TByteOrder::Little ? lo : hi;
    *out++ = order == TByteOrder::Little ? hi : lo;
}

bool IsHighSurrogate(std::uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(std::uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

std::size_t DecodeUtf16(const char* in, std::size_t units, TByteOrder order, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    char* const start = out;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = UnitAt(p + 2 * i, order);
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // stays alone. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (IsHighSurrogate(c) && i + 1 < units && IsLowSurrogate(UnitAt(p + 2 * i + 2, order))) {
            c = 0x10000 + ((c - 0xD800) << 10) + (UnitAt(p + 2 * i + 2, order) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | c >> 6);
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {  // a lone surrogate too
            *out++ = static_cast<char>(0xE0 | c >> 12);
            *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | c >> 18);
            *out++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return static_cast<std::size_t>(out - start);
}

std::size_t EncodeUtf16(std::string_view text, TByteOrder order, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    char* const start = out;
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        // The length of the sequence DecodeUtf16 would have written here, or 1 for a byte that
        // begins none (taken as the code unit of its value).
        std::uint32_t c = b;
        std::size_t length = 1;
        // C0 and C1 are left out because they could only begin two-byte forms of values below
        // 0x80, which the decoder writes as one byte.
        if (b >= 0xC2 && b <= 0xDF && i + 1 < n && IsContinuation(p[i + 1])) {
            c = (b & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n && IsContinuation(p[i + 1]) &&
                   IsContinuation(p[i + 2])) {
            const std::uint32_t v =
                (b & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
            // Refuses overlong forms: E0 80 80 keeps length 1, and its three bytes become the
            // units 00E0, 0080 and 0080. Surrogate values pass on purpose, so ED A0 80 gives D800
            // back.
            if (v >= 0x800) {
                c = v;
                length = 3;
            }
        } else if (b >= 0xF0 && b <= 0xF4 && i + 3 < n && IsContinuation(p[i + 1]) &&
                   IsContinuation(p[i + 2]) && IsContinuation(p[i + 3])) {
            const std::uint32_t v = (b & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12 |
                                    (p[i + 2] & 0x3Fu) << 6 | (p[i + 3] & 0x3Fu);
            // The upper limit keeps the high half within DBFF; F4 90 80 80 would be 0x110000 and
            // is taken byte by byte.
            if (v >= 0x10000 && v <= 0x10FFFF) {
                c = v;
                length = 4;
            }
        }
        if (c >= 0x10000) {
            // For 0x1F600 the remainder is 0xF600, whose upper bits 0x3D and lower ten bits 0x200
            // give D83D DE00.
            PutUnit(0xD800 + ((c - 0x10000) >> 10), order, out);
            PutUnit(0xDC00 + ((c - 0x10000) & 0x3FF), order, out);
        } else {
            PutUnit(c, order, out);
        }
        i += length;
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace qm
