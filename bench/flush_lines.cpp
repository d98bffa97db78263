// Writes the lines of a file to standard output, flushing after each one, as
// lzhdat flushes each message: the least any program that reports every member
// this way can spend on its console output.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: flush_lines FILE\n", stderr);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  char line[4096];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
  std::fclose(in);
  return 0;
}
