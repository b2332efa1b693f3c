#include "platform/paths.h"

#include "platform/filesystem.h"

#include <algorithm>
#include <vector>

namespace vorlune::platform {

namespace {

// Where the name part of `path` starts.
std::size_t NameStart(std::u16string_view path) {
  std::size_t delimiter = path.rfind(PathDelim);
  return delimiter == std::u16string_view::npos ? 0 : delimiter + 1;
}

// Where the extension's dot stands, or npos when the name part has none.
std::size_t ExtensionStart(std::u16string_view path) {
  std::size_t dot = path.rfind(u'.');
  return dot == std::u16string_view::npos || dot < NameStart(path) ? std::u16string_view::npos
                                                                   : dot;
}

// The steps of an absolute path with "", "." and ".." resolved; ".." at the root stays there.
std::vector<std::u16string_view> FoldedSteps(std::u16string_view path) {
  std::vector<std::u16string_view> steps;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(PathDelim, start);
    if (end == std::u16string_view::npos)
      end = path.size();
    std::u16string_view step = path.substr(start, end - start);
    if (step == u"..") {
      if (!steps.empty())
        steps.pop_back();
    } else if (!step.empty() && step != u".") {
      steps.push_back(step);
    }
    start = end + 1;
  }
  return steps;
}

} // namespace

std::size_t RootLength(std::u16string_view path) {
#ifdef _WIN32
  auto isLetter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  if (path.starts_with(u"//?/") || path.starts_with(u"//./")) {
    const std::size_t rest = RootLength(path.substr(4));
    if (rest > 0)
      return 4 + rest;
    if (path.substr(4).starts_with(u"UNC/")) {
      const std::size_t share = RootLength(WideString(u"//") + WideString(path.substr(8)));
      return share > 0 ? 6 + share : 0;
    }
    return 0;
  }
  if (path.size() >= 3 && isLetter(path[0]) && path[1] == u':' && path[2] == PathDelim)
    return 3;
  if (path.size() == 2 && isLetter(path[0]) && path[1] == u':')
    return 2;
  if (path.starts_with(u"//")) {
    const std::size_t server = path.find(PathDelim, 2);
    if (server == std::u16string_view::npos || server == 2)
      return 0;
    const std::size_t share = path.find(PathDelim, server + 1);
    return share == std::u16string_view::npos ? path.size() : share + 1;
  }
  return 0;
#else
  return path.starts_with(PathDelim) ? 1 : 0;
#endif
}

WideString ExtractFilePath(std::u16string_view path) {
  return WideString(path.substr(0, NameStart(path)));
}

WideString ExtractFileName(std::u16string_view path) {
  return WideString(path.substr(NameStart(path)));
}

WideString ExtractFileExt(std::u16string_view path) {
  std::size_t dot = ExtensionStart(path);
  return dot == std::u16string_view::npos ? WideString() : WideString(path.substr(dot));
}

WideString ChangeFileExt(std::u16string_view path, std::u16string_view extension) {
  WideString result(path.substr(0, ExtensionStart(path)));
  result += extension;
  return result;
}

WideString IncludeTrailingPathDelimiter(std::u16string_view path) {
  WideString result(path);
  if (result.empty() || result.back() != PathDelim)
    result += PathDelim;
  return result;
}

WideString ExcludeTrailingPathDelimiter(std::u16string_view path) {
  // The root has no spelling without its separator.
  if (path.size() > std::max<std::size_t>(RootLength(path), 1) && path.back() == PathDelim)
    path.remove_suffix(1);
  return WideString(path);
}

bool IsAbsolutePath(std::u16string_view path) {
  return RootLength(path) > 0;
}

WideString ExpandFileName(std::u16string_view path, std::u16string_view base) {
  WideString full;
  if (!IsAbsolutePath(path)) {
    const WideString anchor = base.empty() ? GetCurrentDir() : ExpandFileName(base);
    // On Windows "/data" is a place on the drive of the directory it is taken against.
    const bool onDrive = path.starts_with(PathDelim);
    full = onDrive ? anchor.substr(0, RootLength(anchor)) : IncludeTrailingPathDelimiter(anchor);
  }
  full += path;

  const std::size_t root = RootLength(full);
  WideString result(full.substr(0, root));
  for (std::u16string_view step : FoldedSteps(std::u16string_view(full).substr(root))) {
    if (!result.empty() && result.back() != PathDelim)
      result += PathDelim;
    result += step;
  }
  if (result.empty() || (full.back() == PathDelim && result.back() != PathDelim))
    result += PathDelim;
  return result;
}

} // namespace vorlune::platform
