// File names on this platform are bytes: ANSI and UTF-8 names open the same way.
#pragma once

#include <cstdio>
#include <string>

// fopen that records the failure as the thread's last error.
FILE *_pl_fopen(const char *name, const char *mode);
// Full form of a path (realpath); false when it cannot be had.
bool _pl_full_path(const char *name, std::string &out);
// The folder that holds this library's own module, with a trailing '/'.
std::string _pl_module_folder(void);
