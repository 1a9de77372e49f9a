// Printing a PostScript file on a CUPS destination.

#ifndef RIDO_PRINTPS_H
#define RIDO_PRINTPS_H

namespace cups {

// Prints the file with the destination's own options, as PostScript, fitted
// to the page when fitToPage is set. Raises cups::PrintFailed for an unknown
// printer or a job that CUPS refuses.
void printPS(const char* printer, const char* file, const char* title, bool fitToPage);

}  // namespace cups

#endif
