// The base of non-visual components: an owner and a name.
#pragma once

#include <string>

namespace vorlune::platform {

class TComponent {
public:
  explicit TComponent(TComponent* owner = nullptr) : owner_(owner) {}
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }

private:
  TComponent* owner_;
  std::string name_;
};

} // namespace vorlune::platform
