/*
 * Turns the argument list into a TCommandLine by looking up each argument in one table, whose
 * entries hold the spellings, the help text and the effect. The help listing is built from the
 * same table, and Offered filters the spellings for both, so the two agree. An effect only sets
 * fields of the result; the parsing loop then reads those fields to see whether to go on.
 */
#include "app/options.h"

#include <algorithm>

#include "platform/platform.h"

namespace lzhdat {
namespace {

struct TOption {
  // Up to three spellings; one that begins with "/" counts only where the
  // system's users expect it ("/?" on Windows).
  const char16_t* names[3];
  const char16_t* help;
  void (*apply)(TCommandLine& line);
};

// One option, one line.
const TOption kOptions[] = {
    {{u"-h", u"--help", u"/?"}, u"this text", [](TCommandLine& l) { l.action = TCommandLine::Action::kHelp; }},
    {{u"--version"}, u"the version", [](TCommandLine& l) { l.action = TCommandLine::Action::kVersion; }},
    {{u"--lh5"}, u"recompress every member that is not -lh5- as -lh5-", [](TCommandLine& l) { l.recompress = true; }},
    {{u"--best"}, u"as --lh5, and smallest: several times slower",
     [](TCommandLine& l) { l.recompress = l.smallest = true; }},
    {{u"--"}, u"ends the options: what follows is a path", [](TCommandLine& l) { l.optionsEnded = true; }},
};

bool Offered(const char16_t* name) {
  // Null fills the unused slots of a shorter list of names, so it is tested before name[0] is
  // read.
  return name != nullptr && (name[0] != u'/' || platform::SlashQuestionAsksForHelp());
}

const TOption* FindOption(const String& argument) {
  for (const TOption& option : kOptions) {
    for (const char16_t* name : option.names) {
      if (Offered(name) && argument == name) return &option;
    }
  }
  return nullptr;
}

String Spellings(const TOption& option) {
  String text;
  for (const char16_t* name : option.names) {
    if (!Offered(name)) continue;
    if (!text.empty()) text += u", ";
    text += name;
  }
  return text;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<String>& arguments) {
  TCommandLine line;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const String& argument = arguments[i];
    if (!line.optionsEnded) {
      if (const TOption* option = FindOption(argument)) {
        option->apply(line);
        // The first deciding argument wins: "--help --bad" gives the help, "--bad --help" is
        // refused.
        if (line.action != TCommandLine::Action::kConvert) return line;
        continue;
      }
      if (argument.size() > 1 && argument[0] == u'-') {
        line.action = TCommandLine::Action::kRefused;
        line.refused = argument;
        return line;
      }
    }
    line.paths.push_back(argument);
  }
  return line;
}

String OptionsHelp() {
  std::size_t width = 0;
  for (const TOption& option : kOptions) width = std::max(width, Spellings(option).size());
  String text;
  for (const TOption& option : kOptions) {
    const String names = Spellings(option);
    // With "/?" offered the widest entry, "-h, --help, /?", has 14 characters, so "--version" with
    // 9 gets 14 - 9 + 3 = 8 spaces.
    text += u"  " + names + String(width - names.size() + 3, u' ') + option.help + u"\n";
  }
  return text;
}

}  // namespace lzhdat
