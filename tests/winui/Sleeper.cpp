// A run-type payload for the dialog tests: a console program that works for a few seconds.
#include <windows.h>

int main() {
    Sleep(4000);
    return 0;
}
