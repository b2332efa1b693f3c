#include "archiver/select/overwrite_rule.h"

namespace vorlune {

bool MayOverwrite(TArchiveContext& archiver, const WideString& source, WideString& destination,
                  const std::function<std::int32_t()>& sourceStamp,
                  const std::function<std::int32_t()>& destinationStamp) {
  switch (archiver.Options().OverwriteMode) {
  case omPrompt: {
    bool confirm = false;
    archiver.DoConfirmOverwrite(source, destination, confirm);
    return confirm;
  }
  case omAlways:
    return true;
  case omNever:
    return false;
  case omIfNewer:
    return sourceStamp() > destinationStamp();
  case omIfOlder:
    return sourceStamp() < destinationStamp();
  }
  return false;
}

} // namespace vorlune
