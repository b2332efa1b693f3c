// The tree of a backup's entries: grouping, choosing and searching, and that what is chosen
// is exactly what the restore job brings back.
#include "app/archive_tree_model.h"
#include "jobs/restore_job.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/scoped_prompts.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vorlune::testing {
namespace {

// The names shown below `parent`, each folder's own after it, one level down when asked.
QStringList Rows(const QAbstractItemModel& model, const QModelIndex& parent = {}) {
  QStringList rows;
  for (int row = 0; row < model.rowCount(parent); ++row)
    rows << model.index(row, 0, parent).data().toString();
  return rows;
}

class ArchiveTreeModelTest : public ::testing::Test {
protected:
  ArchiveTreeModelTest() {
    WriteTree(dir_.File("source"), {{"docs/report.txt", "report"},
                                    {"docs/draft.odt", "draft"},
                                    {"docs/old/notes.txt", "notes"},
                                    {"photos/cat.jpg", "cat"},
                                    {"photos/empty/", ""},
                                    {"Readme.txt", "readme"},
                                    {"a.bin", "bin"}});
    BuildArchive(dir_.File("source"), dir_.File("backup.zip"), {});
    model_.SetCatalogue(app::ReadCatalogue(QString::fromStdString(dir_.File("backup.zip"))));
  }
  // What comes out of the backup when the restore job takes the model's choice.
  std::vector<std::string> Restored() {
    jobs::TRestoreRequest request;
    request.Archive = QString::fromStdString(dir_.File("backup.zip"));
    request.Target = QString::fromStdString(dir_.File("out" + std::to_string(++runs_)));
    request.Chosen = model_.ChosenNames();
    request.Mode = jobs::TRunMode::rmLeaveOut;
    jobs::TRestoreJob job;
    const jobs::TRestoreOutcome outcome = job.Run(request);
    EXPECT_TRUE(outcome.Complete()) << outcome.Summary().toStdString();
    std::vector<std::string> files;
    for (const auto& [name, path] : ListTree(request.Target.toStdString()))
      if (!name.ends_with('/'))
        files.push_back(name);
    return files;
  }

  TempDir dir_;
  ScopedPrompts prompts_;
  app::TArchiveTreeModel model_;
  int runs_ = 0;
};

TEST_F(ArchiveTreeModelTest, FoldersComeFirstAndAreFilledWhenOpened) {
  EXPECT_EQ(Rows(model_), QStringList({"docs", "photos", "a.bin", "Readme.txt"}));
  const QModelIndex docs = model_.IndexOf("docs/");
  ASSERT_TRUE(docs.isValid());
  EXPECT_TRUE(model_.hasChildren(docs));
  EXPECT_EQ(Rows(model_, docs), QStringList({"old", "draft.odt", "report.txt"}));
  EXPECT_FALSE(model_.hasChildren(model_.IndexOf("photos/empty/"))) << "an empty folder";
  const QModelIndex report = model_.IndexOf("docs/report.txt");
  EXPECT_EQ(model_.parent(report), docs);
  EXPECT_EQ(model_.index(report.row(), app::TArchiveTreeModel::tcSize, docs).data(), "6 bytes");

  // A folder that only the names imply is a folder all the same.
  app::TCatalogue implied;
  for (const char* name : {"deep/down/file.txt", "top.txt"}) {
    app::TCatalogueEntry entry;
    entry.Name = name;
    implied.Entries.push_back(entry);
  }
  model_.SetCatalogue(implied);
  EXPECT_EQ(Rows(model_), QStringList({"deep", "top.txt"}));
  EXPECT_EQ(Rows(model_, model_.IndexOf("deep/down")), QStringList({"file.txt"}));
}

// A folder's check takes its subtree, rows made later too; a partial folder gives only what
// is ticked below it; and the restore brings back exactly what was chosen.
TEST_F(ArchiveTreeModelTest, WhatIsTickedIsWhatComesOut) {
  EXPECT_TRUE(model_.ChosenNames().isEmpty());
  ASSERT_TRUE(model_.Choose("docs/", true));
  EXPECT_EQ(model_.ChosenNames(), QStringList({"docs/"}));
  EXPECT_EQ(model_.IndexOf("docs/old/notes.txt").data(Qt::CheckStateRole), Qt::Checked)
      << "a row made after its folder was ticked";
  ASSERT_TRUE(model_.Choose("docs/old/notes.txt", false));
  EXPECT_EQ(model_.IndexOf("docs/old/").data(Qt::CheckStateRole), Qt::Unchecked);
  EXPECT_EQ(model_.IndexOf("docs/").data(Qt::CheckStateRole), Qt::PartiallyChecked);
  ASSERT_TRUE(model_.Choose("Readme.txt", true));
  EXPECT_EQ(Restored(),
            (std::vector<std::string>{"Readme.txt", "docs/draft.odt", "docs/report.txt"}));

  model_.ChooseAll(true);
  EXPECT_EQ(model_.IndexOf("photos/cat.jpg").data(Qt::CheckStateRole), Qt::Checked);
  EXPECT_EQ(Restored(),
            (std::vector<std::string>{"Readme.txt", "a.bin", "docs/draft.odt", "docs/old/notes.txt",
                                      "docs/report.txt", "photos/cat.jpg"}));
  model_.ChooseAll(false);
  EXPECT_TRUE(model_.ChosenNames().isEmpty());
}

// Under a search a folder shows only what it takes, and ticking the folder chooses only
// that: the rest of the folder stays in the backup.
TEST_F(ArchiveTreeModelTest, ASearchShowsAndChoosesOnlyWhatItFinds) {
  struct Case {
    const char* filter;
    QStringList top;
    const char* chosen;
    std::vector<std::string> restored;
  };
  const Case cases[] = {
      {"*.TXT", {"docs", "Readme.txt"}, "docs/", {"docs/old/notes.txt", "docs/report.txt"}},
      {"port", {"docs"}, "docs/", {"docs/report.txt"}},
      {"pho*", {"photos"}, "photos/", {"photos/cat.jpg"}},
      {"old", {"docs"}, "docs/old/", {"docs/old/notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    model_.SetFilter(c.filter);
    EXPECT_EQ(Rows(model_), c.top);
    ASSERT_TRUE(model_.Choose(c.chosen, true));
    EXPECT_EQ(Restored(), c.restored);
  }
  model_.SetFilter("");
  EXPECT_EQ(Rows(model_).size(), 4);
  EXPECT_TRUE(model_.ChosenNames().isEmpty()) << "a new search starts a new choice";
}

} // namespace
} // namespace vorlune::testing
