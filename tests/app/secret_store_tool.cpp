// Keeps or removes a backup password in the desktop's secret store of the session bus its
// environment names, as the program itself does: "write <settings file> <password>" or
// "remove <settings file>". A test's private bus never reaches the test process itself.
#include "app/secret_store.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  const bool write = arguments.size() == 4 && arguments[1] == "write";
  if (!write && !(arguments.size() == 3 && arguments[1] == "remove")) {
    std::fprintf(stderr, "usage: secret_store_tool write|remove SETTINGS [PASSWORD]\n");
    return 2;
  }
  vorlune::app::TKeychainStore store;
  const QString key = vorlune::app::BackupPasswordKey(arguments[2]);
  try {
    if (write)
      store.Write(key, arguments[3]);
    else
      store.Remove(key);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "secret_store_tool: %s\n", error.what());
    return 1;
  }
  return 0;
}
