// Opening a document with the desktop's program for it: xdg-open started
// directly (never through a shell, so no character of the name is ever read as
// shell syntax), in a working folder of the caller's choosing.
#pragma once

// Starts argv[0] (searched on PATH) with argv, the child's working folder set to
// workingFolder, and waits for it to end. Returns 0 when the program ran, else
// an errno value (the program is missing, the folder cannot be entered, ...).
typedef int (*PL_SHELL_LAUNCHER)(const char *const *argv, const char *workingFolder);

// Replaces the launcher (tests); null puts the real one back. Process-wide.
void _pl_set_shell_launcher(PL_SHELL_LAUNCHER launcher);

// xdg-open with the one argument document, in workingFolder, through the
// current launcher. Returns the launcher's result.
int _pl_shell_open(const char *document, const char *workingFolder);
