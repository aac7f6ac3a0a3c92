package Kavrel;

/**
 * Barcode reading through the native library libkavrelbarcode.
 *
 * <p>A session is a handle (the native instance's address) from {@link #CreateSession};
 * every other method takes it first. A session is used by one thread at a time; several
 * sessions may work at once on several threads. Release each with {@link #FreeSession}:
 * a second release of the same handle does nothing, and every method refuses a handle of
 * 0 or one that was released (results read as empty, numbers as 0, settings are ignored).
 *
 * <p>Strings cross as Unicode: file names and texts may hold any character, those
 * outside the Basic Multilingual Plane included; a null string, or one holding U+0000,
 * is refused. Text the library holds that is not UTF-8 (values read under an
 * {@code Encoding} other than 3, raw bytes of linear symbols) comes back with U+FFFD in
 * place of each ill-formed byte sequence.
 *
 * <p>Each property has a {@code Set<Name>}/{@code Get<Name>} pair. A setter stores the
 * low 16 bits of its value and returns the value: whole for the on/off properties, cut
 * to a signed 16-bit number for the others. {@code LineJump} and {@code TimeOut} take and
 * give the whole int. {@code PdfBpp} and {@code PdfDpi} ignore a value whose low 16 bits
 * are 0. A getter gives the stored value as a signed 16-bit number; the on/off switches
 * read unsigned ({@code MultipleRead}, {@code ReadCode39}, {@code Code39Checksum},
 * {@code MedianFilter}, ...), except {@code ReadCode93}, {@code UseFastScan},
 * {@code BarcodesAtTopOfPage}, {@code SkewedDatamatrix}, {@code SkewedLinear},
 * {@code PdfImageOnly} and {@code ReadEAN13Supplemental}, which read signed as the C
 * getters do. The text setters return the string they were given.
 *
 * <p>Properties without a pair here (MaxThreads, FilePathEncoding, ...) are set with
 * {@link #DoLoadXMLSettings}, which takes a settings file or the XML text itself.
 */
public class Barcode {
    static {
        System.loadLibrary("kavrelbarcode");
    }

    /** A new session, or 0 when it cannot be made. */
    public native long CreateSession();
    /** Releases a session; nothing happens for 0 or a handle already released. */
    public native void FreeSession(long handle);

    /** Scans a file (TIFF, JPEG, PNG, GIF, BMP, PDF); the number of barcodes, or a negative error. */
    public native int DoScanBarCode(long handle, String fileName);
    /** Loads settings from a file, or from the XML text itself when it starts with '&lt;': 1 loaded, 0 failed. */
    public native int DoLoadXMLSettings(long handle, String pathOrXml);
    /** The value of result index (from 1), or "" outside 1..count. */
    public native String DoGetBarString(long handle, int index);
    /** The type name of result index ("CODE39", "QRCODE", ...), or "" outside 1..count. */
    public native String DoGetBarStringType(long handle, int index);
    /**
     * The rectangle of result index: which 1 left, 2 top, 3 width (right - left), 4 height
     * (bottom - top), -1 for an index outside the results; any other which gives the page
     * (from 1), or -1 (the page set with PageNo, when one is set).
     */
    public native int DoGetBarStringRect(long handle, int index, int which);
    /** Limits scans to a rectangle (mode 1: in percent of width and height); -1 values: the whole page. 1. */
    public native int DoSetScanRect(long handle, int left, int top, int right, int bottom, int mode);
    /** The session's last error code, 0 when none. */
    public native int DoGetLastError(long handle);
    /** The system error saved with the last error code, or 0. */
    public native int DoGetLastWinError(long handle);

