// The archiver's one exception type, its error numbers and message texts.
//
// `NativeError` names the place that raised (0-62), `ErrorCode` the message text (0-37);
// several places share one text. The message reads
//   [<component name>: ]<text> - Native error: <NativeError in five digits>
#pragma once

#include "platform/component.h"
#include "platform/exceptions.h"
#include "platform/format.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace vorlune {

// (NativeError, ErrorCode) in ascending NativeError order.
extern const std::array<std::pair<std::int32_t, std::int32_t>, 63> NativeErrorMap;
// Message templates indexed by ErrorCode; 38-40 are empty.
extern const std::array<const char*, 41> ErrorMessages;

// The ErrorCode of a place; 0 ("Unknown error") for a number missing from the map.
std::int32_t ErrorCodeOf(std::int32_t nativeError);

class EVZException : public platform::Exception {
public:
  // The message from the template as it stands; `archiver` may be null.
  EVZException(std::int32_t nativeError, const platform::TComponent* archiver);
  // The template formatted with `args` first.
  static EVZException CreateFmt(std::int32_t nativeError,
                                std::initializer_list<platform::FormatArg> args,
                                const platform::TComponent* archiver);

  std::int32_t ErrorCode() const { return errorCode_; }
  std::int32_t NativeError() const { return nativeError_; }

private:
  EVZException(std::int32_t nativeError, const std::string& text,
               const platform::TComponent* archiver);

  std::int32_t errorCode_;
  std::int32_t nativeError_;
};

} // namespace vorlune
