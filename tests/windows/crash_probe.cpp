// Crashes on purpose, for the test of the Wine runner: one line on standard
// output, then a read through a null pointer, with no handler of its own.
#include <cstdio>

namespace {
volatile int* volatile g_nowhere = nullptr;
}

int main() {
  std::puts("crash probe: reading through a null pointer");
  std::fflush(stdout);
  return *g_nowhere;
}
