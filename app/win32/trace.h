// The window's trace: with BURNBOX_TRACE set in its environment, the program writes a line
// to standard error for each thing it does to its window that another program cannot read
// back from it (the Close item's state as the program itself reads it, the text colour of
// the status line, the calls that bring the window to the front, the atom another copy
// handed it). Tests and a technician who wonders read it; without the variable the
// program says nothing of these.
#pragma once

#include <string>

namespace burnbox::win32 {

bool TraceOn();
// "burnbox: trace: <line>" to standard error, when the trace is on.
void Trace(const std::string& line);

}  // namespace burnbox::win32
