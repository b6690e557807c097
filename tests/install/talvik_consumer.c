/* Built against an installed libtalvik with nothing but pkg-config's flags. */
#include <talvik.h>
#include <talvik_version.h>

#include <stdio.h>

int main(void) {
    void* decoder = talvik_open();
    if (!decoder) {
        fprintf(stderr, "talvik_open failed\n");
        return 1;
    }
    talvik_close(decoder);
    printf("%s\n", TALVIK_VERSION);
    return 0;
}
