// The XML settings file: every setting of a session saved to, and loaded from,
// a small XML-like text (one <Properties> block per options block). Read by the
// library's own tag scanner, not by an XML parser: it knows tags, values and
// the five fixed entities, nothing else, so no outside entity can be reached.
#pragma once

#include <cstdio>

struct BarcodeState;

// Writes the session's settings to path. 1 written, 0 when the file cannot be
// created or written.
int _qv_export_xml_settings(BarcodeState *session, const char *path);

// Loads settings from a file name, or from the text itself when it starts with
// '<'. 1 loaded, 0 failed (a message unless silent).
int _qv_load_xml_settings(BarcodeState *session, const char *pathOrText, int silent);

// The two readers behind the load. They read the blocks into the session's
// current block and append later blocks (_qv_add_options_set); the blocks the
// session already holds are left as they are. 1 or 0.
int _qv_load_xml_settings_file(BarcodeState *session, FILE *file, int silent);
int _qv_load_xml_settings_text(BarcodeState *session, const char **cursor, int silent);

// Appends a copy of the last options block and makes it current; -1 when
// memory runs out.
int _qv_add_options_set(BarcodeState *session);
