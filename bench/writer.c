/* A stand-in converter that writes a small complete PDF to its last
   argument, so that what the tool does with a converter's output (read its
   ends, flush it, move it into place) is measured. */
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  FILE *out = fopen(argv[argc - 1], "wb");
  if (out == NULL) return 1;
  fputs("%PDF-1.4\n%written\nstartxref\n9\n%%EOF\n", out);
  return fclose(out) == 0 ? 0 : 1;
}
