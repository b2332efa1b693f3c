// Times how long the restore page takes to open a backup: the catalogue read, the entries
// grouped into the tree, the first rows shown in a tree view, a folder unfolded, and a search.
//   tree_open ARCHIVE
#include "app/archive_catalogue.h"
#include "app/archive_tree_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <cstdio>

namespace {

double Seconds(QElapsedTimer& timer) {
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  timer.restart();
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tree_open ARCHIVE\n");
    return 2;
  }
  QApplication application(argc, argv);
  QElapsedTimer total;
  total.start();
  QElapsedTimer step;
  step.start();
  vorlune::app::TCatalogue catalogue = vorlune::app::ReadCatalogue(QString::fromLocal8Bit(argv[1]));
  const std::size_t entries = catalogue.Entries.size();
  const double read = Seconds(step);
  vorlune::app::TArchiveTreeModel model;
  model.SetCatalogue(std::move(catalogue));
  const double grouped = Seconds(step);
  QTreeView view;
  view.setUniformRowHeights(true);
  view.setModel(&model);
  view.resize(800, 600);
  view.show();
  QApplication::processEvents();
  const double shown = Seconds(step);
  const double open = static_cast<double>(total.nsecsElapsed()) / 1e9;
  view.expand(model.index(0, 0));
  QApplication::processEvents();
  const double unfolded = Seconds(step);
  model.SetFilter("*7.txt");
  QApplication::processEvents();
  const double searched = Seconds(step);
  std::printf("%zu entries: catalogue read %.3f s, grouped %.3f s, first rows shown %.3f s; "
              "open in %.3f s; a folder unfolded %.3f s; search \"*7.txt\" %.3f s (%d rows)\n",
              entries, read, grouped, shown, open, unfolded, searched, model.ShownCount());
  return 0;
}
