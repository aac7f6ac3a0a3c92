/*
 * kavrelbarcode_results.h - results files and batch jobs.
 *
 * Results files. mtSaveResults writes what the instance's last scan found:
 *   - a name ending in ".csv" (any case): CSV rows are appended, after the header line
 *       Folder,File Name,Count,Index,Error,ID,Value,Type,Hits,Page,Direction,
 *       TopLeftX,TopLeftY,BottomRightX,BottomRightY
 *     when the file is new. One row per barcode (Index from 1); a scan without a
 *     barcode gives one row with Index 1 and the nine barcode fields empty. Text
 *     fields are quoted, a quote inside doubled (RFC 4180): a value holding
 *     commas, quotes or line breaks stays one field. A bitmap scan has no file
 *     name: its Folder and File Name fields are empty.
 *   - any other name: a new XML file with one <Result> block (Folder, FileName,
 *     Count, Error, then per barcode <Barcode> with Value, Type, Hits, Page,
 *     Direction and the four sides of its rectangle as stored: not halved for
 *     fax pages and not reordered, unlike mtGetBarStringPos). The declaration
 *     line names UTF-8. Values use the entities &quot; &amp; &apos; &lt; &gt;
 *     and &#xD; for CR; a byte that XML cannot hold as itself (a control byte other than TAB, LF
 *     and CR, a byte outside well-formed UTF-8, and the bytes of U+FFFE, U+FFFF
 *     and U+E000..U+E0FF) is written as &#xE0HH; where HH is the byte: turn
 *     every character U+E000..U+E0FF back into its byte to get the value exactly.
 *   Error is 0, or -1 (the file could not be read), -2 (a layout that is not
 *   read), -4 (out of memory). After a scan that failed (a negative count) the
 *   file is written with its error and no barcodes.
 *   1 written; 0 when the file cannot be opened or a write or the close fails
 *   (a full disk).
 *
 * Batch jobs. mtProcessXML reads a job file: a settings file (see
 * kavrelbarcode_settings.h) whose root also holds sections
 *     <process>
 *       <file id="A-1">scans/one.tif</file>
 *       <folder>incoming</folder>
 *     </process>
 * Every tag whose name starts with "file" names a file, every one starting with
 * "folder" a folder whose *.tif, *.tiff, *.bmp, *.jpg and *.jpeg files (any
 * case, each once, in name order per pattern) are scanned. An optional id= word
 * goes into each result's ID. The job's settings update the instance's first
 * options block, and its later <Properties> blocks are appended. All results go
 * into outputFile, XML or CSV as above (CSV by the name). A relative entry is
 * looked up from the folder the job last entered (at first the working
 * folder), then in the job file's folder. The job never changes the process's
 * working folder. A folder that cannot be entered gives a row or block with
 * Error -1; so does an entry whose path does not fit 259 characters. A file
 * that cannot be read gives its own row with its error.
 * Returns 1 when the job ran; 0 when the job or output file cannot be opened,
 * the output file is the job file, the settings part or a tag's value cannot be
 * read, or the output cannot be written whole. silent (its low byte): non-zero
 * shows no messages. Afterwards the result getters see the last file of the job.
 *
 * Both are refused (0, last error 1030) while a background scan holds the
 * instance. The qv* forms use the process-wide instance.
 */
#ifndef KAVRELBARCODE_RESULTS_H
#define KAVRELBARCODE_RESULTS_H

#include <stdint.h>

#include "kavrelbarcode.h"

#ifdef __cplusplus
extern "C" {
#endif

QV_API int32_t mtSaveResults(BarcodeInstance *instance, const char *fileName);
QV_API int32_t qvSaveResults(const char *fileName);
QV_API int32_t mtProcessXML(BarcodeInstance *instance, const char *jobFile, const char *outputFile, int32_t silent);
QV_API int32_t qvProcessXML(const char *jobFile, const char *outputFile, int32_t silent);

#ifdef __cplusplus
}
#endif

#endif /* KAVRELBARCODE_RESULTS_H */
