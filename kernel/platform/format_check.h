// The compiler's check of printf-style arguments. MinGW's C++ runtime formats with its
// own printf, which knows %zu and %llu; "printf" there would check against the older
// Microsoft runtime's rules and warn about them.
#pragma once

#if defined(__MINGW32__)
#define BORVANE_PRINTF_LIKE(format_index, first_argument) \
    __attribute__((format(gnu_printf, format_index, first_argument)))
#else
#define BORVANE_PRINTF_LIKE(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
#endif
