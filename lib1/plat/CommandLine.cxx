// Setting parameters from a command line, and the usage text.

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib1/loc/Format.h"
#include "lib1/loc/Locale.h"
#include "lib1/loc/LocaleSetter.h"
#include "lib1/loc/Localize.h"
#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Logger.h"
#include "lib1/plat/PlatMessages.h"
#include "lib1/plat/String.h"
#include "lib1/plat/Utf8.h"

namespace plat {

namespace {

// Ahead of everything else here: the usage and error texts come from it.
platMessages platTexts;

const char* translated(const char* key, int line)
{
  return loc::translate(key, __FILE__, line, false);
}

// Display width in the operating system's locale, as the word wrap
// measures it.
int widthInLocale(const char* text)
{
  loc::LocaleSetter setter(nullptr);
  return utf8Width(text);
}

// Counts from the character after the last newline: "ab", a newline and "cde" give 3, and text
// with no newline gives its full length.
int lastLineLength(const DString& text)
{
  const char* s = text.get();
  const char* nl = std::strrchr(s, '\n');
  return strLen(nl ? nl + 1 : s);
}

// A command-line argument that no parameter takes.
class BadArgument : public Exception {
public:
  explicit BadArgument(const char* text) : Exception(text) { setType("BadCmdLineArg"); }
};

}  // namespace

bool Configuration::isHelpArg(const char* arg)
{
  return strcasecmp(arg, "-help") == 0 || strcasecmp(arg, "--help") == 0 ||
         strcasecmp(arg, "-h") == 0 || strcasecmp(arg, "/?") == 0;
}

bool Configuration::setFromArg(const char* arg, int priority)
{
  // The name starts after one or two dashes and ends at the first '='. For "--size=a=b" the name
  // is "size", of length 4, and the value is "a=b".
  bool dash = arg[0] == '-';
  const char* name = arg;
  if (dash)
    name += arg[1] == '-' ? 2 : 1;
  if (const char* eq = std::strchr(name, '='))
    return setParamN(name, static_cast<int>(eq - name), eq + 1, priority);
  // A bare word is refused below, so the first plain argument ends the parsing in parseArgs.
  if (dash)
    return setParam(name, nullptr, priority);
  return false;
}

bool Configuration::processArg(char**& cursor)
{
  const char* arg = *cursor;
  if (!arg)
    return false;
  // The one-argument forms go first, so a boolean given as "-flag" becomes true and leaves the
  // next argument alone, while a parameter that refuses a null text, such as a binary one, falls
  // through to the two-argument form.
  if (setFromArg(arg, 50))
    return true;
  // Only the one-dash form takes its value from the next argument.
  if (arg[0] == '-' && cursor[1] && setParam(arg + 1, cursor[1], 50)) {
    // Stops on the value; the increment in parseArgs then steps past it.
    cursor++;
    return true;
  }
  return false;
}

void Configuration::parseArgs(char**& cursor, HelpCallback help)
{
  while (processArg(cursor))
    cursor++;
  // The switch is looked for only after processArg has refused it, so a parameter that accepts the
  // name "h" or "help" takes precedence.
  if (!help || !*cursor || !isHelpArg(*cursor))
    return;
  int mode = 0;
  if (const char* next = cursor[1]) {
    if (strcasecmp(next, "all") == 0)
      mode = 1;
    else if (strcasecmp(next, "xml") == 0)
      mode = 2;
  }
  help(mode, this);
}

void Configuration::parseArgsOrThrow(char** cursor, HelpCallback help)
{
  parseArgs(cursor, help);
  // parseArgs leaves the cursor on a help switch too, so if the callback returns, the switch is
  // reported by the exception below.
  if (!*cursor)
    return;
  loc::FormatArg arg(*cursor);
  String bad;
  loc::format(bad, loc::translate("plat_bad_argument", __FILE__, __LINE__, true), &arg);
  char text[256] = "";
  strAppendf(text, "%s%s%s", bad.get(), help ? "  " : "",
             help ? translated("plat_run_with_help", __LINE__) : "");
  throw BadArgument(text);
}

const char* Configuration::paramUsageText()
{
  return translated("plat_configuration_param_usage", __LINE__);
}

void Configuration::printParams(bool all, bool showDefaults, FILE* out, int width,
                                int nameWidth) const
{
  if (descKey)
    fprintf(out, "%s:\n", translated(descKey, __LINE__));
  else
    fprintf(out, "%s Parameters:\n", name);

  std::vector<const ConfigParameter*> shown;
  for (const ConfigParameter* p = params; p; p = p->next) {
    if (p->name[0] == '_')
      continue;
    if (!all && (p->advanced || p->isBinary()))
      continue;
    shown.push_back(p);
  }
  // Sorting a vector of pointers leaves the linked list, whose order decides lookups by name, as
  // it was.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const ConfigParameter* a, const ConfigParameter* b) {
                     return strcasecmp(a->name, b->name) < 0;
                   });

  for (const ConfigParameter* p : shown) {
    DString defaultText(0);
    if (showDefaults) {
      String active;
      active.adopt(p->getActiveText());
      defaultText.appendf("(%s=%s)", translated("plat_configuration_help_default", __LINE__),
                          active.get());
    }
    DString entry;
    // Two spaces, the padded name and " - " take nameWidth + 5 columns, 19 for a nameWidth of 14,
    // and the wrap below is given the same figure.
    entry.appendf("  %-*s - %s", nameWidth, p->name, p->getDescription());
    entry.wordWrapInLocale(width, nameWidth + 5);
    if (!p->isBinary()) {
      // Relies on the wrap above, since the last line is measured as laid out. At width 79, a last
      // line of 70 and a value text of 10 make 81, so the value moves to a new line; 68 and 10
      // make 79 and it stays. The padded newline yields nameWidth + 5 spaces.
      if (lastLineLength(entry) + widthInLocale(defaultText.get()) + 1 > width)
        entry.appendf("%-*c%s", nameWidth + 6, '\n', defaultText.get());
      else
        entry.appendf(" %s", defaultText.get());
      // The added value text may itself be too long for one line.
      entry.wordWrapInLocale(width, nameWidth + 5);
    }
    fprintf(out, "%s\n", entry.get());
  }

  // Each child prints its own title and a separately sorted list.
  for (const Configuration* child : children)
    child->printParams(all, showDefaults, out, width, nameWidth);
}

void Configuration::printUsage(bool all, bool showDefaults) const
{
  DString usage;
  usage.append(paramUsageText());
  usage.wordWrapInLocale(79, 0);
  printf("%s\n\n", usage.get());
  printParams(all, showDefaults, stdout, 79, 14);
  if (all) {
    printf("\n%s\n", translated("plat_configuration_log_names_title", __LINE__));
    LogWriter::printLogNames(79, stdout);
    printf("\n%s\n", translated("plat_configuration_log_dests_title", __LINE__));
    Logger::listLoggers(stdout);
  }
}

}  // namespace plat
