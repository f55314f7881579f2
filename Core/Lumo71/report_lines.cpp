// The two line forms that every step reports through.
#include <cinttypes>
#include <cstdio>

#include "lumo71.h"

void print_elapsed(const char* label, uint64_t start, uint64_t end) {
    // Unsigned arithmetic: a clock that went backwards shows the modulo-2^64
    // difference, never a negative figure.
    const uint64_t millisecs = (end - start) / 1000000u;
    printf("%s%" PRIu64 " millisecs\n", label, millisecs);
}

void report_status_error(const char* format, vtl_status status) {
    // Flushed first, so that with both streams in one file the lines stand
    // in the order in which the run wrote them.
    const char* label = vtl_status_label(status);
    const char* detail = vtl_status_detail(status);
    fflush(stdout);
    fprintf(stderr, format, label, detail);
}
