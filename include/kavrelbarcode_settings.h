/*
 * kavrelbarcode_settings.h - saving every setting of an instance to a settings
 * file and loading it back.
 *
 * The file (written with LF line ends; CR LF is read as well):
 *
 *   <xml version='1.0' encoding='iso-8859-1'>
 *   	<KavrelBarcode>
 *   		<Properties>
 *   			<AllowDuplicateValues>1</AllowDuplicateValues>
 *   			...  109 settings, one a line, by their property names
 *   		</Properties>
 *   		<Properties>  ...  one block per options block  </Properties>
 *   	</KavrelBarcode>
 *   </xml>
 *
 * Each <Properties> block holds one options block. The first sets the instance's
 * own settings; each later one starts as a copy of the block before it, changes
 * what it names, and applies to the page its PageNo names (0: every page). The
 * settings that belong to the whole instance (MaxThreads, the Pdf* settings,
 * TifSplitPath, ...) are written in every block; on loading, the last block that
 * names one decides it. Numbers are decimal: LineJump and TimeOut as signed
 * 32-bit values, the others as 0..65535 (a value outside that range is taken
 * modulo 65536; a number beyond the 32-bit range counts as the nearest 32-bit
 * value). Pattern and TifSplitPath are texts with &quot; &amp; &apos; &lt; &gt;
 * for the five characters that need them; white space around a value is dropped.
 *
 * The reader is a simple tag scanner, not an XML parser: keys are matched
 * without regard to case; a tag <Key/> sets the number 0 or the empty text; a
 * <Comment> element is ignored; tags outside a block are ignored; anything else
 * inside a block (an unknown name, an XML comment) stops the load. No entity
 * other than the five above is expanded, and nothing outside the file is read.
 * The settings text may also be given directly (any text starting with '<'), and
 * such a text may be a plain list of property tags without the root element:
 * "<FilePathEncoding>1</FilePathEncoding><ReadQRCode>1</ReadQRCode>".
 */
#ifndef KAVRELBARCODE_SETTINGS_H
#define KAVRELBARCODE_SETTINGS_H

#include <stdint.h>

#include "kavrelbarcode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads a settings file by name (in FilePathEncoding's encoding), or the settings
   text itself when fileNameOrXml starts with '<'. Settings the file does not name
   keep their values; the options blocks after the first are replaced by the
   file's later blocks, and the first block is current afterwards (so a setter
   called next changes the first block). Returns 1 loaded, 0 failed. A failed load
   keeps what it set before the failure. Unless the low byte of silent is non-zero
   the failure is reported as a message:
     "Cannot open xml file <name>"
     "Failed to get a value for tag <Key>"  (the input ends inside a value, or a
                                            value is longer than 1554 characters)
     "Invalid property name: <Key>"
     and a message naming the missing <KavrelBarcode> element.
   Running out of memory for a later block also fails the load (0); the blocks
   read before it stay. Refused with 0 and last error 1030 while a background scan
   holds the instance (nothing is read or changed). */
QV_API int32_t mtLoadXMLSettings(BarcodeInstance *instance, const char *fileNameOrXml, int32_t silent);
QV_API int32_t qvLoadXMLSettings(const char *fileNameOrXml, int32_t silent);

/* Writes every options block of the instance to a settings file, replacing it.
   Returns 1 written, 0 when the file cannot be created or a write or its close
   fails (a full disk); no message. Refused with 0 and last error 1030 while a
   background scan holds the instance (no file is touched). */
QV_API int32_t mtExportXMLSettings(BarcodeInstance *instance, const char *fileName);
QV_API int32_t qvExportXMLSettings(const char *fileName);

#ifdef __cplusplus
}
#endif

#endif /* KAVRELBARCODE_SETTINGS_H */
