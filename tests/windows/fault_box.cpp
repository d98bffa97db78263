// Test helper, never shipped: installs the tool's fault report and then
// faults as its argument says, so that a test can look at the box.
//   lzhdat_fault_box access | divide
#include <cstring>

#include "platform/platform.h"

namespace {

volatile int g_zero = 0;
volatile int g_numerator = 7;

void AccessViolation() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

void DivideByZero() {
  volatile int quotient = g_numerator / g_zero;
  (void)quotient;
}

}  // namespace

int main(int argc, char** argv) {
  lzhdat::platform::InstallFaultReport();
  if (argc == 2 && std::strcmp(argv[1], "access") == 0) AccessViolation();
  if (argc == 2 && std::strcmp(argv[1], "divide") == 0) DivideByZero();
  return 2;  // no fault asked for, or none happened
}
