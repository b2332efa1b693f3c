// The default error handler: an exception that leaves a handler is shown in a message box
// and the program goes on.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

namespace vorlune::app {

// Shows the message of `error` through the prompt service's error box.
void ShowException(const std::exception& error);
// Runs `handler`, showing any exception it raises instead of letting it leave.
void Guarded(const std::function<void()>& handler);

// The application object: also catches what an event handler lets through.
class TApplication : public QApplication {
public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace vorlune::app