    // ---- Properties ----
    public native int SetLineJump(long handle, int value);
    public native int GetLineJump(long handle);
    public native int SetMinLength(long handle, int value);
    public native int GetMinLength(long handle);
    public native int SetMultipleRead(long handle, int value);
    public native int GetMultipleRead(long handle);
    public native int SetMinOccurrence(long handle, int value);
    public native int GetMinOccurrence(long handle);
    public native int SetCode25Checksum(long handle, int value);
    public native int GetCode25Checksum(long handle);
    public native int SetEncoding(long handle, int value);
    public native int GetEncoding(long handle);
    public native int SetGammaCorrection(long handle, int value);
    public native int GetGammaCorrection(long handle);
    public native int SetSkewLineJump(long handle, int value);
    public native int GetSkewLineJump(long handle);
    public native int SetPrefOccurrence(long handle, int value);
    public native int GetPrefOccurrence(long handle);
    public native int SetDespeckle(long handle, int value);
    public native int GetDespeckle(long handle);
    public native int SetNoiseReduction(long handle, int value);
    public native int GetNoiseReduction(long handle);
    public native int SetQuietZoneSize(long handle, int value);
    public native int GetQuietZoneSize(long handle);
    public native int SetPageNo(long handle, int value);
    public native int GetPageNo(long handle);
    public native int SetReadCode39(long handle, int value);
    public native int GetReadCode39(long handle);
    public native int SetReadCode93(long handle, int value);
    public native int GetReadCode93(long handle);
    public native int SetReadPDF417(long handle, int value);
    public native int GetReadPDF417(long handle);
    public native int SetReadMicroPDF417(long handle, int value);
    public native int GetReadMicroPDF417(long handle);
    public native int SetReadDataMatrix(long handle, int value);
    public native int GetReadDataMatrix(long handle);
    public native int SetReadDatabar(long handle, int value);
    public native int GetReadDatabar(long handle);
    public native int SetDatabarOptions(long handle, int value);
    public native int GetDatabarOptions(long handle);
    public native int SetReadQRCode(long handle, int value);
    public native int GetReadQRCode(long handle);
    public native int SetColorProcessingLevel(long handle, int value);
    public native int GetColorProcessingLevel(long handle);
    public native int SetExtendedCode39(long handle, int value);
    public native int GetExtendedCode39(long handle);
    public native int SetCode39Checksum(long handle, int value);
    public native int GetCode39Checksum(long handle);
    public native int SetReadCodabar(long handle, int value);
    public native int GetReadCodabar(long handle);
    public native int SetReadCode128(long handle, int value);
    public native int GetReadCode128(long handle);
    public native int SetReadEAN13(long handle, int value);
    public native int GetReadEAN13(long handle);
    public native int SetReadEAN8(long handle, int value);
    public native int GetReadEAN8(long handle);
    public native int SetReadPatchCodes(long handle, int value);
    public native int GetReadPatchCodes(long handle);
    public native int SetReadUPCA(long handle, int value);
    public native int GetReadUPCA(long handle);
    public native int SetReadUPCE(long handle, int value);
    public native int GetReadUPCE(long handle);
    public native int SetConvertUPCEToEAN13(long handle, int value);
    public native int GetConvertUPCEToEAN13(long handle);
    public native int SetReadCode25(long handle, int value);
    public native int GetReadCode25(long handle);
    public native int SetReadCode25ni(long handle, int value);
    public native int GetReadCode25ni(long handle);
    public native int SetShowCheckDigit(long handle, int value);
    public native int GetShowCheckDigit(long handle);
    public native int SetCode39NeedStartStop(long handle, int value);
    public native int GetCode39NeedStartStop(long handle);
    public native int SetAllowDuplicateValues(long handle, int value);
    public native int GetAllowDuplicateValues(long handle);
    public native int SetUseOverSampling(long handle, int value);
    public native int GetUseOverSampling(long handle);
    public native int SetErrorCorrection(long handle, int value);
    public native int GetErrorCorrection(long handle);
    public native int SetReadNumeric(long handle, int value);
    public native int GetReadNumeric(long handle);
    public native int SetMaxLength(long handle, int value);
    public native int GetMaxLength(long handle);
    public native int SetMinSeparation(long handle, int value);
    public native int GetMinSeparation(long handle);
    public native int SetMinSpaceBarWidth(long handle, int value);
    public native int GetMinSpaceBarWidth(long handle);
    public native int SetMedianFilter(long handle, int value);
    public native int GetMedianFilter(long handle);
    public native int SetColorThreshold(long handle, int value);
    public native int GetColorThreshold(long handle);
    public native int SetSkewTolerance(long handle, int value);
    public native int GetSkewTolerance(long handle);
    public native int SetScanDirection(long handle, int value);
    public native int GetScanDirection(long handle);
    public native String SetPattern(long handle, String value);
    public native String GetPattern(long handle);
    public native String SetDebugTraceFile(long handle, String value);
    public native String GetDebugTraceFile(long handle);
    public native String SetTifSplitPath(long handle, String value);
    public native String GetTifSplitPath(long handle);
    public native int SetTifSplitMode(long handle, int value);
    public native int GetTifSplitMode(long handle);
    public native int SetUseFastScan(long handle, int value);
    public native int GetUseFastScan(long handle);
    public native int SetBarcodesAtTopOfPage(long handle, int value);
    public native int GetBarcodesAtTopOfPage(long handle);
    public native int SetFastScanLineJump(long handle, int value);
    public native int GetFastScanLineJump(long handle);
    public native int SetMaxBarcodesPerPage(long handle, int value);
    public native int GetMaxBarcodesPerPage(long handle);
    public native int SetSkewedDatamatrix(long handle, int value);
    public native int GetSkewedDatamatrix(long handle);
    public native int SetTimeOut(long handle, int value);
    public native int GetTimeOut(long handle);
    public native int SetSkewedLinear(long handle, int value);
    public native int GetSkewedLinear(long handle);
    public native int SetReportUnreadBarcodes(long handle, int value);
    public native int GetReportUnreadBarcodes(long handle);
    public native int SetShowCodabarStartStop(long handle, int value);
    public native int GetShowCodabarStartStop(long handle);
    public native int SetPdfBpp(long handle, int value);
    public native int GetPdfBpp(long handle);
    public native int SetPdfDpi(long handle, int value);
    public native int GetPdfDpi(long handle);
    public native int SetPdfImageOnly(long handle, int value);
    public native int GetPdfImageOnly(long handle);
    public native int SetPdfImageExtractOptions(long handle, int value);
    public native int GetPdfImageExtractOptions(long handle);
    public native int SetPdfImageRasterOptions(long handle, int value);
    public native int GetPdfImageRasterOptions(long handle);
    public native String SetPdfPassword(long handle, String value);
    public native String GetPdfPassword(long handle);
    public native int SetDataMatrixSearchLevel(long handle, int value);
    public native int GetDataMatrixSearchLevel(long handle);
    public native int SetDataMatrixRectangleSupport(long handle, int value);
    public native int GetDataMatrixRectangleSupport(long handle);
    public native int SetReadEAN13Supplemental(long handle, int value);
    public native int GetReadEAN13Supplemental(long handle);
    public native int SetDeskewMode(long handle, int value);
    public native int GetDeskewMode(long handle);
}
