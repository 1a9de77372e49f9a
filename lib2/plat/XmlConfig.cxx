/*
 * Turns a configuration into XML text and back. For writing, the parameters are collected and
 * sorted, and appendElement adds each to one string. For reading, the set is emptied, expat's
 * callbacks fill an XmlTree, and build makes a parameter for each accepted child of the config
 * element before its values are set. Pointers to text in the tree hold only while the tree lives,
 * so build copies what a parameter keeps. Errors leave as exceptions: an XML error with a
 * position, or the message for a document that parses but does not fit.
 */
#include "lib2/plat/XmlConfig.h"

#include <expat.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib1/plat/BinaryParameter.h"
#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/EnumParameter.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/IntParameter.h"
#include "lib1/plat/ParameterWalker.h"
#include "lib1/plat/String.h"
#include "lib1/plat/StringParameter.h"

namespace plat {

namespace {

// Describes the document; neither write nor read validates against it.
const char preamble[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE config [\n"
    "  <!-- the root 'config' can have any number of the                  -->\n"
    "  <!-- following elements: 'bool', 'enum', 'int', and 'string'       -->\n"
    "  <!ELEMENT config (bool?,enum?,int?,string?,binary?)>\n"
    "\n"
    "  <!-- 'value' is an element and requires attributes 'data' and      -->\n"
    "  <!-- 'priority'                                                    -->\n"
    "  <!ELEMENT value (#PCDATA)>\n"
    "  <!ATTLIST value data CDATA #REQUIRED>\n"
    "  <!ATTLIST value priority CDATA #REQUIRED>\n"
    "\n"
    "  <!-- 'bool' is an element and requires attributes 'name',          -->\n"
    "  <!-- 'description' and at least one 'value' element.               -->\n"
    "  <!ELEMENT bool (value+)>\n"
    "  <!ATTLIST bool name CDATA #REQUIRED>\n"
    "  <!ATTLIST bool description CDATA #REQUIRED>\n"
    "  <!ATTLIST bool advanced CDATA \"false\">\n"
    "\n"
    "  <!-- 'enum' is an element and requires attributes 'name',          -->\n"
    "  <!-- 'description' and at least one 'option' & one 'value' element -->\n"
    "  <!ELEMENT enum (opt+,value+)>\n"
    "  <!ATTLIST enum name CDATA #REQUIRED>\n"
    "  <!ATTLIST enum description CDATA #REQUIRED>\n"
    "  <!ATTLIST enum advanced CDATA \"false\">\n"
    "  <!-- 'opt' is an element and requires attribute 'data'           -->\n"
    "  <!ELEMENT opt (#PCDATA)>\n"
    "  <!ATTLIST opt data CDATA #REQUIRED>\n"
    "\n"
    "  <!-- 'int' is an element and requires attributes 'name',           -->\n"
    "  <!-- 'description', optional attributes 'min' and 'max', and at    -->\n"
    "  <!-- least one 'value' element.                                    -->\n"
    "  <!ELEMENT int (value+)>\n"
    "  <!ATTLIST int name CDATA #REQUIRED>\n"
    "  <!ATTLIST int description CDATA #REQUIRED>\n"
    "  <!ATTLIST int advanced CDATA \"false\">\n"
    "  <!ATTLIST int min CDATA #IMPLIED>\n"
    "  <!ATTLIST int max CDATA #IMPLIED>\n"
    "\n"
    "  <!-- 'string' is an element and requires attributes 'name',        -->\n"
    "  <!-- 'description' and at least one 'value' element.               -->\n"
    "  <!ELEMENT string (value+)>\n"
    "  <!ATTLIST string name CDATA #REQUIRED>\n"
    "  <!ATTLIST string description CDATA #REQUIRED>\n"
    "  <!ATTLIST string advanced CDATA \"false\">\n"
    "]>\n";

// Thrown when the XML is well formed but a needed attribute or value is absent, an element's kind
// is unknown or a number is not decimal.
const char incompatible[] = "Incompatible XML config";

// The document is built in a std::string: DString measures its text on
// every append, which makes long documents quadratic.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Escapes nothing, so it is used for fixed markup, element names and numbers; names, descriptions
// and values of parameters go through appendEscaped.
void appendf(std::string& out, const char* format, ...)
{
  va_list args;
  va_start(args, format);
  DString piece;
  piece.vappendf(format, args);
  va_end(args);
  out += piece.get();
}

// Makes text fit for a quoted attribute value. Each source character is looked at once, so the
// ampersand that an escape brings in is not escaped again: "R&D", three characters, is written as
// seven. Null adds nothing and leaves the attribute empty.
void appendEscaped(std::string& out, const char* text)
{
  if (!text)
    return;
  for (const char* p = text; *p; p++) {
    switch (*p) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    default:
      out += *p;
    }
  }
}

// Gives the names that build recognises, so a parameter is read back as the kind it was written
// as. A new kind needs a branch in both places; here it would otherwise pass as a string.
const char* elementNameOf(const ConfigParameter* p)
{
  if (p->isBool())
    return "bool";
  if (p->isEnum())
    return "enum";
  if (p->isInt())
    return "int";
  if (p->isBinary())
    return "binary";
  return "string";
}

void appendElement(std::string& out, const ConfigParameter* p, bool useLocDesc)
{
  const char* element = elementNameOf(p);
  // The key is written only when it is asked for and present; otherwise the description text goes
  // out under its own attribute name. The reader accepts either.
  bool withKey = useLocDesc && p->descKey;
  // Pads the element name to six characters so that the attributes line up: "int" gets three
  // padding spaces before the fixed one, "string" gets none.
  appendf(out, "<%-6s name=\"", element);
  appendEscaped(out, p->name);
  appendf(out, "\"\n        %s=\"", withKey ? "locDesc" : "description");
  appendEscaped(out, withKey ? p->descKey : p->getDescription());
  appendf(out, "\"\n        advanced=\"%s\"", p->advanced ? "true" : "false");
  // The cast is checked as well as isInt. Without an IntParameter no bounds are written, and build
  // then falls back to the full int range.
  const IntParameter* ip = p->isInt() ? dynamic_cast<const IntParameter*>(p) : nullptr;
  if (ip)
    appendf(out, "        min=\"%i\"\n        max=\"%i\"", ip->min, ip->max);
  out += ">\n";
  // Each stored value goes out with its priority, so a reader can restore all the layers and not
  // just the active value.
  for (const auto& value : p->getValues()) {
    out += "    <value data=\"";
    appendEscaped(out, value.second.get());
    appendf(out, "\" priority=\"%i\"/>\n", value.first);
  }
  const EnumParameter* ep = p->isEnum() ? dynamic_cast<const EnumParameter*>(p) : nullptr;
  if (ep) {
    // The list ends with a null pointer, and names itself may be null, in which case no option is
    // written.
    for (int i = 0; ep->names && ep->names[i]; i++) {
      out += "    <opt data=\"";
      appendEscaped(out, ep->names[i]);
      out += "\"/>\n";
    }
  }
  appendf(out, "</%s>\n", element);
}

// The element tree of a parsed document. Elements are kept in one array in
// the order their start tags appear, linked by index, so that neither
// building nor freeing the tree recurses however deep the nesting goes.
class XmlTree {
public:
  // children holds positions in XmlTree::elements, not pointers, because that array moves its
  // elements when it grows. If a holds b and c, and b holds d, the order is a 0, b 1, d 2, c 3;
  // the children of a are then 1 and 3, and those of b just 2.
  struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string> > attributes;
    std::vector<size_t> children;
  };

  // Parses a NUL-terminated UTF-8 document; errors throw "XML error".
  explicit XmlTree(const char* document);

  // The first element named "config" in document order; a document without
  // one is an error at line 0, column 0.
  const Element& config() const;

  const Element& child(const Element& e, size_t i) const { return elements[e.children[i]]; }
  // Null when absent.
  static const char* attribute(const Element& e, const char* name);
  // Ignores case, so "Config" and "CONFIG" match "config", although XML itself tells them apart.
  static bool isNamed(const Element& e, const char* name)
  {
    return strcasecmp(e.name.c_str(), name) == 0;
  }
  size_t countChildren(const Element& e, const char* name) const;

private:
  static void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** atts);
  static void XMLCALL endElement(void* userData, const XML_Char* name);

