// The XML settings file: every setting of a session saved to, and loaded from,
// a small XML-like text (one <Properties> block per options block). Read by the
// library's own tag scanner, not by an XML parser: it knows tags, values and
// the five fixed entities, nothing else, so no outside entity can be reached.
#pragma once

#include <cstddef>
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

// Appends a copy of the last options block and makes it current. 0, or -1 when
// memory runs out (the list is then as it was).
int _qv_add_options_set(BarcodeState *session);

// ---- The scanner, for the readers above and their tests ----

// Longest tag the scanner keeps, and longest value text: a value must hold the
// longest text the export writes, a 259-character Pattern or TifSplitPath whose
// every character takes a six-byte escape.
constexpr size_t QV_XML_MAX_TAG = 511;
constexpr size_t QV_XML_MAX_VALUE = 6 * 259;

// Reads the next tag (the text between the next '<' and the '>' after it) into
// tag (QV_XML_MAX_TAG + 1 bytes). 1 a tag; 0 the input ended first; -1 the tag
// was longer than QV_XML_MAX_TAG: it is skipped whole and its start is kept.
int _qv_xml_next_tag_file(FILE *file, char *tag);
int _qv_xml_next_tag_text(const char **cursor, char *tag);

// Reads the value of the tag just read into value (QV_XML_MAX_VALUE + 1 bytes),
// trimmed and unescaped, and leaves the next '<' to be read. A self-closing tag
// loses its '/' and has an empty value. 1, or 0 when the input ends before the
// next '<' or the text is longer than QV_XML_MAX_VALUE.
int _qv_xml_tag_value_file(FILE *file, char *tag, char *value);
int _qv_xml_tag_value_text(const char **cursor, char *tag, char *value);

// Cuts leading and trailing white space, in place; returns text.
char *_qv_trim(char *text);
// Replaces &quot; &apos; &lt; &gt; &amp; (any case) in one left-to-right pass, in
// place; any other '&' stays.
void _qv_xml_unescape(char *text);

// Tests only: the next n block allocations of _qv_add_options_set succeed and the
// one after fails (n < 0: none fails). Applies to the calling thread.
void _qv_fail_options_allocation_after(int n);
