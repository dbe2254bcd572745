/* sha1.cpp - SHA-1 message digest through nettle. */
#include <string.h>

#include "sha1.h"

// Streams message bytes into a nettle context until finalize() stores the digest, which
// print_hex() then reads.
sha1::sha1()
    : done_(false)
{
    sha1_init(&ctx_);
    memset(digest_, 0, sizeof digest_);
}

sha1 &sha1::add(const void *data, size_t n)
{
    // Bytes added after finalize() are silently dropped.
    if (!done_ && n)
        sha1_update(&ctx_, n, static_cast<const uint8_t *>(data));
    return *this;
}

sha1 &sha1::add(const char *text)
{
    return add(text, strlen(text));
}

sha1 &sha1::finalize()
{
    if (!done_) {
        // This also resets ctx_, so a second pass would store the empty message's digest.
        sha1_digest(&ctx_, DIGEST_SIZE, digest_);
        done_ = true;
    }
    return *this;
}

void sha1::print_hex(char *hex, const char *alphabet) const
{
    for (int i = 0; i < DIGEST_SIZE; i++) {
        // With the default alphabet, 0xa5 gives 'a', then '5'.
        hex[2 * i] = alphabet[digest_[i] >> 4];
        hex[2 * i + 1] = alphabet[digest_[i] & 0xf];
    }
    hex[2 * DIGEST_SIZE] = '\0';
}
