/* The floor of `qbxnb-marks-cli list` as a whole process: a plain C program that makes the same
 * connections and round trips on raw blocking sockets and prints the same lines, with nothing else
 * (no C++ runtime, no settings beyond the server's address, no per-call deadlines, no text
 * conversion). The server comes from QBXAPI_SERVER ("a.b.c.d:port"), as for the tool. The model names
 * come as arguments, TYPE=NAME, so that the one table of them stays the window's; a crate of a type not
 * given prints "?" for its model, which the benchmark then sees differ from the tool's line.
 *
 * The frames are the wire protocol's (protocol/protocol.h): a 4-byte little-endian body length, then
 * kind, request id (4 bytes LE) and the payload. Exit status 0 when the list came, 1 otherwise. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "qbxapidefine.h"

enum { kOpen = 1, kGetCrates = 2, kGetCrateInfo = 3, kReplyBit = 0x80, kVersion = 1 };

static struct sockaddr_in server;

static int Connect(void) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (connect(fd, (const struct sockaddr*)&server, sizeof server) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    /* A peer that never answers cannot hang the run: one fixed bound per socket. */
    const struct timeval bound = {5, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return fd;
}

static void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(value >> (8 * i));
}

static uint32_t Get32(const uint8_t* at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

enum { kMaxFrame = 4 + 1024 };

/* One request of `kind` with `payload`, one reply frame into `reply` (kMaxFrame bytes, the frame with
 * its length prefix), read as it arrives: a whole frame mostly comes in one receive. Returns the size
 * of the reply's data after its status, or -1 when the exchange failed or the status was not 0. */
static int Call(int fd, uint8_t kind, uint32_t id, const uint8_t* payload, size_t size, uint8_t* reply) {
    uint8_t frame[64];
    Put32(frame, (uint32_t)(5 + size));
    frame[4] = kind;
    Put32(frame + 5, id);
    if (size > 0) memcpy(frame + 9, payload, size);
    if (send(fd, frame, 9 + size, MSG_NOSIGNAL) != (ssize_t)(9 + size)) return -1;
    size_t have = 0, want = kMaxFrame;
    while (have < want) {
        const ssize_t n = recv(fd, reply + have, want - have, 0);
        if (n <= 0) return -1;
        have += (size_t)n;
        if (have >= 4) {
            want = 4 + Get32(reply);
            if (want < 4 + 9 || want > kMaxFrame) return -1;
        }
    }
    if (have != want || reply[4] != (kind | kReplyBit) || Get32(reply + 5) != id || Get32(reply + 9) != 0)
        return -1;
    return (int)(want - 4 - 9);
}

static int Open(int fd, const char* serial) {
    uint8_t payload[2 + QBX_SERIAL_SIZE] = {kVersion, 0};
    memcpy(payload + 2, serial, strnlen(serial, QBX_SERIAL_SIZE));
    uint8_t reply[kMaxFrame];
    return Call(fd, kOpen, 1, payload, sizeof payload, reply) >= 0;
}

int main(int argc, char** argv) {
    const char* setting = getenv("QBXAPI_SERVER");
    const char* colon = setting ? strrchr(setting, ':') : NULL;
    char host[64];
    if (colon == NULL || (size_t)(colon - setting) >= sizeof host) return 1;
    memcpy(host, setting, (size_t)(colon - setting));
    host[colon - setting] = '\0';
    server.sin_family = AF_INET;
    server.sin_port = htons((uint16_t)atoi(colon + 1));
    if (inet_pton(AF_INET, host, &server.sin_addr) != 1) return 1;

    const int control = Connect();
    uint8_t list[kMaxFrame];
    const int size =
        control < 0 || !Open(control, QBX_SERVER_SERIAL) ? -1 : Call(control, kGetCrates, 2, NULL, 0, list);
    if (size < 1) return 1;
    const int count = list[13];
    for (int k = 0; k < count && 1 + (k + 1) * QBX_SERIAL_SIZE <= size; ++k) {
        char serial[QBX_SERIAL_SIZE + 1] = {0};
        memcpy(serial, list + 14 + k * QBX_SERIAL_SIZE, QBX_SERIAL_SIZE);
        const int fd = Connect();
        uint8_t info[kMaxFrame];
        if (fd >= 0 && Open(fd, serial) && Call(fd, kGetCrateInfo, 2, NULL, 0, info) >= 2) {
            const char* model = "?";
            for (int a = 1; a < argc; ++a) {
                char* end;
                if (strtol(argv[a], &end, 10) == info[13] && *end == '=') model = end + 1;
            }
            printf("%s: %s\n", model, serial);
        }
        if (fd >= 0) close(fd);
    }
    close(control);
    return fflush(stdout) == 0 ? 0 : 1;
}
