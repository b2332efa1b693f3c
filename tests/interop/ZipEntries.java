// What Java's java.util.zip gives back of an archive, as client_entries.py prints it:
//   java ZipEntries file ARCHIVE     through ZipFile (the central directory)
//   java ZipEntries stream ARCHIVE   through ZipInputStream (the local headers, in order)
import java.io.FileInputStream;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HexFormat;
import java.util.List;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipInputStream;

public class ZipEntries {
  static String line(ZipEntry entry, InputStream data) throws Exception {
    if (entry.isDirectory())
      return entry.getName();
    MessageDigest digest = MessageDigest.getInstance("SHA-256");
    digest.update(data.readAllBytes());
    return entry.getName() + "\t" + HexFormat.of().formatHex(digest.digest());
  }

  public static void main(String[] args) throws Exception {
    List<String> lines = new ArrayList<>();
    if (args[0].equals("file")) {
      try (ZipFile zip = new ZipFile(args[1])) {
        for (ZipEntry entry : Collections.list(zip.entries()))
          lines.add(line(entry, zip.getInputStream(entry)));
      }
    } else {
      try (ZipInputStream zip = new ZipInputStream(new FileInputStream(args[1]))) {
        for (ZipEntry entry; (entry = zip.getNextEntry()) != null;)
          lines.add(line(entry, zip));
      }
    }
    Collections.sort(lines);
    PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
    for (String line : lines)
      out.println(line);
  }
}
