// A printer's PPD file fetched from the CUPS server and opened.

#ifndef RIDO_PPDFILE_H
#define RIDO_PPDFILE_H

#include <cups/ppd.h>

#include "lib1/plat/String.h"

namespace cups {

class PpdFile {
public:
  // Raises cups::PrintFailed when the file cannot be fetched or opened.
  explicit PpdFile(const char* printer);
  // Closes the PPD and deletes the fetched file.
  ~PpdFile();
  PpdFile(const PpdFile&) = delete;
  PpdFile& operator=(const PpdFile&) = delete;

  float pageWidth(const char* pageSize);
  float pageLength(const char* pageSize);

  plat::String path;
  ppd_file_t* ppd;

private:
  void release();
};

}  // namespace cups

#endif
