/*
 * Computes the id git gives a blob: the SHA-1 of the header "blob <size>", its NUL, and then the
 * bytes. Sha1 takes bytes through add in pieces of any size and compresses each full 64-byte block
 * into five state words. hex pads the message and renders the state. Because hex calls add itself,
 * it must be the last call on an instance.
 */
#include "git/blob_id.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace wrenfold::git {
namespace {

class Sha1 {
public:
    void add(std::string_view bytes) {
        for (const char c : bytes) {
            // Bytes fill block_ one at a time; at 64 the block is compressed and filling starts
            // over.
            block_[filled_++] = static_cast<std::uint8_t>(c);
            if (filled_ == block_.size()) {
                compress();
                filled_ = 0;
            }
        }
        // Counts every byte added, padding included; hex reads the count before it pads.
        length_ += bytes.size();
    }

    std::string hex() {
        const std::uint64_t bits = length_ * 8;
        const std::string_view one("\x80", 1);
        add(one);
        // For example, 55 bytes put 0x80 at offset 55, so filled_ is 56 at once. With 56 bytes,
        // 0x80 lands at 56, zeros fill the block to 64 and compress it, and 56 more zeros start a
        // second block.
        while (filled_ != 56) {
            add(std::string_view("\0", 1));
        }
        std::array<char, 8> size{};
        // Big-endian order: i = 0 takes the top byte (a shift of 56) and i = 7 the lowest.
        for (int i = 0; i < 8; ++i) {
            size[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
        }
        // These eight bytes bring the block to 64, so add compresses the final block.
        add(std::string_view(size.data(), size.size()));
        std::string out;
        for (const std::uint32_t word : state_) {
            out += fmt::format("{:08x}", word);
        }
        return out;
    }

private:
    // Called with 1, 5 or 30 only; a shift by 32 would be undefined, so by must stay within 1 to
    // 31.
    static std::uint32_t rotate(std::uint32_t value, int by) {
        return (value << by) | (value >> (32 - by));
    }

    void compress() {
        std::array<std::uint32_t, 80> w{};
        for (std::size_t i = 0; i < 16; ++i) {
            // Each word packs four block bytes, most significant byte first.
            w[i] = (std::uint32_t{block_[4 * i]} << 24) | (std::uint32_t{block_[4 * i + 1]} << 16) |
                   (std::uint32_t{block_[4 * i + 2]} << 8) | std::uint32_t{block_[4 * i + 3]};
        }
        for (std::size_t i = 16; i < 80; ++i) {
            w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        }
        std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
        for (std::size_t i = 0; i < 80; ++i) {
            std::uint32_t f = 0;
            std::uint32_t k = 0;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t next = rotate(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotate(b, 30);
            b = a;
            a = next;
        }
        // Adding the working words back into the state chains this block onto the next one.
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
        state_[4] += e;
    }

    std::array<std::uint32_t, 5> state_ = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                           0xC3D2E1F0};
    std::array<std::uint8_t, 64> block_{};
    std::size_t filled_ = 0;
    std::uint64_t length_ = 0;
};

} // namespace

std::string sha1_blob_id(std::string_view bytes) {
    Sha1 sha;
    const std::string head = fmt::format("blob {}", bytes.size());
    // A std::string's data is NUL-terminated, so size() + 1 takes that NUL as well; for "hello\n"
    // the header is "blob 6" plus the NUL, seven bytes.
    sha.add(std::string_view(head.data(), head.size() + 1)); // with its terminating NUL
    sha.add(bytes);
    return sha.hex();
}

} // namespace wrenfold::git
