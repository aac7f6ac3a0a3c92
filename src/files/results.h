// Results files: the found list of a session's last scan written as XML (one
// <Result> block per scanned file inside the settings file's frame) or as CSV
// rows (one per found barcode, appended).
//
// Both forms are read back by ordinary tools:
// - CSV follows RFC 4180: every text field is quoted and a quote inside it is
//   doubled, so a value holding commas, quotes or line breaks stays one field of
//   one row. Every row has the header's 15 columns; a folder that cannot be
//   given is an empty field, never a missing one.
// - XML is well-formed and its declaration line names UTF-8, the encoding the
//   values are written in. Besides the five entities (&quot; &amp; &apos; &lt;
//   &gt;) and &#xD; for CR (which a parser would turn into LF), a byte that XML
//   cannot carry as itself is written as the character reference &#xE0HH;
//   (U+E000 + the byte, from the Private Use Area): a control byte other than
//   TAB, LF and CR, a byte that is not part of a well-formed
//   UTF-8 sequence, the bytes of U+FFFE and U+FFFF, and the bytes of a character
//   of U+E000..U+E0FF itself. A reader gets the original bytes back by turning
//   every character U+E000..U+E0FF into the byte it stands for and every other
//   character into its UTF-8 bytes.
//
// Every write and the close are checked: a full disk gives 0, never 1.
#pragma once

#include <cstddef>
#include <cstdio>

struct BarcodeState;

// The longest path the name buffers hold (260 bytes with the terminator).
constexpr size_t QV_MAX_PATH_CHARS = 259;

// The header line of a CSV results file (with its LF).
extern const char *const QV_CSV_HEADER;

// Writes the session's last scan to path: CSV rows appended for a name ending in
// ".csv" (any case; the header only when the file is new), else a new XML file
// with one result block. 1 written; 0 when the file cannot be opened or a write
// or the close fails (no message).
//
// scanFailed: the last scan failed as a whole (its count is negative). Its
// file is then written with its error and no barcodes: a file that could not be
// opened leaves the found list of the scan before it, which must not appear
// under the new name.
int _qv_save_results(BarcodeState *session, const char *path, int scanFailed = 0);

// 1 when the name's last four characters are ".csv" in any case.
int _qv_is_csv_name(const char *path);

// The folder of a path: the text before its last '/' or '\' (empty when that
// is its first character), or the current directory when it has neither. 0, or
// -1 when it does not fit size bytes or the current directory cannot be had
// (buffer then empty).
int _qv_folder_of_path(const char *path, char *buffer, size_t size);
// The text after the last '/' or '\' of path (all of it when it has neither),
// cut to fit size bytes.
void _qv_file_of_path(char *buffer, size_t size, const char *path);

// The pieces of both writers, for the batch job. Each returns 1, or 0 when a
// write failed.
//
// The declaration line and the root start tag; the root end and the last line.
int _qv_xml_write_results_start(FILE *file);
int _qv_xml_write_results_end(FILE *file);
// One result block of the session's last scan, with the batch identifier (null
// or empty: none).
int _qv_write_results_xml(const char *identifier, FILE *file, BarcodeState *session);
// The CSV rows of the session's last scan.
int _qv_write_results_csv(FILE *file, BarcodeState *session, const char *identifier);
// The block or row of a file the job refused without scanning it (its path does
// not fit): the name, no barcodes and the given error.
int _qv_write_unscanned_file(FILE *file, const char *name, int error, const char *identifier, int csv);
// The block or row of a folder a batch job cannot enter: the folder and Error -1.
int _qv_xml_write_folder_error(FILE *file, const char *folder, int csv);
// Text with the XML escapes above.
int _qv_xml_write_escaped(const char *text, FILE *file);
// Text as the body of a quoted CSV field (quotes doubled, no surrounding quotes).
int _qv_csv_write_quoted(const char *text, FILE *file);
