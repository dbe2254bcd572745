/* caBench.c - Channel Access load client used by tools/bench.
 *
 *   caBench put    SECONDS PV [PV...]  put-callback 1-element writes, one
 *                                      outstanding request per channel
 *   caBench get    SECONDS PV [PV...]  plain gets, one outstanding per channel
 *   caBench monitor SECONDS PV [PV...] counts monitor updates and payload bytes
 *                                      (totals, and one line per channel)
 *   caBench memcpy MIB                 memory-copy bandwidth of this machine
 *
 * A put-callback completes only after the record has processed, so on a
 * record served by a blocking asyn port it measures the whole round trip
 * through the port thread.  Values written alternate between 0 and 1 (or the
 * channel's own current value for "PROC" fields, which only triggers
 * processing).  Results are printed as one line of key=value pairs.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "cadef.h"
#include "epicsEvent.h"
#include "epicsMutex.h"

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

typedef struct {
    chid ch;
    long value;
    int outstanding;
} chanState;

static epicsEventId doneEvent;
static epicsMutexId countLock;
static unsigned long completed, failures;
static volatile int running = 1;

static int connectAll(int n, char **names, chanState *cs)
{
    int i;
    for (i = 0; i < n; i++) {
        if (ca_create_channel(names[i], NULL, NULL, 10, &cs[i].ch) != ECA_NORMAL) {
            fprintf(stderr, "caBench: cannot create channel %s\n", names[i]);
            return -1;
        }
    }
    if (ca_pend_io(10.0) != ECA_NORMAL) {
        for (i = 0; i < n; i++)
            if (ca_state(cs[i].ch) != cs_conn)
                fprintf(stderr, "caBench: %s did not connect\n", names[i]);
        return -1;
    }
    return 0;
}

static void issue(chanState *c, int isPut);

static void putDone(struct event_handler_args args)
{
    chanState *c = (chanState *) args.usr;
    epicsMutexLock(countLock);
    if (args.status == ECA_NORMAL) completed++; else failures++;
    epicsMutexUnlock(countLock);
    if (running) issue(c, 1);
    else { c->outstanding = 0; epicsEventSignal(doneEvent); }
}

static void getDone(struct event_handler_args args)
{
    chanState *c = (chanState *) args.usr;
    epicsMutexLock(countLock);
    if (args.status == ECA_NORMAL) completed++; else failures++;
    epicsMutexUnlock(countLock);
    if (running) issue(c, 0);
    else { c->outstanding = 0; epicsEventSignal(doneEvent); }
}

static void issue(chanState *c, int isPut)
{
    int st;
    c->outstanding = 1;
    if (isPut) {
        dbr_long_t v = (dbr_long_t) (c->value ^= 1);
        st = ca_array_put_callback(DBR_LONG, 1, c->ch, &v, putDone, c);
    } else {
        st = ca_array_get_callback(DBR_LONG, 1, c->ch, getDone, c);
    }
    if (st != ECA_NORMAL) {
        epicsMutexLock(countLock);
        failures++;
        epicsMutexUnlock(countLock);
        c->outstanding = 0;
        epicsEventSignal(doneEvent);
        return;
    }
    ca_flush_io();
}

static int loadTest(int isPut, double seconds, int n, char **names)
{
    chanState *cs = calloc(n, sizeof(*cs));
    double t0, t1;
    int i, busy;
    if (!cs || connectAll(n, names, cs)) return 1;
    t0 = now();
    for (i = 0; i < n; i++) issue(&cs[i], isPut);
    while (now() - t0 < seconds)
        epicsEventWaitWithTimeout(doneEvent, 0.05);
    running = 0;
    t1 = now();
    /* wait for the requests still in flight (bounded) */
    do {
        busy = 0;
        for (i = 0; i < n; i++) busy += cs[i].outstanding;
        if (busy) epicsEventWaitWithTimeout(doneEvent, 0.1);
    } while (busy && now() - t1 < 10);
    printf("mode=%s channels=%d seconds=%.2f completed=%lu failed=%lu rate=%.0f\n",
           isPut ? "put" : "get", n, t1 - t0, completed, failures, completed / (t1 - t0));
    return failures ? 2 : 0;
}

typedef struct {
    unsigned long updates;
    unsigned long long bytes;
} monCount;

