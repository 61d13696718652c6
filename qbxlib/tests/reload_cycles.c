/* A program that loads the library as a plug-in host does, over and over: dlopen, one call, dlclose.
 * Whatever a load allocates must go with the unload, or a long-running host grows with every cycle.
 * Usage: reload_cycles LIBRARY. Exits 0 when 1,000 cycles grow the heap by less than 1 MiB, 77 (a
 * skip) under a sanitizer, whose allocator mallinfo2 does not see. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include "qbxapi.h"

#if defined(__SANITIZE_ADDRESS__)
#define QBX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QBX_SANITIZED 1
#endif
#endif

enum { kCycles = 1000 };
static const size_t kBound = 1024 * 1024;

typedef const char*(QBXAPI_CALL* ErrorStringFn)(int32_t);

/* What malloc holds for the program: small blocks in the arenas and large ones mapped apart. */
static size_t HeapInUse(void) {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

static int Cycle(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
        return 0;
    }
    ErrorStringFn error_string = (ErrorStringFn)dlsym(library, "QBX_GetErrorString");
    const char* text = error_string != NULL ? error_string(QBX_ERR_SERVER_UNREACHABLE) : NULL;
    if (text == NULL || text[0] == '\0') {
        fprintf(stderr, "QBX_GetErrorString gave no text\n");
        dlclose(library);
        return 0;
    }
    if (dlclose(library) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
#ifdef QBX_SANITIZED
    (void)argc;
    (void)argv;
    puts("skipped: the sanitizer's allocator is not malloc's, mallinfo2 cannot see it");
    return 77;
#else
    if (argc != 2) {
        fprintf(stderr, "usage: reload_cycles LIBRARY\n");
        return 2;
    }
    /* The first load also brings what the library needs and the system keeps loaded once it is
     * there; only what every further cycle adds is the library's own. */
    if (!Cycle(argv[1])) return 1;
    const size_t before = HeapInUse();
    for (int i = 0; i < kCycles; ++i) {
        if (!Cycle(argv[1])) return 1;
    }
    const size_t after = HeapInUse();
    const long long grown = (long long)after - (long long)before;
    printf("%d cycles of dlopen, QBX_GetErrorString, dlclose: heap grown by %lld bytes (%.1f per cycle)\n",
           kCycles, grown, (double)grown / kCycles);
    if (after > before && after - before >= kBound) {
        fprintf(stderr, "failed: the heap grew by %lld bytes, the bound is %zu\n", grown, kBound);
        return 1;
    }
    return 0;
#endif
}
