// The class Kavrel.Barcode on a real JVM (run with -Xcheck:jni): every native method
// links, sessions, scans of the sample, result fields, properties, settings, and
// strings that need more than the Basic Multilingual Plane or are not UTF-8.
//
// Usage: java -Djava.library.path=<folder of libkavrelbarcode.so> BarcodeTest <samples folder>
import Kavrel.Barcode;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Objects;
import java.util.Set;
import java.util.TreeSet;
import java.util.stream.Stream;

public class BarcodeTest {
    private static int passed;
    private static int failed;

    private static void check(boolean ok, String what) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAILED: " + what);
        }
    }

    private static void equal(Object expected, Object actual, String what) {
        check(Objects.equals(expected, actual), what + ": expected <" + expected + ">, got <" + actual + ">");
    }

    // The sample's pages are 1240 x 877 pixels.
    private static final int PAGE_WIDTH = 1240;
    private static final int PAGE_HEIGHT = 877;
    private static final Set<String> SAMPLE = Set.of("1 CODE39 INVOICE-2026-0042", "1 CODE39 PO 88213",
                                                     "2 CODE39 SHIPMENT/7731", "3 CODE39 ARCHIVE BOX 12");

    public static void main(String[] args) throws Exception {
        final Path samples = Paths.get(args[0]);
        final Path temp = Files.createTempDirectory("kb-java-");
        try {
            final Barcode b = new Barcode();
            everyNativeMethodLinksAndRefusesHandleZero(b);
            sessions(b);
            sampleResults(b, samples.resolve("sample.tif"));
            nameOutsideTheBasicPlane(b, samples.resolve("sample.tif"), temp);
            numberProperties(b);
            textProperties(b, temp);
            settings(b, temp);
            sessionsOnTwoThreads(b, samples.resolve("sample.tif"));
        } finally {
            try (Stream<Path> files = Files.walk(temp)) {
                files.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }

    private static Object defaultArgument(Class<?> type, long handle, boolean first) {
        if (type == long.class) return first ? handle : 0L;
        if (type == int.class) return 1;
        if (type == String.class) return "";
        throw new IllegalArgumentException("no argument of type " + type);
    }

    private static Object invoke(Barcode b, Method m, long handle) throws IllegalAccessException {
        final Class<?>[] types = m.getParameterTypes();
        final Object[] values = new Object[types.length];
        for (int i = 0; i < types.length; i++) values[i] = defaultArgument(types[i], handle, i == 0);
        try {
            return m.invoke(b, values);
        } catch (InvocationTargetException e) {
            check(false, m.getName() + " threw " + e.getCause());
            return null;
        }
    }

    // An unsatisfied link shows as an UnsatisfiedLinkError thrown by the call.
    private static void everyNativeMethodLinksAndRefusesHandleZero(Barcode b) throws Exception {
        final List<Method> natives = new ArrayList<>();
        for (Method m : Barcode.class.getDeclaredMethods())
            if (Modifier.isNative(m.getModifiers())) natives.add(m);
        natives.sort(Comparator.comparing(Method::getName));
        // 10 session and result methods and 70 property pairs.
        equal(150, natives.size(), "native methods of the class");
        for (Method m : natives) {
            final String name = m.getName();
            if (name.startsWith("Get")) {
                boolean paired = false;
                for (Method s : natives) paired |= s.getName().equals("Set" + name.substring(3));
                check(paired, name + " has a setter");
            }
        }

        // Handle 0: nothing is read, nothing is set, nothing crashes.
        for (Method m : natives) {
            if (m.getName().equals("CreateSession")) continue;
            final Object r = invoke(b, m, 0L);
            final String name = m.getName();
            if (name.startsWith("Get") && r instanceof Integer) equal(0, r, name + "(0)");
            if (name.startsWith("Get") && m.getReturnType() == String.class) equal("", r, name + "(0)");
            if (name.equals("DoScanBarCode") || name.equals("DoGetBarStringRect")) equal(-1, r, name + "(0, ...)");
            if (name.equals("DoGetBarString") || name.equals("DoGetBarStringType")) equal("", r, name + "(0, 1)");
            if (name.equals("DoLoadXMLSettings") || name.equals("DoSetScanRect")) equal(0, r, name + "(0, ...)");
        }

        // A live session: every method once, then freed through reflection too.
        final long handle = (Long) invoke(b, Barcode.class.getMethod("CreateSession"), 0L);
        check(handle != 0, "CreateSession gives a handle");
        for (Method m : natives) {
            if (m.getName().equals("CreateSession") || m.getName().equals("FreeSession")) continue;
            invoke(b, m, handle);
        }
        invoke(b, Barcode.class.getMethod("FreeSession", long.class), handle);
    }

    private static void sessions(Barcode b) {
        final long h1 = b.CreateSession();
        check(h1 != 0, "CreateSession");
        // Heap addresses here lie above 4 GiB: a handle cut to 32 bits would not work.
        check((h1 >>> 32) != 0, "the handle keeps the address's upper 32 bits (" + Long.toHexString(h1) + ")");
        equal(4, b.GetMinLength(h1), "a new session's MinLength");
        b.FreeSession(h1);
        b.FreeSession(h1);
        equal(0, b.GetMinLength(h1), "GetMinLength of a freed handle");
        equal(-1, b.DoScanBarCode(h1, "x.tif"), "DoScanBarCode of a freed handle");

        // The next session is not made at the freed address, so the stale handle
        // freed once more leaves it alone.
        final long h2 = b.CreateSession();
        check(h2 != 0 && h2 != h1, "a new session at another address than the one freed");
        b.FreeSession(h1);
        equal(7, b.SetMinLength(h2, 7), "SetMinLength");
        equal(7, b.GetMinLength(h2), "the new session lives after a stale free");
        b.FreeSession(h2);
    }

    private static Set<String> results(Barcode b, long h, int count) {
        final Set<String> found = new TreeSet<>();
        for (int i = 1; i <= count; i++)
            found.add(b.DoGetBarStringRect(h, i, 0) + " " + b.DoGetBarStringType(h, i) + " " + b.DoGetBarString(h, i));
        return found;
    }

    private static void sampleResults(Barcode b, Path sample) {
        final long h = b.CreateSession();
        final int n = b.DoScanBarCode(h, sample.toString());
        equal(4, n, "barcodes in the sample");
        equal(new TreeSet<>(SAMPLE), results(b, h, n), "the sample's pages, types and values");
        equal(0, b.DoGetLastError(h), "last error after the scan");
        for (int i = 1; i <= n; i++) {
            final int left = b.DoGetBarStringRect(h, i, 1), top = b.DoGetBarStringRect(h, i, 2);
            final int width = b.DoGetBarStringRect(h, i, 3), height = b.DoGetBarStringRect(h, i, 4);
            final String where = "result " + i + " at " + left + "," + top + " " + width + "x" + height;
            check(left >= 0 && top >= 0 && width > 0 && height > 0, where + ": a rectangle");
            check(left + width <= PAGE_WIDTH && top + height <= PAGE_HEIGHT, where + ": on the page");
            // The symbol turned by 90 degrees is taller than wide; the others are wider.
            check(b.DoGetBarString(h, i).equals("SHIPMENT/7731") == (height > width), where + ": its shape");
        }

        // Indexes that name no result, 65537 among them (its low 16 bits are 1).
        final int[] outside = {0, -1, 5, 65537, -65535, Integer.MIN_VALUE};
        for (int k = 0; k < outside.length; k++) {
            final int index = outside[k];
            equal("", b.DoGetBarString(h, index), "case " + k + ": DoGetBarString(" + index + ")");
            equal("", b.DoGetBarStringType(h, index), "case " + k + ": DoGetBarStringType(" + index + ")");
            for (int which = 0; which <= 4; which++)
                equal(-1, b.DoGetBarStringRect(h, index, which), "case " + k + ": DoGetBarStringRect(" + index + ", " + which + ")");
        }

        // One page asked for: the page getter reports it, also for an index outside.
        b.SetPageNo(h, 2);
        equal(1, b.DoScanBarCode(h, sample.toString()), "barcodes on page 2");
        equal("SHIPMENT/7731", b.DoGetBarString(h, 1), "the value on page 2");
        equal(2, b.DoGetBarStringRect(h, 1, 0), "page of the result");
        equal(2, b.DoGetBarStringRect(h, 9, 0), "page of an index outside, with PageNo 2");
        equal(-1, b.DoGetBarStringRect(h, 9, 1), "left of an index outside, with PageNo 2");
        b.SetPageNo(h, 0);

        // A failed scan leaves nothing of the last one readable, and says why.
        equal(-1, b.DoScanBarCode(h, sample.resolveSibling("no-such-file.tif").toString()), "scan of a missing file");
        equal(1018, b.DoGetLastError(h), "last error of the missing file");
        equal("", b.DoGetBarString(h, 1), "a value after a failed scan");
        equal(-1, b.DoScanBarCode(h, null), "scan of a null name");
        equal(-1, b.DoScanBarCode(h, sample + "\u0000.png"), "scan of a name holding U+0000");
        b.FreeSession(h);
    }

    private static void nameOutsideTheBasicPlane(Barcode b, Path sample, Path temp) throws Exception {
        // U+1F4C4 needs a surrogate pair in Java and four bytes in UTF-8.
        final Path copy = temp.resolve("Ablage \uD83D\uDCC4 \u00DCbersicht.tif");
        Files.copy(sample, copy);
        final long h = b.CreateSession();
        final int n = b.DoScanBarCode(h, copy.toString());
        equal(4, n, "barcodes in a file named with U+1F4C4");
        equal(new TreeSet<>(SAMPLE), results(b, h, n), "its results");
        b.FreeSession(h);
    }

    private static final class NumberCase {
        final String name;
        final int value, returned, readBack;
        NumberCase(String name, int value, int returned, int readBack) {
            this.name = name;
            this.value = value;
            this.returned = returned;
            this.readBack = readBack;
        }
    }

    private static void numberProperties(Barcode b) throws Exception {
        // Every number pair stores and reads back a small value.
        long h = b.CreateSession();
        for (Method set : Barcode.class.getDeclaredMethods()) {
            if (!set.getName().startsWith("Set") || set.getReturnType() != int.class) continue;
            final Method get = Barcode.class.getMethod("Get" + set.getName().substring(3), long.class);
            equal(3, set.invoke(b, h, 3), set.getName() + "(3)");
            equal(3, get.invoke(b, h), get.getName() + " after setting 3");
        }
        b.FreeSession(h);

        final NumberCase[] cases = {
            new NumberCase("MinLength", 65540, 4, 4),            // the low 16 bits are stored
            new NumberCase("MinLength", 0xFFFF, -1, -1),         // values read back signed
            new NumberCase("TimeOut", 100000, 100000, 100000),   // the whole int, as LineJump
            new NumberCase("TimeOut", -70000, -70000, -70000),
            new NumberCase("LineJump", 70000, 70000, 70000),
            new NumberCase("PdfDpi", 0, 0, 300),                 // 0 leaves the value
            new NumberCase("PdfDpi", 65536, 0, 300),             // so do low 16 bits of 0
            new NumberCase("PdfDpi", 65736, 200, 200),
            new NumberCase("PdfBpp", 0, 0, 8),
            new NumberCase("PdfImageExtractOptions", 70000, 4464, 4464),
            new NumberCase("ReadCode39", 0x10001, 0x10001, 1),   // switches return what they got
            new NumberCase("ReadCode39", 0xFFFF, 0xFFFF, 65535), // and read back unsigned
            new NumberCase("Despeckle", 0xFFFF, 0xFFFF, 65535),
            new NumberCase("ReadCode93", 0xFFFF, 0xFFFF, -1),    // except these, signed
            new NumberCase("SkewTolerance", 9, 9, 5),            // the property's clamp
            new NumberCase("SkewLineJump", 0, 0, 1),
        };
        for (int k = 0; k < cases.length; k++) {
            final NumberCase c = cases[k];
            h = b.CreateSession();
            final Method set = Barcode.class.getMethod("Set" + c.name, long.class, int.class);
            final Method get = Barcode.class.getMethod("Get" + c.name, long.class);
            equal(c.returned, set.invoke(b, h, c.value), "case " + k + ": Set" + c.name + "(" + c.value + ")");
            equal(c.readBack, get.invoke(b, h), "case " + k + ": Get" + c.name);
            b.FreeSession(h);
        }

        // The scan rectangle: 1, and a scan outside every symbol finds nothing.
        h = b.CreateSession();
        equal(1, b.DoSetScanRect(h, 0, 0, 50, 50, 0), "DoSetScanRect");
        b.FreeSession(h);
    }

    private static void textProperties(Barcode b, Path temp) {
        final long h = b.CreateSession();
        final String[] names = {"Pattern", "TifSplitPath", "PdfPassword", "DebugTraceFile"};
        for (String name : names) {
            // Paths in the temporary folder, as DebugTraceFile opens its file.
            final String[] values = {
                temp.resolve(name + "-plain.txt").toString(),
                temp.resolve(name + " \u00E9t\u00E9 \u4E2D\u6587 \uD83D\uDCC4.txt").toString(),
            };
            for (String value : values) {
                final String returned = set(b, h, name, value);
                check(returned == value, "Set" + name + " returns the string object it was given");
                equal(value, get(b, h, name), "Get" + name + " after setting <" + value + ">");
            }
            // Refused: the value stays.
            final String kept = get(b, h, name);
            check(set(b, h, name, null) == null, "Set" + name + "(null) returns null");
            equal(kept, get(b, h, name), "Get" + name + " after setting null");
            set(b, h, name, "a\u0000b");
            equal(kept, get(b, h, name), "Get" + name + " after setting a text holding U+0000");
            // A lone surrogate is no character: U+FFFD takes its place.
            if (!name.equals("DebugTraceFile")) {
                set(b, h, name, "a\uD800b\uDC00");
                equal("a\uFFFDb\uFFFD", get(b, h, name), "Get" + name + " of lone surrogates");
            }
            set(b, h, name, "");
            equal("", get(b, h, name), "Get" + name + " after setting \"\"");
        }
        check(Files.exists(temp.resolve("DebugTraceFile \u00E9t\u00E9 \u4E2D\u6587 \uD83D\uDCC4.txt")), "the trace file named with U+1F4C4 was made");
        b.FreeSession(h);
    }

    private static String set(Barcode b, long h, String name, String value) {
        switch (name) {
        case "Pattern": return b.SetPattern(h, value);
        case "TifSplitPath": return b.SetTifSplitPath(h, value);
        case "PdfPassword": return b.SetPdfPassword(h, value);
        default: return b.SetDebugTraceFile(h, value);
        }
    }

    private static String get(Barcode b, long h, String name) {
        switch (name) {
        case "Pattern": return b.GetPattern(h);
        case "TifSplitPath": return b.GetTifSplitPath(h);
        case "PdfPassword": return b.GetPdfPassword(h);
        default: return b.GetDebugTraceFile(h);
        }
    }

    private static void settings(Barcode b, Path temp) throws Exception {
        final long h = b.CreateSession();
        equal(1, b.DoLoadXMLSettings(h, "<KavrelBarcode><Properties><MinLength>6</MinLength><TimeOut>70000</TimeOut>"
                                            + "<PdfDpi>150</PdfDpi><Pattern>\u00C4\uD83D\uDE00</Pattern></Properties></KavrelBarcode>"),
              "settings given as text");
        equal(6, b.GetMinLength(h), "MinLength from the settings");
        equal(70000, b.GetTimeOut(h), "TimeOut from the settings");
        equal(150, b.GetPdfDpi(h), "PdfDpi from the settings");
        equal("\u00C4\uD83D\uDE00", b.GetPattern(h), "Pattern from the settings");

        // A settings file named with U+1F4C4 whose Pattern holds bytes that are not
        // UTF-8: each ill-formed sequence reads back as U+FFFD.
        final Path file = temp.resolve("settings \uD83D\uDCC4.xml");
        final byte[] head = "<KavrelBarcode><Properties><MinLength>8</MinLength><Pattern>a".getBytes(StandardCharsets.US_ASCII);
        final byte[] bad = {(byte) 0xFF, 'b', (byte) 0xC3, 'c', (byte) 0xE2, (byte) 0x82, 'd', (byte) 0xED, (byte) 0xA0, (byte) 0x80, 'e'};
        final byte[] tail = "</Pattern></Properties></KavrelBarcode>".getBytes(StandardCharsets.US_ASCII);
        final byte[] all = new byte[head.length + bad.length + tail.length];
        System.arraycopy(head, 0, all, 0, head.length);
        System.arraycopy(bad, 0, all, head.length, bad.length);
        System.arraycopy(tail, 0, all, head.length + bad.length, tail.length);
        Files.write(file, all);
        equal(1, b.DoLoadXMLSettings(h, file.toString()), "settings file");
        equal(8, b.GetMinLength(h), "MinLength from the file");
        equal("a\uFFFDb\uFFFDc\uFFFDd\uFFFD\uFFFD\uFFFDe", b.GetPattern(h), "Pattern with ill-formed bytes");

        equal(0, b.DoLoadXMLSettings(h, temp.resolve("missing.xml").toString()), "a missing settings file");
        equal(0, b.DoLoadXMLSettings(h, null), "null settings");
        equal(8, b.GetMinLength(h), "MinLength after the refused loads");
        b.FreeSession(h);
    }

    // One session per thread, as a batch job runs one per task, each on one thread.
    private static void sessionsOnTwoThreads(Barcode b, Path sample) throws Exception {
        final List<String> failures = java.util.Collections.synchronizedList(new ArrayList<>());
        final Runnable task = () -> {
            final long h = b.CreateSession();
            if (b.DoLoadXMLSettings(h, "<KavrelBarcode><Properties><MaxThreads>1</MaxThreads></Properties></KavrelBarcode>") != 1)
                failures.add("MaxThreads 1 not loaded");
            for (int round = 0; round < 3; round++) {
                final int n = b.DoScanBarCode(h, sample.toString());
                final Set<String> found = results(b, h, n);
                if (!found.equals(SAMPLE)) failures.add("round " + round + ": " + found);
            }
            b.FreeSession(h);
        };
        final Thread t1 = new Thread(task), t2 = new Thread(task);
        t1.start();
        t2.start();
        t1.join();
        t2.join();
        equal("[]", failures.toString(), "two sessions scanning at once");
    }
}
