// A backup's entries as a tree with check boxes, for choosing what to restore. The folders
// are grouped once, in one pass over the catalogue; the rows of a folder are made when it is
// first shown, so that a backup of hundreds of thousands of entries opens at once.
#pragma once

#include "app/archive_catalogue.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QRegularExpression>
#include <memory>
#include <vector>

namespace vorlune::app {

class TArchiveTreeModel : public QAbstractItemModel {
public:
  enum TColumn { tcName, tcSize, tcDate, tcColumnCount };

  explicit TArchiveTreeModel(QObject* parent = nullptr);
  ~TArchiveTreeModel() override;

  // Shows `catalogue`, nothing chosen and no filter.
  void SetCatalogue(TCatalogue catalogue);
  const TCatalogue& Catalogue() const { return catalogue_; }
  // Shows only the entries that `filter` takes, with the folders above them: a mask with
  // `*` or `?` is matched against the file or folder name, any other text is looked for in
  // the stored name; neither minds the case. An empty filter shows everything. What was
  // chosen is cleared.
  void SetFilter(const QString& filter);
  const QString& Filter() const { return filter_; }
  // Chooses everything shown, or nothing.
  void ChooseAll(bool chosen);
  // Ticks or clears the entry stored as `name` ("docs/a.txt", "docs/"), and with a folder
  // everything shown below it. False when it is not shown.
  bool Choose(const QString& name, bool chosen);
  // The index of the entry stored as `name`, its folders made on the way; invalid when it is
  // not shown.
  QModelIndex IndexOf(const QString& name);
  // What the restore job is to take, as stored names (TRestoreRequest::Chosen): a folder
  // chosen whole is "folder/" (everything below it), while a filter shows only part of it,
  // each entry it shows. Empty when nothing is chosen.
  QStringList ChosenNames() const;
  // Files and folders shown, the folders that only the names of entries imply among them.
  int ShownCount() const { return static_cast<int>(items_.size()); }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

private:
  // A file or folder shown: an entry of the catalogue, or a folder that only the names of
  // entries below it imply.
  struct TItem {
    QString Path; // the stored name without the folder's trailing '/'
    QString Name; // the last part of Path
    int Entry = -1;
    bool Folder = false;
    std::vector<int> Children; // items, in catalogue order
  };
  // A row that a view has asked for.
  struct TNode;

  void Group();
  int FolderItem(const QString& path);
  bool Shows(const QString& name) const;
  TNode* NodeOf(const QModelIndex& index) const;
  // Makes the rows of `node` when they are first asked for: folders first, then by name.
  void Build(TNode& node) const;
  QModelIndex IndexOfNode(const TNode& node, int column = 0) const;
  void SetCheck(TNode& node, Qt::CheckState state);
  void UpdateParents(TNode& node);
  void AddChosen(const TNode& node, QStringList& names) const;
  void AddShownEntries(int item, QStringList& names) const;

  TCatalogue catalogue_;
  QString filter_;
  QRegularExpression mask_; // the filter as a mask of names
  std::vector<TItem> items_;
  std::vector<int> top_; // items without a folder above them
  QHash<QString, int> folders_;
  std::unique_ptr<TNode> root_;
};

} // namespace vorlune::app
