// Two ways in, one per build. Under AddressSanitizer the sanitizer owns malloc, and reports
// every allocation to a hook installed through its interface. Otherwise this file defines the
// allocation functions in the executable, where they take the place of libc's for every
// library of the process, and forwards them to glibc's own entry points (__libc_malloc ...).
// Under valgrind, run with --soname-synonyms=somalloc=nouserintercepts, the counting still
// happens here, and valgrind's replacements of those entry points keep the memory its own.
//
// Neither <cstdlib> nor <malloc.h> is included: their declarations of the same functions carry
// throw() annotations that these definitions do not need to match.
#include "alloc_counter.h"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define DEVCFG_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DEVCFG_ASAN 1
#endif
#endif

namespace devcfg_test {
namespace {

bool g_counting;
long g_count;

void note_allocation()
{
    if (g_counting) {
        ++g_count;
    }
}

}  // namespace
}  // namespace devcfg_test

#ifdef DEVCFG_ASAN

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));

namespace devcfg_test {
namespace {

void on_malloc(const volatile void *, size_t) { note_allocation(); }
void on_free(const volatile void *) {}

void install_hooks()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    (void)installed;
}

}  // namespace
}  // namespace devcfg_test

#else

extern "C" {

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);

__attribute__((visibility("default"))) void *malloc(size_t size)
{
    devcfg_test::note_allocation();
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void *calloc(size_t count, size_t size)
{
    devcfg_test::note_allocation();
    return __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void *realloc(void *p, size_t size)
{
    devcfg_test::note_allocation();
    return __libc_realloc(p, size);
}

__attribute__((visibility("default"))) void *memalign(size_t alignment, size_t size)
{
    devcfg_test::note_allocation();
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *p = memalign(alignment, size);
    if (p == nullptr) {
        return 12;  // ENOMEM
    }
    *out = p;
    return 0;
}

__attribute__((visibility("default"))) void free(void *p) { __libc_free(p); }

}  // extern "C"

// Valgrind replaces libstdc++'s operator new with its own allocator, so the executable brings
// its own, ending in the malloc above.
void *operator new(size_t size)
{
    void *p = malloc(size);
    if (p == nullptr) {
        __builtin_trap();
    }
    return p;
}

void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

namespace devcfg_test {
namespace {

void install_hooks() {}

}  // namespace
}  // namespace devcfg_test

#endif

namespace devcfg_test {

void start_counting_allocations()
{
    install_hooks();
    g_count = 0;
    g_counting = true;
}

long stop_counting_allocations()
{
    g_counting = false;
    return g_count;
}

}  // namespace devcfg_test
