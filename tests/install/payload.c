/* A payload program for run and self-install tests: leaves ran.txt in its working folder. */
#include <stdio.h>

int main(void) {
    FILE* f = fopen("ran.txt", "w");
    if (f) {
        fputs("ran\n", f);
        fclose(f);
    }
    return EXIT_CODE;
}
