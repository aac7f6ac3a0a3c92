/*
 * kavrelbarcode_accessor_list.h - the one list of property accessors.
 *
 * Each line is KB_ACCESSOR(kind, Name, id, cachedField). Whoever includes this file
 * defines KB_ACCESSOR first; the public header turns each line into declarations, the
 * library into definitions and the tests into checks. No include guard: it is meant
 * to be expanded more than once.
 *
 * A line of kind K1..K7 stands for four exports, qvGet<Name>, qvSet<Name>,
 * mtGet<Name>(instance) and mtSet<Name>(instance, value). The other kinds:
 *   K4_CACHED      kind 4; the setter also writes the instance's cachedField
 *   K4_CACHED_NZ   as K4_CACHED, but a value of 0 is ignored (property and cache keep theirs)
 *   K4_FROM_CACHE  kind 4; the setter also writes cachedField, the getter reads only it
 *   K4_MT_ONLY     kind 4, mtGet<Name> and mtSet<Name> only
 *   K6_PASSWORD    kind 6; the setter also copies the stored text into cachedField
 *   PHOTOMETRIC    getter returns cachedField sign-extended; setter takes 16 bits, writes
 *                  the property and the cache and returns the value sign-extended
 *   SCANRECT       qvSet<Name>(l, t, r, b, mode) and mtSet<Name>(instance, l, t, r, b, mode):
 *                  ScanRectMode, then the rectangle; return 1. No getters.
 *   SCANRECT_A     mtSet<Name> only, the same as mtSetScanRect
 *   LINEJUMP_A     mtGet<Name> returns the low 16 bits of the property; mtSet<Name> takes
 *                  16 bits and stores them sign-extended to 32
 * cachedField is "none" where no cache is written.
 */

/* What each property means and which values it takes: ./build/kb_list_properties. The
   defaults that most often surprise a new caller are noted at their lines below. */

/* Kind 1: the getter zero-extends the 16-bit value; the setter takes 32 bits, stores
   the low 16 and returns all 32. */
KB_ACCESSOR(K1, Code25Checksum, 51, none)
KB_ACCESSOR(K1, Code39NeedStartStop, 22, none)
KB_ACCESSOR(K1, ConvertUPCEToEAN13, 35, none)
KB_ACCESSOR(K1, MedianFilter, 48, none)
KB_ACCESSOR(K1, MultipleRead, 6, none)
KB_ACCESSOR(K1, ReadCodabar, 34, none)
KB_ACCESSOR(K1, ReadCode128, 23, none)
KB_ACCESSOR(K1, ReadCode25, 24, none)
KB_ACCESSOR(K1, ReadCode25ni, 37, none)
KB_ACCESSOR(K1, ReadCode39, 16, none)
/* Off by default: DataBar, and every 2-D symbology (DataMatrix, MicroPDF417, PDF417, QR
   Code). Code 93, Patch codes, short Code 128 and the bar-only 2 of 5 forms are off too. */
KB_ACCESSOR(K1, ReadDatabar, 69, none)
KB_ACCESSOR(K1, ReadDataMatrix, 65, none)
KB_ACCESSOR(K1, ReadEAN13, 17, none)
KB_ACCESSOR(K1, ReadEAN8, 18, none)
KB_ACCESSOR(K1, ReadMicroPDF417, 57, none)
KB_ACCESSOR(K1, ReadPatchCodes, 27, none)
KB_ACCESSOR(K1, ReadPDF417, 47, none)
KB_ACCESSOR(K1, ReadQRCode, 83, none)
KB_ACCESSOR(K1, ReadShortCode128, 56, none)
/* Off by default: a UPC-A symbol is then reported as "EAN13", its value the 13-digit form
   with a leading 0 (less the check digit, see ShowCheckDigit). On: "UPCA" with 11 or 12
   digits; with ReadEAN13 off as well, EAN-13 symbols that do not begin with 0 are dropped. */
