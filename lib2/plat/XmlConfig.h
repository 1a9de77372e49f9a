// The XML form of a parameter set: a document with the root element "config"
// that describes every parameter completely (type, name, help text or its
// key, expert flag, range, enumeration names and every stored value with its
// priority), and the reading of such a document back into a set, which then
// owns the parameters it describes.

#ifndef LIB2_PLAT_XMLCONFIG_H
#define LIB2_PLAT_XMLCONFIG_H

namespace plat {

class Configuration;

class XmlConfig {
public:
  // Chooses which described parameters read() builds.
  class Filter {
  public:
    virtual ~Filter() {}
    // description is the "description" attribute only: null when the
    // element has just "locDesc".
    virtual bool accept(const char* name, const char* description, const char* elementName,
                        bool advanced) = 0;
  };

  // The document for set and its children as a new[] text for the caller;
  // nothing happens when out is null. With useLocDesc, parameters that have
  // a description key are written with it ("locDesc") instead of the text.
  static void write(const Configuration* set, char** out, bool useLocDesc);
  // Clears set (which then owns its parameters) and builds in it the
  // parameters that document describes; parameters built before a failure
  // stay. Parser errors throw "XML error %i:%i %s", malformed descriptions
  // "Incompatible XML config".
  static void read(Configuration* set, const char* document, Filter* filter);
};

}  // namespace plat

#endif
