/* A camera host: reads a live source's video packets and, when the source
 * stalls or drops, closes the reader and opens it again after a wait that
 * doubles with every failed open. Uses only the public header.
 * Usage: camera_reconnect URL [SECONDS] [OPTIONS]
 *   SECONDS  how long to run (default 10)
 *   OPTIONS  the open's "key=value;..." string (default
 *            "rtsp_transport=tcp;start_at_keyframe=1") */
#include <stdio.h>
#include <stdlib.h>

#include "framebridge.h"

#if defined(_WIN32)
#include <windows.h>
static double now_seconds(void) { return (double)GetTickCount64() / 1000.0; }
static void sleep_seconds(double seconds) { Sleep((DWORD)(seconds * 1000)); }
#else
#include <time.h>
static double now_seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}
static void sleep_seconds(double seconds) {
    struct timespec wait;
    wait.tv_sec = (time_t)seconds;
    wait.tv_nsec = (long)((seconds - (double)wait.tv_sec) * 1e9);
    nanosleep(&wait, NULL);
}
#endif

/* Each open and each read ends within this, however the source behaves. */
#define DEADLINE_MS 5000
#define FIRST_WAIT 0.5
#define LAST_WAIT 8.0

/* FFmpeg's and the library's lines, with any password in a URL masked. */
static void log_line(int32_t level, const char* line, void* user) {
    (void)user;
    if (level <= 24) fprintf(stderr, "log: %s\n", line);
}

/* Waits, but not past the end of the run. */
static void wait_until_at_most(double seconds, double end) {
    const double left = end - now_seconds();
    if (left > 0) sleep_seconds(seconds < left ? seconds : left);
}

/* Failures no reopen can mend: wrong credentials, a misspelt option. */
static int is_permanent(int32_t result) {
    return result == FB_READER_UNAUTHORIZED || result == FB_READER_UNKNOWN_OPTION ||
           result == FB_READER_CANNOT_OPEN || result == FB_READER_NO_MEMORY;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: camera_reconnect URL [SECONDS] [OPTIONS]\n");
        return 2;
    }
    const char* url = argv[1];
    const double seconds = argc > 2 ? atof(argv[2]) : 10.0;
    const char* options = argc > 3 ? argv[3] : "rtsp_transport=tcp;start_at_keyframe=1";
    const double end = now_seconds() + seconds;
    double wait = FIRST_WAIT;
    long packets = 0, keyframes = 0, opens = 0, drops = 0;
    int status = 0;

    fbSetLogCallback(log_line, NULL);
    avpInitialize();
    while (now_seconds() < end) {
        void* reader = NULL;
        int32_t result = avpOpenWithOptions(url, options, DEADLINE_MS, &reader);
        if (result != FB_READER_OK) {
            fprintf(stderr, "%s: cannot open: result %d (%s)\n", url, result,
                    DescribeResult(FB_FAMILY_READER, result));
            if (is_permanent(result)) {
                status = 1;
                break;
            }
            wait_until_at_most(wait, end);
            wait = wait * 2 > LAST_WAIT ? LAST_WAIT : wait * 2;
            continue;
        }
        ++opens;
        wait = FIRST_WAIT;

        AvpPacket packet = {0};
        packet.structSize = sizeof packet;
        while (now_seconds() < end && (result = avpReadNextVideoPacket(reader, &packet)) == FB_READER_OK) {
            ++packets;
            keyframes += packet.isKeyframe;
            /* A decoder would take the packet here (SendPacketWithTime). */
        }
        avpClose(reader);
        if (result == FB_READER_OK) break; /* the run is over */
        /* -8 the deadline: a stalled source; -7 a broken connection; -3 the
         * source ended, which a live camera does only when it drops. */
        ++drops;
        fprintf(stderr, "%s: the source dropped: result %d (%s); reconnecting\n", url, result,
                DescribeResult(FB_FAMILY_READER, result));
        wait_until_at_most(wait, end);
    }
    fbSetLogCallback(NULL, NULL);
    printf("%s: %ld packets, %ld keyframes, %ld opens, %ld drops\n", url, packets, keyframes, opens,
           drops);
    return status != 0 ? status : packets > 0 ? 0 : 1;
}