KB_ACCESSOR(K1, ReadUPCA, 19, none)
KB_ACCESSOR(K1, ReadUPCE, 20, none)
/* Off by default: EAN-13, EAN-8, UPC-A and UPC-E values come without their check digit
   (an EAN-13 as 12 digits), and so do Code 39 and 2 of 5 values whose check is asked for
   (Code39Checksum, Code25Checksum). The Code 128 check character is never in a value. */
KB_ACCESSOR(K1, ShowCheckDigit, 21, none)
KB_ACCESSOR(K1, UseOverSampling, 29, none)

/* Kind 2: as kind 1, but the getter sign-extends. */
KB_ACCESSOR(K2, BarcodesAtTopOfPage, 106, none)
KB_ACCESSOR(K2, Code128Lenient, 117, none)
KB_ACCESSOR(K2, DataMatrixAutoUTF8, 120, none)
KB_ACCESSOR(K2, Pdf417AutoUTF8, 119, none)
KB_ACCESSOR(K2, Pdf417Debug, 63, none)
KB_ACCESSOR(K2, Pdf417MacroEscapeBackslash, 114, none)
KB_ACCESSOR(K2, PdfImageOnly, 77, none)
KB_ACCESSOR(K2, QRCodeAutoMedianFilter, 126, none)
KB_ACCESSOR(K2, QRCodeAutoUTF8, 100, none)
KB_ACCESSOR(K2, QrCodeReadInverted, 123, none)
KB_ACCESSOR(K2, ReadCode93, 76, none)
KB_ACCESSOR(K2, ReadEAN13Supplemental, 137, none)
KB_ACCESSOR(K2, RotateBy45IfNoBarcode, 122, none)
KB_ACCESSOR(K2, SkewedDatamatrix, 103, none)
KB_ACCESSOR(K2, SkewedLinear, 87, none)
KB_ACCESSOR(K2, UseFastScan, 107, none)
KB_ACCESSOR(K2, UseOldCode128Algorithm, 70, none)
KB_ACCESSOR(K2, UseRunCache, 74, none)
KB_ACCESSOR(K2, WeightLongerBarcodes, 50, none)

/* Kind 3: the getter zero-extends; the setter takes 16 bits and returns them zero-extended. */
KB_ACCESSOR(K3, AllowDuplicateValues, 38, none)
KB_ACCESSOR(K3, Code39Checksum, 42, none)
KB_ACCESSOR(K3, Despeckle, 9, none)
KB_ACCESSOR(K3, ErrorCorrection, 43, none)
KB_ACCESSOR(K3, ExtendedCode39, 41, none)
KB_ACCESSOR(K3, ReadNumeric, 44, none)

/* Kind 4: 16-bit getter and setter; the setter returns the value it was given. */
KB_ACCESSOR(K4_FROM_CACHE, BitmapResolution, 61, cachedBitmapResolution)
KB_ACCESSOR(K4, Code128DebugMode, 125, none)
KB_ACCESSOR(K4, Code128SearchLevel, 129, none)
KB_ACCESSOR(K4, Code39MaxRatioPcnt, 121, none)
KB_ACCESSOR(K4, ColorProcessingLevel, 68, none)
KB_ACCESSOR(K4, ColorThreshold, 25, none)
KB_ACCESSOR(K4, DatabarOptions, 71, none)
KB_ACCESSOR(K4, DataMatrixFinderGapTolerance, 124, none)
KB_ACCESSOR(K4, DataMatrixRectangleSupport, 136, none)
KB_ACCESSOR(K4, DataMatrixSearchLevel, 135, none)
KB_ACCESSOR(K4, DeskewMode, 138, none)
/* The text of 2-D results (PDF417, MicroPDF417, DataMatrix, QR Code): 0 Latin-1 bytes
   (characters above U+00FF dropped), 1 quoted-printable ("=E9"), 2 numeric character
   references ("&#233;"), 3 UTF-8, the default (any other value reads as 3). Values are
   UTF-8 only under 3. Linear values are never converted: they hold the symbol's bytes. */
