#include "cli/listing.h"

#include "archiver/container/zip_records.h"
#include "platform/filesystem.h"
#include "platform/local_time.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <ostream>

namespace vorlune::cli {

namespace {

double RatioOf(std::uint64_t packed, std::uint64_t size) {
  if (size == 0)
    return 100;
  return std::max(0.0, (1 - static_cast<double>(packed) / static_cast<double>(size)) * 100);
}

std::string EncryptionName(TVZCryptoAlgorithm algorithm) {
  switch (algorithm) {
  case caAES_128:
    return "AES-128";
  case caAES_192:
    return "AES-192";
  case caAES_256:
    return "AES-256";
  default:
    return "ZipCrypto";
  }
}

std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string RatioText(double ratio) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", ratio);
  return text;
}

} // namespace

std::string MethodName(const TDirItem& item) {
  std::string name;
  switch (item.ActualMethod) {
  case MethodStored:
    name = "Stored";
    break;
  case MethodDeflate:
    name = "Deflate";
    break;
  case MethodDeflate64:
    name = "Deflate64";
    break;
  default:
    name = "Method " + std::to_string(item.ActualMethod);
    break;
  }
  if (item.IsEncrypted())
    name += " " + EncryptionName(item.EncryptionAlgorithm);
  return name;
}

std::string AttributeText(std::uint32_t externalAttributes) {
  std::string text = ".....";
  const std::pair<std::uint32_t, char> bits[] = {{platform::faDirectory, 'D'},
                                                 {platform::faReadOnly, 'R'},
                                                 {platform::faHidden, 'H'},
                                                 {platform::faSysFile, 'S'},
                                                 {platform::faArchive, 'A'}};
  for (std::size_t i = 0; i < std::size(bits); ++i)
    if (externalAttributes & bits[i].first)
      text[i] = bits[i].second;
  return text;
}

std::string IsoDateTime(std::uint16_t dosDate, std::uint16_t dosTime) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", 1980 + (dosDate >> 9),
                dosDate >> 5 & 0x0F, dosDate & 0x1F, dosTime >> 11, dosTime >> 5 & 0x3F,
                (dosTime & 0x1F) * 2);
  return text;
}

std::string IsoDateTime(std::int64_t unixTime) {
  std::tm local{};
  if (!platform::LocalTime(static_cast<std::time_t>(unixTime), local))
    return IsoDateTime(0x21, 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", 1900 + local.tm_year,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

TListingEntry DescribeItem(const TDirItem& item) {
  TListingEntry entry;
  entry.Name = platform::WideToUtf8(item.Name);
  entry.Size = item.UncompressedSize();
  entry.Packed = item.CompressedSize();
  entry.Ratio = RatioOf(entry.Packed, entry.Size);
  entry.Method = MethodName(item);
  entry.Encrypted = item.IsEncrypted();
  entry.Modified = item.ModifiedUtc ? IsoDateTime(*item.ModifiedUtc)
                                    : IsoDateTime(item.Header.Date, item.Header.Time);
  // A directory known only by its Unix mode still shows as one.
  entry.Attributes = AttributeText(item.Header.ExternalAttributes |
                                   (item.IsDirectory() ? platform::faDirectory : 0));
  return entry;
}

void WriteListing(std::ostream& out, const TListingSource& source) {
  std::size_t sizeWidth = 4, packedWidth = 6, methodWidth = 6;
  std::uint64_t totalSize = 0, totalPacked = 0;
  for (std::size_t i = 0; i < source.Count; ++i) {
    const TListingEntry entry = source.EntryAt(i);
    sizeWidth = std::max(sizeWidth, std::to_string(entry.Size).size());
    packedWidth = std::max(packedWidth, std::to_string(entry.Packed).size());
    methodWidth = std::max(methodWidth, entry.Method.size());
    totalSize += entry.Size;
    totalPacked += entry.Packed;
  }
  auto line = [&](const std::string& date, const std::string& attributes, const std::string& size,
                  const std::string& packed, const std::string& ratio, const std::string& method,
                  const std::string& name) {
    out << date << "  " << attributes << "  " << Padded(size, sizeWidth) << "  "
        << Padded(packed, packedWidth) << "  " << Padded(ratio, 5) << "  " << method
        << std::string(methodWidth - std::min(methodWidth, method.size()), ' ') << "  " << name
        << "\n";
  };
  line("Modified           ", "Attr ", "Size", "Packed", "Ratio", "Method", "Name");
  for (std::size_t i = 0; i < source.Count; ++i) {
    const TListingEntry entry = source.EntryAt(i);
    std::string date = entry.Modified;
    date[10] = ' ';
    line(date, entry.Attributes, std::to_string(entry.Size), std::to_string(entry.Packed),
         RatioText(entry.Ratio), entry.Method, VisibleName(entry.Name));
  }
  line(std::string(19, ' '), "     ", std::to_string(totalSize), std::to_string(totalPacked),
       RatioText(RatioOf(totalPacked, totalSize)), "",
       std::to_string(source.Count) + (source.Count == 1 ? " entry" : " entries"));
}

std::string VisibleName(const std::string& utf8) {
  std::string text;
  WideString run;
  for (char16_t c : platform::Utf8ToWide(utf8)) {
    if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F)) {
      run += c;
      continue;
    }
    text += platform::WideToUtf8(run);
    run.clear();
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
    text += escaped;
  }
  return text + platform::WideToUtf8(run);
}

std::string JsonString(const std::string& utf8) {
  std::string text = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
    case '"':
      text += "\\\"";
      break;
    case '\\':
      text += "\\\\";
      break;
    case '\n':
      text += "\\n";
      break;
    case '\r':
      text += "\\r";
      break;
    case '\t':
      text += "\\t";
      break;
    case '\b':
      text += "\\b";
      break;
    case '\f':
      text += "\\f";
      break;
    default:
      if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        text += escaped;
      } else {
        text += static_cast<char>(c);
      }
    }
  }
  return text + "\"";
}

void WriteJson(std::ostream& out, const TListingSource& source) {
  out << "[";
  for (std::size_t i = 0; i < source.Count; ++i) {
    const TListingEntry e = source.EntryAt(i);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.1f", e.Ratio);
    out << (i ? "," : "") << "\n  {\"name\": " << JsonString(e.Name) << ", \"size\": " << e.Size
        << ", \"packed\": " << e.Packed << ", \"ratio\": " << ratio
        << ", \"method\": " << JsonString(e.Method)
        << ", \"encrypted\": " << (e.Encrypted ? "true" : "false")
        << ", \"modified\": " << JsonString(e.Modified)
        << ", \"attributes\": " << JsonString(e.Attributes) << "}";
  }
  out << (source.Count == 0 ? "]\n" : "\n]\n");
}

TListingSource CatalogueListing(const TVZDirArray& items) {
  return {static_cast<std::size_t>(items.Count()), [&items](std::size_t i) {
            return DescribeItem(items.ItemAt(static_cast<std::int32_t>(i)));
          }};
}

} // namespace vorlune::cli
