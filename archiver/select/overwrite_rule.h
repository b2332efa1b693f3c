// The overwrite rule shared by adding and extraction: may a source replace what already
// stands under its name?
#pragma once

#include "archiver/container/archive_context.h"

#include <cstdint>
#include <functional>

namespace vorlune {

// Decides by Options().OverwriteMode: omPrompt asks through OnConfirmOverwrite (which may
// change `destination`), omIfNewer and omIfOlder compare the MS-DOS stamps (date in the high
// 16 bits) as signed numbers, read only when needed.
bool MayOverwrite(TArchiveContext& archiver, const WideString& source, WideString& destination,
                  const std::function<std::int32_t()>& sourceStamp,
                  const std::function<std::int32_t()>& destinationStamp);

} // namespace vorlune
