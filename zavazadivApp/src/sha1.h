/* sha1.h - SHA-1 message digest, used for digest record names.
 *
 * A small incremental interface over the SHA-1 of Debian's nettle library. */
#ifndef ZAVAZADIV_SHA1_H
#define ZAVAZADIV_SHA1_H

#include <stddef.h>
#include <stdint.h>

#include <nettle/sha1.h>

class sha1 {
public:
    enum { DIGEST_SIZE = SHA1_DIGEST_SIZE, HEX_SIZE = 2 * SHA1_DIGEST_SIZE + 1 };

    sha1();
    /* Adds bytes to the message; not allowed after finalize(). */
    sha1 &add(const void *data, size_t n);
    /* Adds the bytes of a NUL-terminated text, without the NUL. */
    sha1 &add(const char *text);
    /* Pads the message and computes the digest; further calls do nothing. */
    sha1 &finalize();

    /* The 20-byte digest (finalize() first). */
    const uint8_t *digest() const { return digest_; }
    /* Writes the digest as 40 hex digits plus NUL into hex[HEX_SIZE],
     * first byte first, high nibble first, digits taken from alphabet. */
    void print_hex(char *hex, const char *alphabet = "0123456789abcdef") const;

private:
    struct sha1_ctx ctx_;
    bool     done_;
    uint8_t  digest_[DIGEST_SIZE];
};

#endif
