// Letter case, one code unit to one, by fixed tables from Unicode 5.1.0.
// No locale and no operating-system service is involved.
#pragma once

#include "support/text/string.h"

namespace lzhdat {

char16_t LowerCaseUnit(char16_t unit);
char16_t UpperCaseUnit(char16_t unit);

String ToLowerCase(const String& text);
// ToLowerCase over text itself.
void LowerCaseInPlace(String& text);
String ToUpperCase(const String& text);

}  // namespace lzhdat
