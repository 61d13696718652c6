/* Preloaded into a program under measurement (LD_PRELOAD), it times the program's mark commands from
 * the outside, without a change to the program: from the first mark command sent to the last one
 * answered, on the monotonic clock that the benchmark's steady_clock reads too. A mark command is a
 * request frame whose kind byte (after the 4-byte length prefix) is one of those listed in
 * QBX_COMMAND_CLOCK_KINDS ("4,5,6"); its answer is the first receive on that socket after it. At exit
 * it writes "first_sent_ns=... last_answered_ns=... commands=... answered=..." to the file named by
 * QBX_COMMAND_CLOCK_OUT. Everything else passes through untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

enum { kMaxFd = 1024 };

static int is_mark_kind[256];
static unsigned char awaiting[kMaxFd]; /* a mark command went out on this socket, not yet answered */
static int64_t first_sent_ns = -1, last_answered_ns = -1;
static long commands, answered;

static int64_t Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

__attribute__((constructor)) static void ReadKinds(void) {
    const char* kinds = getenv("QBX_COMMAND_CLOCK_KINDS");
    for (const char* at = kinds; at != NULL && *at != '\0';) {
        char* end;
        const long kind = strtol(at, &end, 10);
        if (end == at) break;
        if (kind >= 0 && kind < 256) is_mark_kind[kind] = 1;
        at = *end == ',' ? end + 1 : end;
    }
}

__attribute__((destructor)) static void Report(void) {
    const char* path = getenv("QBX_COMMAND_CLOCK_OUT");
    FILE* out = path != NULL ? fopen(path, "w") : NULL;
    if (out == NULL) return;
    fprintf(out, "first_sent_ns=%lld last_answered_ns=%lld commands=%ld answered=%ld\n",
            (long long)first_sent_ns, (long long)last_answered_ns, commands, answered);
    fclose(out);
}

static void Sent(int fd, const void* data, size_t size, ssize_t result) {
    if (result <= 0 || fd < 0 || fd >= kMaxFd || size < 5) return;
    if (!is_mark_kind[((const unsigned char*)data)[4]]) return;
    const int64_t now = Now();
    if (first_sent_ns < 0) first_sent_ns = now;
    awaiting[fd] = 1;
    ++commands;
}

// dlsym's answer as the function it is (POSIX has data and function pointers share a representation).
#define NEXT(real, name)                          \
    do {                                          \
        if (real == NULL) {                       \
            void* found = dlsym(RTLD_NEXT, name); \
            memcpy(&real, &found, sizeof real);   \
        }                                         \
    } while (0)

static void Received(int fd, ssize_t result) {
    if (result <= 0 || fd < 0 || fd >= kMaxFd || !awaiting[fd]) return;
    awaiting[fd] = 0;
    last_answered_ns = Now();
    ++answered;
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
    static ssize_t (*real)(int, const void*, size_t, int);
    NEXT(real, "send");
    const ssize_t result = real(fd, data, size, flags);
    Sent(fd, data, size, result);
    return result;
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, __CONST_SOCKADDR_ARG to, socklen_t length) {
    static ssize_t (*real)(int, const void*, size_t, int, __CONST_SOCKADDR_ARG, socklen_t);
    NEXT(real, "sendto");
    const ssize_t result = real(fd, data, size, flags, to, length);
    Sent(fd, data, size, result);
    return result;
}

ssize_t recv(int fd, void* data, size_t size, int flags) {
    static ssize_t (*real)(int, void*, size_t, int);
    NEXT(real, "recv");
    const ssize_t result = real(fd, data, size, flags);
    Received(fd, result);
    return result;
}

ssize_t recvfrom(int fd, void* data, size_t size, int flags, __SOCKADDR_ARG from, socklen_t* length) {
    static ssize_t (*real)(int, void*, size_t, int, __SOCKADDR_ARG, socklen_t*);
    NEXT(real, "recvfrom");
    const ssize_t result = real(fd, data, size, flags, from, length);
    Received(fd, result);
    return result;
}
