/* drvZAVAZADIVLimits.h - what an integer register can hold (private header
 * of the port's I/O methods and record rules).
 *
 * A register holds the numbers of its width and signedness: a 16-bit
 * unsigned one 0 to 65535, a 12-bit signed one -2048 to 2047.  A client
 * value outside that range is refused before anything is written, so the
 * register keeps its value and the record shows a WRITE alarm; the same rule
 * as the configuration loader's.  A 32-bit register is the exception on the
 * 32-bit record interfaces: there the record's number is the register's bit
 * pattern (readInt32 shows 0xFFFFFFFF as -1, so writing -1 writes it back).
 */
#ifndef DRV_ZAVAZADIV_LIMITS_H
#define DRV_ZAVAZADIV_LIMITS_H

#include <math.h>
#include <stdio.h>
#include <stdint.h>
#include <exception>
#include <string>

#include <alarm.h>

#include <morb.h>

/* A client value the register cannot hold; the message names value and range. */
class RangeError : public std::exception {
public:
    explicit RangeError(const std::string &text) : text_(text) {}
    virtual ~RangeError() throw() {}
    virtual const char *what() const throw() { return text_.c_str(); }
private:
    std::string text_;
};

/* Width and signedness of an integer register, with its range. */
struct RegisterRange {
    explicit RegisterRange(const IScalVal_Base &reg)
        : bits((unsigned)reg.getSizeBits()), isSigned(reg.isSigned())
    {
        if (bits == 0 || bits > 64)
            bits = 64;
    }
    RegisterRange(unsigned b, bool s) : bits(b == 0 || b > 64 ? 64 : b), isSigned(s) {}

    /* lowest value and the power of two above the highest, exact as doubles */
    double low() const { return isSigned ? -ldexp(1.0, bits - 1) : 0.0; }
    double limit() const { return ldexp(1.0, isSigned ? bits - 1 : bits); }

    bool fits(int64_t v) const
    {
        if (isSigned)
            return bits >= 64 || (v >= -(INT64_C(1) << (bits - 1)) && v < (INT64_C(1) << (bits - 1)));
        return v >= 0 && (bits >= 64 || (uint64_t)v < (UINT64_C(1) << bits));
    }
    bool fitsUnsigned(uint64_t v) const
    {
        if (isSigned)
            return v <= (uint64_t)INT64_MAX && fits((int64_t)v);
        return bits >= 64 || v < (UINT64_C(1) << bits);
    }

    /* "a 16-bit unsigned register (0 to 65535)" */
    std::string describe() const
    {
        char b[120];
        if (isSigned)
            snprintf(b, sizeof b, "a %u-bit signed register (%lld to %lld)", bits,
                     bits >= 64 ? (long long)INT64_MIN : -(1LL << (bits - 1)),
                     bits >= 64 ? (long long)INT64_MAX : (1LL << (bits - 1)) - 1);
        else
            snprintf(b, sizeof b, "a %u-bit unsigned register (0 to %llu)", bits,
                     bits >= 64 ? (unsigned long long)UINT64_MAX : (1ULL << bits) - 1);
        return b;
    }

    unsigned bits;
    bool isSigned;
};

/* prefix of a refusal of array element i ("" for scalars) */
static inline std::string elementText(long i)
{
    if (i < 0)
        return std::string();
    char b[40];
    snprintf(b, sizeof b, "element %ld: ", i);
    return b;
}

/* The register word for a number from a 32-bit record interface.  Below 32
 * bits the number must fit; at 32 bits it is the bit pattern; above 32 bits
 * it is the number itself (sign-extended), which an unsigned register takes
 * only when it is not negative. */
static inline uint64_t wordFromInt32(const RegisterRange &r, epicsInt32 v, long element = -1)
{
    if (r.bits == 32)
        return (uint32_t)v;
    if (!r.fits(v)) {
        char b[40];
        snprintf(b, sizeof b, "value %d", (int)v);
        throw RangeError(elementText(element) + b + " out of range for " + r.describe());
    }
    return (uint64_t)(int64_t)v;
}

/* The register word for a floating-point number: rounded to the nearest
 * whole number (halves away from zero), which must lie in the register's
 * range (exact comparisons: the bounds are powers of two).  NaN has no
 * integer value. */
static inline uint64_t wordFromDouble(const RegisterRange &r, double v, long element = -1)
{
    char b[64];
    snprintf(b, sizeof b, "value %.17g", v);
    if (isnan(v))
        throw RangeError(elementText(element) + b + " is not a number");
    double w = round(v);
    if (w < r.low() || w >= r.limit())
        throw RangeError(elementText(element) + b + " out of range for " + r.describe());
    if (w < 0)
        return (uint64_t)(int64_t)w;
    return (uint64_t)w;
}

/* The number a register word stands for, as a double (exact to 2^53);
 * words of signed registers arrive sign-extended. */
static inline double doubleFromWord(uint64_t word, bool isSigned)
{
    return isSigned ? (double)(int64_t)word : (double)word;
}

/* true when the word's number lies beyond 2^53 either way, where a double
 * holds only some of the integers: such a value is read with a MINOR READ
 * alarm, since it may arrive rounded */
static inline bool beyondExactDouble(uint64_t word, bool isSigned)
{
    return isSigned ? (int64_t)word < -(INT64_C(1) << 53) || (int64_t)word > (INT64_C(1) << 53)
                    : word > (UINT64_C(1) << 53);
}

/* A word of a register wider than 32 bits as a read serves it: the double,
 * and its alarm (MINOR READ where it may arrive rounded). */
struct WideReading {
    double value;
    int alarmStatus, alarmSeverity;
};

static inline WideReading wideReading(uint64_t word, bool isSigned)
{
    WideReading r;
    r.value = doubleFromWord(word, isSigned);
    bool exact = !beyondExactDouble(word, isSigned);
    r.alarmStatus = exact ? NO_ALARM : READ_ALARM;
    r.alarmSeverity = exact ? NO_ALARM : MINOR_ALARM;
    return r;
}

#endif /* DRV_ZAVAZADIV_LIMITS_H */