  std::vector<Element> elements;
  // Positions of the elements whose end tag has not come yet, outermost first; the last one is the
  // parent of the next element to start.
  std::vector<size_t> open;
};

XmlTree::XmlTree(const char* document)
{
  // Forced to UTF-8 whatever the document declares. Expat loads nothing
  // from outside: no handler for external entities is set and parameter
  // entities are never parsed, and its limits on entity expansion stay on.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (!parser)
    throw Exception("XML error 0:0 out of memory");
  // The handlers are static functions, so the tree reaches them as user data.
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, startElement, endElement);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  size_t left = std::strlen(document);
  const char* p = document;
  bool ok = true;
  // Runs at least once, so that an empty document still gets a final call and is refused by expat.
  // XML_Parse takes an int length, hence the pieces: with a 32-bit int, 2000000000 bytes go as
  // 1073741823, not final because 926258177 are left, and then as 926258177, final because left is
  // 0.
  do {
    int chunk = left > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(left);
    left -= chunk;
    ok = XML_Parse(parser, p, chunk, left == 0) == XML_STATUS_OK;
    p += chunk;
  } while (ok && left > 0);
  if (!ok) {
    // Built before the parser is freed, because the position and the error code are read from it.
    // Expat counts lines from 1 but columns from 0, hence the added 1.
    ExceptionFmt e("XML error %i:%i %s", static_cast<int>(XML_GetCurrentLineNumber(parser)),
                   static_cast<int>(XML_GetCurrentColumnNumber(parser)) + 1,
                   XML_ErrorString(XML_GetErrorCode(parser)));
    XML_ParserFree(parser);
    throw e;
  }
  XML_ParserFree(parser);
}

