// Put ahead of every C++ file that Clang compiles (cmake/Dependencies.cmake).
//
// libstdc++ 12's stable_sort takes its buffer from get_temporary_buffer, deprecated since C++17,
// and Clang reports that use inside the system header at each stable_sort of ours. Clang reads the
// warning state where the header's text lies, so the header is taken in here once with that one
// warning off: deprecations elsewhere, ours included, are still reported.
#pragma once

#if defined(__clang__) && __has_include(<bits/stl_tempbuf.h>)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <bits/stl_tempbuf.h>
#pragma clang diagnostic pop
#endif
