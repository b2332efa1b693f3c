#include "platform/directory_handle.h"

#include "platform/paths.h"

#include <algorithm>
#include <cerrno>

namespace vorlune::platform {

TDirectoryHandle::TDirectoryHandle(TDirectoryHandle&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)),
      valid_(std::exchange(other.valid_, false)) {}

TDirectoryHandle& TDirectoryHandle::operator=(TDirectoryHandle&& other) noexcept {
  path_ = std::move(other.path_);
  fd_ = std::move(other.fd_);
  valid_ = std::exchange(other.valid_, false);
  return *this;
}

TDirectoryHandle::TDirectoryHandle(WideString path, TFileDescriptor fd) noexcept
    : path_(std::move(path)), fd_(std::move(fd)), valid_(true) {}

TDirectoryChain::TDescent TDirectoryChain::Descend(const WideString& root,
                                                   const std::vector<WideString>& steps,
                                                   bool create) {
  if (!root_.Valid() || root != rootPath_) {
    Clear();
    if (!OpenRoot(root, create))
      return {nullptr, {}, errno, ExcludeTrailingPathDelimiter(root)};
  }
  // Keep the levels that the new way shares, then start from the deepest one still held.
  std::size_t shared = 0;
  while (shared < levels_.size() && shared < steps.size() && levels_[shared].Name == steps[shared])
    ++shared;
  levels_.resize(shared);
  std::size_t depth = shared;
  while (depth > 0 && !levels_[depth - 1].Handle.Valid())
    --depth;

  for (; depth < steps.size(); ++depth) {
    const TDirectoryHandle& parent = depth == 0 ? root_ : levels_[depth - 1].Handle;
    bool isLink = false;
    TDirectoryHandle next = parent.OpenChild(steps[depth], create, isLink);
    if (!next.Valid()) {
      const int error = errno;
      const WideString failed = PathTo(depth) + steps[depth];
      levels_.resize(std::min(levels_.size(), depth));
      return {nullptr, isLink ? failed : WideString(), error, failed};
    }
    if (depth < levels_.size())
      levels_[depth].Handle = std::move(next);
    else
      levels_.push_back({steps[depth], std::move(next)});
    // The level above is no longer the deepest: it stays held only at a stride.
    if (depth > 0 && depth % Stride != 0)
      levels_[depth - 1].Handle = TDirectoryHandle();
  }
  return {steps.empty() ? &root_ : &levels_[steps.size() - 1].Handle, {}, 0, {}};
}

void TDirectoryChain::Clear() {
  levels_.clear();
  root_ = TDirectoryHandle();
  rootPath_.clear();
}

// Leaves errno saying why when it fails.
bool TDirectoryChain::OpenRoot(const WideString& root, bool create) {
  rootPath_ = root;
  root_ = TDirectoryHandle::Open(root);
  if (root_.Valid() || !create)
    return root_.Valid();
  const int error = errno;
  if (ForceDirectories(root))
    root_ = TDirectoryHandle::Open(root);
  else
    errno = error;
  return root_.Valid();
}

// The path of the directory at `depth`, with a trailing separator.
WideString TDirectoryChain::PathTo(std::size_t depth) const {
  WideString path = root_.Path();
  for (std::size_t i = 0; i < depth; ++i)
    path += levels_[i].Name + u"/";
  return path;
}

} // namespace vorlune::platform
