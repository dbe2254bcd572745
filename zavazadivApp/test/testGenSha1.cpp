/* testGenSha1.cpp - the SHA-1 digest against the FIPS 180-1 test vectors. */
#include <string.h>
#include <string>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "../src/sha1.h"

// Checks the sha1 class by hashing known messages and comparing the printed hex text with
// published digests, then by feeding the same bytes in different portions. digestOf hashes a
// message with one add and hands the object to hexOf, which finalizes and prints it. Each sha1
// object here is finalized once, after its last add.
static std::string hexOf(sha1 &h)
{
    char hex[sha1::HEX_SIZE];
    h.finalize().print_hex(hex);
    return hex;
}

static std::string digestOf(const std::string &msg)
{
    sha1 h;
    h.add(msg.data(), msg.size());
    return hexOf(h);
}

MAIN(testGenSha1)
{
    testPlan(0);

    struct { const char *msg; const char *hex; } vectors[] = {
        /* the standard's examples A.1 and A.2 */
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"The quick brown fox jumps over the lazy dog",
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
    };
    for (size_t i = 0; i < sizeof vectors / sizeof vectors[0]; i++)
        testOk(digestOf(vectors[i].msg) == vectors[i].hex, "SHA-1(\"%.20s\")", vectors[i].msg);

    /* A.3: one million "a", fed in uneven pieces across block boundaries */
    {
        sha1 h;
        std::string piece(997, 'a');
        size_t left = 1000000;
        while (left) {
            // The last piece is shorter: 1003 pieces of 997 bytes make 999991, which leaves 9
            // bytes.
            size_t n = left < piece.size() ? left : piece.size();
            h.add(piece.data(), n);
            left -= n;
        }
        testOk(hexOf(h) == "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "SHA-1 of a million a");
    }

    /* message lengths around the padding boundary, whole versus bytewise */
    bool same = true;
    // SHA-1 padding needs 9 bytes, so 55 and 119 are the last lengths that fit one and two 64-byte
    // blocks; the range crosses both.
    for (size_t len = 50; len <= 130; len++) {
        std::string msg(len, 'x');
        // Steps of 7 letters keep neighbouring bytes different, so swapped or dropped bytes change
        // the digest.
        for (size_t k = 0; k < len; k++)
            msg[k] = (char)('a' + (k * 7) % 26);
        sha1 bytewise;
        for (size_t k = 0; k < len; k++)
            bytewise.add(&msg[k], 1);
        if (hexOf(bytewise) != digestOf(msg)) {
            testDiag("length %u differs", (unsigned)len);
            same = false;
        }
    }
    testOk(same, "bytewise and whole input agree for lengths 50..130");

    {
        sha1 h;
        h.add("abc");
        char hex[sha1::HEX_SIZE];
        h.finalize().print_hex(hex, "0123456789ABCDEF");
        testOk(strcmp(hex, "A9993E364706816ABA3E25717850C26C9CD0D89D") == 0,
               "print_hex with an upper-case alphabet, first byte first");
    }
    return testDone();
}