void XMLCALL XmlTree::startElement(void* userData, const XML_Char* name, const XML_Char** atts)
{
  XmlTree* tree = static_cast<XmlTree*>(userData);
  size_t index = tree->elements.size();
  tree->elements.emplace_back();
  // Taken after emplace_back, which may move the array and would leave an earlier reference
  // dangling.
  Element& e = tree->elements.back();
  e.name = name;
  // atts alternates names and values and ends with a null name: with two attributes, i takes 0 and
  // 2 and stops at 4.
  for (int i = 0; atts[i]; i += 2)
    e.attributes.emplace_back(atts[i], atts[i + 1]);
  // With nothing open this is the root element, which has no parent to list it.
  if (!tree->open.empty())
    tree->elements[tree->open.back()].children.push_back(index);
  tree->open.push_back(index);
}

void XMLCALL XmlTree::endElement(void* userData, const XML_Char*)
{
  // Expat treats mismatched tags as a parse error, so the element that ends is the last one opened
  // and its name need not be compared.
  static_cast<XmlTree*>(userData)->open.pop_back();
}

const XmlTree::Element& XmlTree::config() const
{
  // Array order is the order of start tags and depth plays no part: a config element inside a root
  // named "a" is element 1 and is found.
  for (const Element& e : elements) {
    if (isNamed(e, "config"))
      return e;
  }
  throw Exception("XML error 0:0 no 'config' element found");
}

const char* XmlTree::attribute(const Element& e, const char* name)
{
  // The first match wins when a document has names that differ only in case. The result points
  // into the tree's own string.
  for (const auto& a : e.attributes) {
    if (strcasecmp(a.first.c_str(), name) == 0)
      return a.second.c_str();
  }
  return nullptr;
}

size_t XmlTree::countChildren(const Element& e, const char* name) const
{
  // Counts direct children only; a match nested deeper is not seen.
  size_t n = 0;
  for (size_t i : e.children) {
    if (isNamed(elements[i], name))
      n++;
  }
  return n;
}

// Decimal only, the whole text.
int readDecimal(const char* text)
{
  int v;
  if (!strToIntWhole(&v, text, 10))
    throw Exception(incompatible);
  return v;
}

const char* const* copyNames(const XmlTree& tree, const XmlTree::Element& e)
{
  std::vector<const char*> names;
  for (size_t i = 0; i < e.children.size(); i++) {
    const XmlTree::Element& c = tree.child(e, i);
    if (XmlTree::isNamed(c, "opt"))
      names.push_back(XmlTree::attribute(c, "data"));
  }
  // One slot more than there are names, for the null that ends the list: three options take four.
  // An option without data becomes an empty name, so those after it keep their positions.
  const char** copy = new const char*[names.size() + 1];
  for (size_t i = 0; i < names.size(); i++)
    copy[i] = strDup(names[i] ? names[i] : "");
  copy[names.size()] = nullptr;
  return copy;
}