KB_ACCESSOR(K4, Encoding, 52, none)
KB_ACCESSOR(K4, FastScanLineJump, 108, none)
KB_ACCESSOR(K4, GammaCorrection, 53, none)
KB_ACCESSOR(K4, MaxBarcodesPerPage, 105, none)
KB_ACCESSOR(K4, MaxLength, 32, none)
/* Threads one scan may use, the caller's among them: 4 by default, per instance; 0 every
   processor (at most 16); values above 16 are stored as 16. A program that scans on many
   threads at once, each with its own instance, should set 1 on each. */
KB_ACCESSOR(K4, MaxThreads, 116, none)
KB_ACCESSOR(K4, MedianFilterBias, 113, none)
KB_ACCESSOR(K4, MinLength, 31, none)
KB_ACCESSOR(K4, MinOccurrence, 4, none)
KB_ACCESSOR(K4, MinSeparation, 40, none)
KB_ACCESSOR(K4, MinSpaceBarWidth, 46, none)
KB_ACCESSOR(K4, NoiseReduction, 10, none)
KB_ACCESSOR(K4, PageNo, 13, none)
KB_ACCESSOR(K4, PatchCodeMinOccurrence, 64, none)
KB_ACCESSOR(K4, Pdf417ChannelMode, 110, none)
KB_ACCESSOR(K4_CACHED_NZ, PdfBpp, 58, cachedPdfBpp)
KB_ACCESSOR(K4_CACHED_NZ, PdfDpi, 59, cachedPdfDpi)
KB_ACCESSOR(K4_CACHED, PdfImageExtractOptions, 78, cachedPdfImageExtractOptions)
KB_ACCESSOR(K4_CACHED, PdfImageRasterOptions, 80, cachedPdfImageRasterOptions)
KB_ACCESSOR(K4_CACHED, PdfLocking, 128, cachedPdfLocking)
KB_ACCESSOR(K4, PrefOccurrence, 8, none)
KB_ACCESSOR(K4, QuietZoneSize, 11, none)
KB_ACCESSOR(K4, QuotedPrintableCharSet, 84, none)
KB_ACCESSOR(K4, ReportUnreadBarcodes, 101, none)
KB_ACCESSOR(K4, Rotation, 7, none)
KB_ACCESSOR(K4, ScanDirection, 28, none)
KB_ACCESSOR(K4, ShortCode128MinLength, 62, none)
KB_ACCESSOR(K4_MT_ONLY, ShowCodabarStartStop, 66, none)
KB_ACCESSOR(K4, SkewLineJump, 54, none)
KB_ACCESSOR(K4, SkewTolerance, 36, none)
KB_ACCESSOR(K4, TifSplitMode, 33, none)

/* Kind 5: 32-bit getter and setter. */
KB_ACCESSOR(K5, LineJump, 3, none)
KB_ACCESSOR(K5, TimeOut, 102, none)

/* Kind 6: texts. The getter returns the instance's own text (valid until it is set again
   or the instance is destroyed); the setter returns the pointer it was given. */
KB_ACCESSOR(K6, DebugTraceFile, 12, none)
KB_ACCESSOR(K6, Pattern, 45, none)
KB_ACCESSOR(K6_PASSWORD, PdfPassword, 132, szPdfPasswordCopy)
KB_ACCESSOR(K6, TifSplitPath, 14, none)
KB_ACCESSOR(K6, TifSplitValues, 67, none)

/* Kind 7: ratios that are accepted and ignored: the getter returns 0.0, the setter the
   double it was given. */
KB_ACCESSOR(K7, LowerRatio, 2, none)
KB_ACCESSOR(K7, UpperRatio, 1, none)

/* Accessors of their own shape. */
KB_ACCESSOR(PHOTOMETRIC, Photometric, 60, cachedPhotometric)
KB_ACCESSOR(SCANRECT, ScanRect, 26, none)
KB_ACCESSOR(SCANRECT_A, ScanRectA, 26, none)
KB_ACCESSOR(LINEJUMP_A, LineJumpA, 3, none)
