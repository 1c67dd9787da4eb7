/* A library that does nothing but create the file named by KORVAN_LOAD_MARKER when something
   loads it: a test that must not load it checks that the file never appears. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void MarkLoaded(void) {
    const char* path = getenv("KORVAN_LOAD_MARKER");
    if (!path || !*path) return;
    FILE* f = fopen(path, "w");
    if (f) fclose(f);
}