// Builds the parameter that element e describes, registered in set and
// owning its texts.
ConfigParameter* build(const XmlTree& tree, const XmlTree::Element& e, Configuration* set,
                       const char* name, const char* description, const char* locDesc,
                       bool advanced)
{
  // Owned by the parameter once it exists.
  char* n = strDup(name);
  // Just one of text and key is set, and locDesc wins when both attributes are present. The caller
  // has made sure that description is not null when locDesc is.
  char* text = locDesc ? nullptr : strDup(description);
  char* key = locDesc ? strDup(locDesc) : nullptr;
  ConfigParameter* p = nullptr;
  // The parameters start out as false, 0 or empty; the document's values are set by the caller
  // afterwards, each at its own priority.
  if (XmlTree::isNamed(e, "bool")) {
    p = key ? new BoolParameter(n, DescKey(key), false, advanced, set)
            : new BoolParameter(n, text, false, advanced, set);
  } else if (XmlTree::isNamed(e, "int")) {
    const char* minText = XmlTree::attribute(e, "min");
    const char* maxText = XmlTree::attribute(e, "max");
    // A missing bound leaves its side open to the limit of int.
    int min = INT_MIN, max = INT_MAX;
    try {
      if (minText)
        min = readDecimal(minText);
      if (maxText)
        max = readDecimal(maxText);
    } catch (...) {
      // No parameter owns the copies yet, so they are freed here before the error passes on.
      delete[] n;
      delete[] text;
      delete[] key;
      throw;
    }
    p = key ? new IntParameter(n, DescKey(key), 0, advanced, set, min, max)
            : new IntParameter(n, text, 0, advanced, set, min, max);
  } else if (XmlTree::isNamed(e, "enum")) {
    const char* const* names = copyNames(tree, e);
    EnumParameter* ep = key ? new EnumParameter(n, DescKey(key), "", names, advanced, set)
                            : new EnumParameter(n, text, "", names, advanced, set);
    p = ep;
  } else if (XmlTree::isNamed(e, "string")) {
    p = key ? new StringParameter(n, DescKey(key), "", advanced, set)
            : new StringParameter(n, text, "", advanced, set);
  } else if (XmlTree::isNamed(e, "binary")) {
    p = key ? new BinaryParameter(n, DescKey(key), 0, nullptr, set, advanced)
            : new BinaryParameter(n, text, 0, nullptr, set, advanced);
  } else {
    delete[] n;
    delete[] text;
    delete[] key;
    throw Exception(incompatible);
  }
  p->ownsStrings = true;
  return p;
}

}  // namespace

void XmlConfig::write(const Configuration* set, char** out, bool useLocDesc)
{
  // Without a place for the result nothing is done. Otherwise the caller receives a strDup copy,
  // the kind that build releases with delete[].
  if (!out)
    return;
  std::vector<const ConfigParameter*> params;
  for (ParameterWalker w(set, true); w.current(); w.next()) {
    if (w.current()->name[0] != '_')
      params.push_back(w.current());
  }
  // Sorting without regard to case makes the output independent of the walker's order, except
  // among names that differ only in case, which keep it.
  std::stable_sort(params.begin(), params.end(),
                   [](const ConfigParameter* a, const ConfigParameter* b) {
                     return strcasecmp(a->name, b->name) < 0;
                   });
  std::string doc;
  appendf(doc, "%s\n<config>\n", preamble);
  for (const ConfigParameter* p : params)
    appendElement(doc, p, useLocDesc);
  doc += "</config>\n";
  *out = strDup(doc.c_str());
}

void XmlConfig::read(Configuration* set, const char* document, Filter* filter)
{
  // Emptied before the document is parsed, so a call that throws does not bring the old parameters
  // back; those built before the error remain.
  set->clearParams();
  set->ownsParams = true;

  XmlTree tree(document);
  const XmlTree::Element& config = tree.config();
  for (size_t i = 0; i < config.children.size(); i++) {
    const XmlTree::Element& e = tree.child(config, i);
    const char* name = XmlTree::attribute(e, "name");
    const char* description = XmlTree::attribute(e, "description");
    const char* locDesc = XmlTree::attribute(e, "locDesc");
    const char* advancedText = XmlTree::attribute(e, "advanced");
    // Anything but "true" in some mix of case, such as "1" or a missing attribute, counts as not
    // advanced.
    bool advanced = advancedText && strcasecmp(advancedText, "true") == 0;
    // Checked ahead of the filter, so even an element that the filter would turn down needs a
    // name, a description of either sort and a value. Its kind is checked later, in build, and an
    // unknown kind that the filter turns down raises no error.
    if (!name || (!description && !locDesc) || tree.countChildren(e, "value") == 0)
      throw Exception(incompatible);
    // description is null here when the element has only locDesc, so a filter must be ready for
    // that.
    if (filter && !filter->accept(name, description, e.name.c_str(), advanced))
      continue;

    ConfigParameter* p = build(tree, e, set, name, description, locDesc, advanced);
    for (size_t j = 0; j < e.children.size(); j++) {
      const XmlTree::Element& v = tree.child(e, j);
      // Other children, such as the options of an enum that build has already read, are passed
      // over.
      if (!XmlTree::isNamed(v, "value"))
        continue;
      const char* data = XmlTree::attribute(v, "data");
      const char* priority = XmlTree::attribute(v, "priority");
      if (!data || !priority)
        throw Exception(incompatible);
      // Applied in document order: a value of 5 at priority 50 and one of 7 at priority 0 make two
      // calls, one for each priority.
      p->setFromString(data, readDecimal(priority));
    }
  }
}

}  // namespace plat
