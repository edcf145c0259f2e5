// Marks a function that takes a printf format, so that the compiler checks its callers. On
// Windows the C library's own printf knows no %zu; the project builds with mingw-w64's
// C99 printf there (__USE_MINGW_ANSI_STDIO), whose formats are GNU's.
#pragma once

#if defined(_WIN32)
#define FL_PRINTF_FORMAT(formatIndex, firstIndex) \
  [[gnu::format(gnu_printf, formatIndex, firstIndex)]]
#else
#define FL_PRINTF_FORMAT(formatIndex, firstIndex) [[gnu::format(printf, formatIndex, firstIndex)]]
#endif
