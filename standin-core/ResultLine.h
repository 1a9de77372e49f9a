// The result lines of the stand-in core on its output.
//
// Whoever reads the core's output also writes its requests, and may write
// more of them before it reads: a core that waited to write a line would
// read no request, no RFB client and no answer of root meanwhile, and root
// would wait in turn. So lines are queued, and leave as the output takes
// them.

#ifndef STANDIN_CORE_RESULTLINE_H
#define STANDIN_CORE_RESULTLINE_H

#include <cstddef>
#include <string>

class ResultOutput {
public:
  // Lines are written to fd, which is left in its mode: its file
  // description is shared with the processes that started the core.
  explicit ResultOutput(int fd);

  // Queues the line and a line feed, and writes what the output takes now.
  // Control characters are shown as \xHH, so that a line stays one line
  // whatever text a peer sent.
  void line(const std::string& text);

  int getFd() const { return fd; }
  size_t queued() const { return pending.size(); }
  // Writes what the output takes now, without waiting.
  void deliver();
  // Writes everything, waiting as long as it takes.
  void drain();

private:
  // One write that waits only when asked to; false when the output takes
  // nothing now, or has failed (its reader is gone: the lines are dropped).
  bool writeSome(bool wait);

  int fd;
  std::string pending;
};

#endif
