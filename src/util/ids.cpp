/*
 * Draws bytes from libsodium's generator, after a shared start-up check, and spells them as hex or
 * as letters and digits.
 */
#include "util/ids.hpp"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include <sodium.h>

namespace vedeve::util {
namespace {

void ensure_sodium() {
    // Runs once even when threads race here; sodium_init answers 1 if already started, so only a
    // negative result fails.
    static const int ready = sodium_init();
    if (ready < 0) throw std::runtime_error("libsodium could not start");
}

std::string to_hex(const unsigned char* p, std::size_t n) {
    std::string out;
    out.reserve(n * 2);
    // Two digits and the NUL that snprintf appends.
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        out += buf;
    }
    return out;
}

}  // namespace

std::string new_uuid_hex() {
    ensure_sodium();
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Version 4 goes in the high four bits: 0xab becomes 0x4b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    // The variant sets the top two bits to 10: 0xff becomes 0xbf.
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    return to_hex(b, sizeof b);
}

std::string random_hex(std::size_t n) {
    ensure_sodium();
    std::vector<unsigned char> b(n);
    randombytes_buf(b.data(), n);
    return to_hex(b.data(), n);
}

std::string random_alphanumeric(std::size_t n) {
    ensure_sodium();
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(n);
    // The minus 1 keeps the terminating NUL out of the draw, leaving indexes 0 to 61.
    for (std::size_t i = 0; i < n; ++i) out += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
    return out;
}

}  // namespace vedeve::util
