#include "archiver/container/volume_naming.h"

#include "platform/filesystem.h"
#include "platform/format.h"
#include "platform/paths.h"

namespace vorlune {

using namespace platform;

namespace {

// Directory and base name of the archive, without the extension.
WideString Stem(const WideString& name) {
  WideString extension = ExtractFileExt(name);
  return name.substr(0, name.size() - extension.size());
}

WideString Numbered(const char* pattern, std::int32_t number) {
  return Utf8ToWide(Format(pattern, {std::int64_t{number} + 1}));
}

WideString SpannedName(const WideString& name, std::int32_t number, bool advanced,
                       bool stubArchive) {
  WideString extension = stubArchive ? u".exe" : ExtractFileExt(name);
  if (!advanced)
    return Stem(name) + extension;
  if (number == -1)
    return name;
  return Stem(name) + Numbered("_%.3u", number) + extension;
}

WideString SplitName(const WideString& name, std::int32_t number, bool advanced, bool stubArchive) {
  if (number == -1)
    return stubArchive ? Stem(name) + u".zip" : name;
  if (number == 0 && stubArchive)
    return Stem(name) + u".exe";
  if (advanced)
    return Stem(name) + Numbered("_%.3u", number) + ExtractFileExt(name);
  return Stem(name) + Numbered(".z%.2d", number);
}

WideString NameFor(const WideString& name, std::int32_t number, bool advanced,
                   const TVolumeNaming& naming) {
  switch (naming.Mode) {
  case smSpanning:
    return SpannedName(name, number, advanced, naming.StubArchive);
  case smSplitting:
    return SplitName(name, number, advanced, naming.StubArchive);
  case smNone:
    break;
  }
  return name;
}

} // namespace

WideString VolumeFileName(const WideString& name, std::int32_t number, bool check,
                          const TVolumeNaming& naming) {
  WideString result = NameFor(name, number, naming.AdvancedNaming, naming);
  if (!check)
    return result;
  result = ExistingFileName(result);
  if (naming.Mode == smSpanning && !FileExists(result)) {
    WideString other = ExistingFileName(NameFor(name, number, !naming.AdvancedNaming, naming));
    if (FileExists(other))
      return other;
  }
  return result;
}

std::int64_t VolumeSizeLimit(const TVZVolumeNumberInfo& volume, const TVZSpanningOptions& options) {
  if (volume.IsFirst() && options.FirstVolumeSize > 0)
    return options.FirstVolumeSize;
  switch (options.VolumeSize) {
  case vsAutoDetect:
    return -1;
  case vsCustom:
    return options.CustomVolumeSize();
  case vs1_44MB:
    return 1457664;
  case vs100MB:
    return 104857600;
  case vs200MB:
    return 209715200;
  case vs250MB:
    return 262144000;
  case vs600MB:
    return 629145600;
  case vs650MB:
    return 681574400;
  case vs700MB:
    return 734003200;
  case vs4700MB:
    return 4928307200;
  }
  return -1;
}

} // namespace vorlune
