// One result line of the stand-in core on its output.

#ifndef STANDIN_CORE_RESULTLINE_H
#define STANDIN_CORE_RESULTLINE_H

#include <cstdio>
#include <string>

// Writes the line and a line feed, then flushes. Control characters are
// shown as \xHH, so that a line stays one line whatever text a peer sent.
void printResultLine(FILE* out, const std::string& line);

#endif
