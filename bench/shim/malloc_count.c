/* Counts heap allocations per thread of the process it is preloaded into
 * (LD_PRELOAD), for the round-trip benchmark. The counts live in a shared
 * file named by TES_MALLOC_COUNT_FILE, so the benchmark reads them while the
 * worker runs: one slot per thread, { tid, allocations }.
 *
 * Counted: malloc, calloc, realloc, aligned_alloc, posix_memalign, memalign
 * (operator new ends in malloc in libstdc++). Nothing is counted until the
 * file is mapped, and nothing here allocates. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#define TES_SLOTS 256

struct TesSlot
{
    _Atomic int32_t tid;
    int32_t pad;
    _Atomic uint64_t allocations;
};

struct TesCounts
{
    _Atomic uint32_t used;
    uint32_t pad;
    struct TesSlot slots[TES_SLOTS];
};

static struct TesCounts* counts;
static _Atomic int mapping;
static __thread struct TesSlot* mySlot;
static __thread int inside;

static void* (*realMalloc) (size_t);
static void* (*realCalloc) (size_t, size_t);
static void* (*realRealloc) (void*, size_t);
static void* (*realAlignedAlloc) (size_t, size_t);
static int (*realPosixMemalign) (void**, size_t, size_t);
static void* (*realMemalign) (size_t, size_t);

/* dlsym may allocate before the real functions are known: serve it from here. */
static char bootstrap[16384];
static size_t bootstrapUsed;
static int resolving;

static void* bootAlloc (size_t n)
{
    n = (n + 15) & ~(size_t) 15;
    if (bootstrapUsed + n > sizeof (bootstrap))
        return NULL;
    void* p = bootstrap + bootstrapUsed;
    bootstrapUsed += n;
    memset (p, 0, n);
    return p;
}

static void resolve (void)
{
    if (realMalloc != NULL || resolving)
        return;
    resolving = 1;
    realCalloc = dlsym (RTLD_NEXT, "calloc");
    realMalloc = dlsym (RTLD_NEXT, "malloc");
    realRealloc = dlsym (RTLD_NEXT, "realloc");
    realAlignedAlloc = dlsym (RTLD_NEXT, "aligned_alloc");
    realPosixMemalign = dlsym (RTLD_NEXT, "posix_memalign");
    realMemalign = dlsym (RTLD_NEXT, "memalign");
    resolving = 0;
}

static void mapCounts (void)
{
    int expected = 0;
    if (! atomic_compare_exchange_strong (&mapping, &expected, 1))
        return;
    const char* name = getenv ("TES_MALLOC_COUNT_FILE");
    if (name == NULL)
        return;
    int fd = open (name, O_RDWR);
    if (fd < 0)
        return;
    void* p = mmap (NULL, sizeof (struct TesCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close (fd);
    if (p != MAP_FAILED)
        counts = (struct TesCounts*) p;
}

static void count (void)
{
    if (inside)
        return;
    inside = 1;
    if (counts == NULL)
        mapCounts();
    if (counts != NULL)
    {
        if (mySlot == NULL)
        {
            uint32_t i = atomic_fetch_add (&counts->used, 1);
            if (i < TES_SLOTS)
            {
                mySlot = &counts->slots[i];
                atomic_store (&mySlot->tid, (int32_t) syscall (SYS_gettid));
            }
        }
        if (mySlot != NULL)
            atomic_fetch_add_explicit (&mySlot->allocations, 1, memory_order_relaxed);
    }
    inside = 0;
}

void* malloc (size_t n)
{
    resolve();
    if (realMalloc == NULL)
        return bootAlloc (n);
    count();
    return realMalloc (n);
}

void* calloc (size_t a, size_t b)
{
    resolve();
    if (realCalloc == NULL)
        return bootAlloc (a * b);
    count();
    return realCalloc (a, b);
}

void* realloc (void* p, size_t n)
{
    resolve();
    if ((char*) p >= bootstrap && (char*) p < bootstrap + sizeof (bootstrap))
    {
        void* q = malloc (n);
        if (q != NULL)
            memcpy (q, p, n < (size_t) (bootstrap + sizeof (bootstrap) - (char*) p) ? n : (size_t) (bootstrap + sizeof (bootstrap) - (char*) p));
        return q;
    }
    count();
    return realRealloc (p, n);
}

void free (void* p)
{
    static void (*realFree) (void*);
    if ((char*) p >= bootstrap && (char*) p < bootstrap + sizeof (bootstrap))
        return;
    if (realFree == NULL)
        realFree = dlsym (RTLD_NEXT, "free");
    realFree (p);
}

void* aligned_alloc (size_t a, size_t n)
{
    resolve();
    count();
    return realAlignedAlloc (a, n);
}

int posix_memalign (void** out, size_t a, size_t n)
{
    resolve();
    count();
    return realPosixMemalign (out, a, n);
}

void* memalign (size_t a, size_t n)
{
    resolve();
    count();
    return realMemalign (a, n);
}
