/* The peer of the notifier's start-up benchmark: a program that reads one
   environment variable and exits. */
#include <stdlib.h>

int main(void) { return getenv("MORVENTA_SHOW") != NULL ? 1 : 0; }
