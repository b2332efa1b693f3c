// Exceptions of the platform layer. The archiver lets them pass unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace vorlune::platform {

// The platform's general exception: a message and a help context (always 0 here).
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message, int helpContext = 0)
      : std::runtime_error(message), helpContext_(helpContext) {}
  int HelpContext() const { return helpContext_; }

private:
  int helpContext_;
};

// A failure of the operating system on a path: `what` reads
// <action> "<path>": <system message>.
class EOSError : public Exception {
public:
  // `action` says what failed ("Cannot open file"); `errorNumber` is the errno value.
  EOSError(const std::string& action, const std::string& path, int errorNumber);
  // The same with the system's own text, where the system's codes are not errno values (the
  // number is then the errno value that stands for the code).
  EOSError(const std::string& action, const std::string& path, int errorNumber,
           const std::string& systemMessage);
  const std::string& Path() const { return path_; }
  int ErrorNumber() const { return errorNumber_; }
  // The system's message alone ("No space left on device").
  const std::string& SystemText() const { return systemText_; }

private:
  std::string path_;
  int errorNumber_;
  std::string systemText_;
};

// The system's text for the errno value `errorNumber` ("No space left on device").
std::string SystemMessage(int errorNumber);

// A stream could not deliver or take the number of bytes asked for.
class EStreamError : public Exception {
public:
  using Exception::Exception;
};

} // namespace vorlune::platform
