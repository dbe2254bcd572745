/* sha1.cpp - SHA-1 message digest (FIPS 180-1). */
#include <string.h>

#include "sha1.h"

static inline uint32_t rol(uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

sha1::sha1()
    : bufLen_(0), totalBytes_(0), done_(false)
{
    h_[0] = 0x67452301u;
    h_[1] = 0xEFCDAB89u;
    h_[2] = 0x98BADCFEu;
    h_[3] = 0x10325476u;
    h_[4] = 0xC3D2E1F0u;
    memset(buf_, 0, sizeof buf_);
    memset(digest_, 0, sizeof digest_);
}

void sha1::block(const uint8_t *p)
{
    uint32_t w[80];
    for (int t = 0; t < 16; t++)
        w[t] = ((uint32_t)p[4 * t] << 24) | ((uint32_t)p[4 * t + 1] << 16) |
               ((uint32_t)p[4 * t + 2] << 8) | (uint32_t)p[4 * t + 3];
    for (int t = 16; t < 80; t++)
        w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int t = 0; t < 80; t++) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t temp = rol(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = temp;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
}

sha1 &sha1::add(const void *data, size_t n)
{
    if (done_)
        return *this;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    totalBytes_ += n;
    while (n > 0) {
        if (bufLen_ == 0 && n >= 64) {
            block(p);
            p += 64;
            n -= 64;
            continue;
        }
        size_t take = 64 - bufLen_;
        if (take > n)
            take = n;
        memcpy(buf_ + bufLen_, p, take);
        bufLen_ += take;
        p += take;
        n -= take;
        if (bufLen_ == 64) {
            block(buf_);
            bufLen_ = 0;
        }
    }
    return *this;
}

sha1 &sha1::add(const char *text)
{
    return add(text, text ? strlen(text) : 0);
}

sha1 &sha1::finalize()
{
    if (done_)
        return *this;
    uint64_t bits = totalBytes_ * 8;
    uint8_t pad = 0x80;
    add(&pad, 1);
    uint8_t zero = 0;
    while (bufLen_ != 56)
        add(&zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; i++)
        len[i] = (uint8_t)(bits >> (56 - 8 * i));
    add(len, 8);
    for (int i = 0; i < 5; i++) {
        digest_[4 * i]     = (uint8_t)(h_[i] >> 24);
        digest_[4 * i + 1] = (uint8_t)(h_[i] >> 16);
        digest_[4 * i + 2] = (uint8_t)(h_[i] >> 8);
        digest_[4 * i + 3] = (uint8_t)h_[i];
    }
    done_ = true;
    return *this;
}

void sha1::print_hex(char *hex, const char *alphabet) const
{
    for (int i = 0; i < DIGEST_SIZE; i++) {
        hex[2 * i]     = alphabet[digest_[i] >> 4];
        hex[2 * i + 1] = alphabet[digest_[i] & 0xF];
    }
    hex[2 * DIGEST_SIZE] = '\0';
}