static void monitorCb(struct event_handler_args args)
{
    monCount *mc = (monCount *) args.usr;
    if (args.status != ECA_NORMAL) return;
    epicsMutexLock(countLock);
    mc->updates++;
    mc->bytes += (unsigned long long) args.count * dbr_value_size[args.type];
    epicsMutexUnlock(countLock);
}

static int monitorTest(double seconds, int n, char **names)
{
    chanState *cs = calloc(n, sizeof(*cs));
    monCount *mc = calloc(n, sizeof(*mc)), *m0 = calloc(n, sizeof(*m0));
    evid ev;
    unsigned long total = 0;
    unsigned long long totalBytes = 0;
    double t0, span;
    int i, idle = 0;
    if (!cs || !mc || !m0 || connectAll(n, names, cs)) return 1;
    for (i = 0; i < n; i++) {
        /* the channel's own type, so the bytes counted are those on the wire;
         * count 0: the server sends the current element count of each update */
        if (ca_create_subscription(dbf_type_to_DBR(ca_field_type(cs[i].ch)), 0, cs[i].ch, DBE_VALUE,
                                   monitorCb, &mc[i], &ev) != ECA_NORMAL) {
            fprintf(stderr, "caBench: cannot subscribe to %s\n", names[i]);
            return 1;
        }
    }
    ca_flush_io();
    epicsThreadSleep(1.0);               /* skip the first update and warm-up */
    epicsMutexLock(countLock);
    memcpy(m0, mc, n * sizeof(*mc));
    epicsMutexUnlock(countLock);
    t0 = now();
    epicsThreadSleep(seconds);
    epicsMutexLock(countLock);
    span = now() - t0;
    for (i = 0; i < n; i++) {
        unsigned long u = mc[i].updates - m0[i].updates;
        unsigned long long b = mc[i].bytes - m0[i].bytes;
        printf("mode=monitor pv=%s updates=%lu bytes=%llu updates_per_s=%.2f bytes_per_s=%.0f\n",
               names[i], u, b, u / span, b / span);
        total += u;
        totalBytes += b;
        if (u == 0) idle = 1;
    }
    printf("mode=monitor seconds=%.2f updates=%lu bytes=%llu updates_per_s=%.2f bytes_per_s=%.0f\n",
           span, total, totalBytes, total / span, totalBytes / span);
    epicsMutexUnlock(countLock);
    return idle ? 2 : 0;
}

static int memcpyTest(long mib)
{
    size_t size = (size_t) mib << 20;
    char *a = malloc(size), *b = malloc(size);
    double t0, t, best = 0;
    int i, rounds;
    if (!a || !b) { fprintf(stderr, "caBench: out of memory\n"); return 1; }
    memset(a, 1, size);
    memset(b, 2, size);
    for (i = 0; i < 5; i++) {
        t0 = now();
        for (rounds = 0; rounds < 4; rounds++) {
            memcpy(rounds & 1 ? a : b, rounds & 1 ? b : a, size);
        }
        t = now() - t0;
        if (4.0 * size / t > best) best = 4.0 * size / t;
    }
    printf("mode=memcpy block_mib=%ld bytes_per_s=%.0f check=%d\n", mib, best, a[size / 2] + b[size / 3]);
    free(a);
    free(b);
    return 0;
}

int main(int argc, char **argv)
{
    double seconds;
    if (argc >= 3 && strcmp(argv[1], "memcpy") == 0)
        return memcpyTest(atol(argv[2]));
    if (argc < 4) {
        fprintf(stderr, "usage: caBench put|get SECONDS PV...\n"
                        "       caBench monitor SECONDS PV...\n"
                        "       caBench memcpy MIB\n");
        return 1;
    }
    seconds = atof(argv[2]);
    doneEvent = epicsEventMustCreate(epicsEventEmpty);
    countLock = epicsMutexMustCreate();
    ca_context_create(ca_enable_preemptive_callback);
    if (strcmp(argv[1], "put") == 0) return loadTest(1, seconds, argc - 3, argv + 3);
    if (strcmp(argv[1], "get") == 0) return loadTest(0, seconds, argc - 3, argv + 3);
    if (strcmp(argv[1], "monitor") == 0) return monitorTest(seconds, argc - 3, argv + 3);
    fprintf(stderr, "caBench: unknown mode %s\n", argv[1]);
    return 1;
}
