#include "app/archive_tree_model.h"

#include <QApplication>
#include <QDateTime>
#include <QFileIconProvider>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>

namespace vorlune::app {

struct TArchiveTreeModel::TNode {
  int Item = -1; // -1 for the invisible root
  TNode* Parent = nullptr;
  int Row = 0;
  bool Built = false;
  Qt::CheckState Check = Qt::Unchecked;
  std::vector<std::unique_ptr<TNode>> Children;
};

namespace {

QString WithoutTrailingSeparators(QString path) {
  while (path.endsWith(u'/'))
    path.chop(1);
  return path;
}

QString LastPart(const QString& path) {
  return path.mid(path.lastIndexOf(u'/') + 1);
}

bool IsMask(const QString& filter) {
  return filter.contains(u'*') || filter.contains(u'?');
}

// Icons need the widgets' application; a model used without one shows none.
QVariant IconOf(bool folder) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    return {};
  static const QFileIconProvider provider;
  return provider.icon(folder ? QFileIconProvider::Folder : QFileIconProvider::File);
}

} // namespace

TArchiveTreeModel::TArchiveTreeModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<TNode>()) {}

TArchiveTreeModel::~TArchiveTreeModel() = default;

void TArchiveTreeModel::SetCatalogue(TCatalogue catalogue) {
  beginResetModel();
  catalogue_ = std::move(catalogue);
  filter_.clear();
  Group();
  endResetModel();
}

void TArchiveTreeModel::SetFilter(const QString& filter) {
  beginResetModel();
  filter_ = filter.trimmed();
  mask_ = QRegularExpression(QRegularExpression::wildcardToRegularExpression(filter_),
                             QRegularExpression::CaseInsensitiveOption);
  Group();
  endResetModel();
}

void TArchiveTreeModel::ChooseAll(bool chosen) {
  SetCheck(*root_, chosen ? Qt::Checked : Qt::Unchecked);
}

bool TArchiveTreeModel::Choose(const QString& name, bool chosen) {
  const QModelIndex found = IndexOf(name);
  return found.isValid() &&
         setData(found, chosen ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

QModelIndex TArchiveTreeModel::IndexOf(const QString& name) {
  const QString path = WithoutTrailingSeparators(name);
  TNode* node = root_.get();
  qsizetype from = 0;
  while (true) {
    const qsizetype slash = path.indexOf(u'/', from);
    const QString prefix = slash < 0 ? path : path.left(slash);
    Build(*node);
    const auto child =
        std::find_if(node->Children.begin(), node->Children.end(),
                     [&](const auto& candidate) { return items_[candidate->Item].Path == prefix; });
    if (child == node->Children.end())
      return {};
    node = child->get();
    if (slash < 0)
      return IndexOfNode(*node);
    from = slash + 1;
  }
}

QStringList TArchiveTreeModel::ChosenNames() const {
  QStringList names;
  AddChosen(*root_, names);
  return names;
}

// --- Grouping ------------------------------------------------------------------------------

// One pass over the catalogue: each entry shown goes below its folder, and a folder that only
// the names imply is made once.
void TArchiveTreeModel::Group() {
  items_.clear();
  top_.clear();
  folders_.clear();
  root_ = std::make_unique<TNode>();
  for (int i = 0; i < static_cast<int>(catalogue_.Entries.size()); ++i) {
    const TCatalogueEntry& entry = catalogue_.Entries[static_cast<std::size_t>(i)];
    if (!Shows(entry.Name))
      continue;
    const QString path = WithoutTrailingSeparators(entry.Name);
    if (path.isEmpty())
      continue;
    if (entry.Folder) {
      items_[static_cast<std::size_t>(FolderItem(path))].Entry = i;
      continue;
    }
    const int item = static_cast<int>(items_.size());
    items_.push_back({path, LastPart(path), i, false, {}});
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
      top_.push_back(item);
    else
      items_[static_cast<std::size_t>(FolderItem(path.left(slash)))].Children.push_back(item);
  }
}

int TArchiveTreeModel::FolderItem(const QString& path) {
  if (const auto found = folders_.constFind(path); found != folders_.constEnd())
    return *found;
  const int item = static_cast<int>(items_.size());
  items_.push_back({path, LastPart(path), -1, true, {}});
  folders_.insert(path, item);
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0)
    top_.push_back(item);
  else
    items_[static_cast<std::size_t>(FolderItem(path.left(slash)))].Children.push_back(item);
  return item;
}

// A mask is matched against every part of the name, so that a folder it takes shows with
// all that it holds.
bool TArchiveTreeModel::Shows(const QString& name) const {
  if (filter_.isEmpty())
    return true;
  if (!IsMask(filter_))
    return name.contains(filter_, Qt::CaseInsensitive);
  for (const QStringView part : QStringView(name).split(u'/', Qt::SkipEmptyParts))
    if (mask_.match(part).hasMatch())
      return true;
  return false;
}

// --- Rows ----------------------------------------------------------------------------------

TArchiveTreeModel::TNode* TArchiveTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<TNode*>(index.internalPointer()) : root_.get();
}

void TArchiveTreeModel::Build(TNode& node) const {
  if (node.Built)
    return;
  node.Built = true;
  std::vector<int> order =
      node.Item < 0 ? top_ : items_[static_cast<std::size_t>(node.Item)].Children;
  std::sort(order.begin(), order.end(), [this](int a, int b) {
    const TItem& left = items_[static_cast<std::size_t>(a)];
    const TItem& right = items_[static_cast<std::size_t>(b)];
    if (left.Folder != right.Folder)
      return left.Folder;
    const int byName = QString::compare(left.Name, right.Name, Qt::CaseInsensitive);
    return byName != 0 ? byName < 0 : left.Name < right.Name;
  });
  // Rows made below a folder that is chosen are chosen with it.
  const Qt::CheckState inherited = node.Check == Qt::Checked ? Qt::Checked : Qt::Unchecked;
  node.Children.reserve(order.size());
  for (const int item : order) {
    auto child = std::make_unique<TNode>();
    child->Item = item;
    child->Parent = &node;
    child->Row = static_cast<int>(node.Children.size());
    child->Check = inherited;
    node.Children.push_back(std::move(child));
  }
}

QModelIndex TArchiveTreeModel::IndexOfNode(const TNode& node, int column) const {
  if (node.Item < 0)
    return {};
  return createIndex(node.Row, column, const_cast<TNode*>(&node));
}

QModelIndex TArchiveTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column < 0 || column >= tcColumnCount || row < 0)
    return {};
  TNode* node = NodeOf(parent);
  Build(*node);
  if (row >= static_cast<int>(node->Children.size()))
    return {};
  return createIndex(row, column, node->Children[static_cast<std::size_t>(row)].get());
}

QModelIndex TArchiveTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid())
    return {};
  const TNode* parent = NodeOf(child)->Parent;
  return parent ? IndexOfNode(*parent) : QModelIndex();
}

int TArchiveTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0)
    return 0;
  TNode* node = NodeOf(parent);
  if (node->Item >= 0 && !items_[static_cast<std::size_t>(node->Item)].Folder)
    return 0;
  Build(*node);
  return static_cast<int>(node->Children.size());
}

int TArchiveTreeModel::columnCount(const QModelIndex&) const {
  return tcColumnCount;
}

// A folder says whether it has rows without making them.
bool TArchiveTreeModel::hasChildren(const QModelIndex& parent) const {
  if (parent.column() > 0)
    return false;
  const TNode* node = NodeOf(parent);
  return node->Item < 0 ? !top_.empty()
                        : !items_[static_cast<std::size_t>(node->Item)].Children.empty();
}

QVariant TArchiveTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid())
    return {};
  const TNode* node = NodeOf(index);
  const TItem& item = items_[static_cast<std::size_t>(node->Item)];
  const TCatalogueEntry* entry =
      item.Entry >= 0 ? &catalogue_.Entries[static_cast<std::size_t>(item.Entry)] : nullptr;
  switch (role) {
  case Qt::DisplayRole:
    if (index.column() == tcName)
      return item.Name;
    if (index.column() == tcSize)
      return entry && !item.Folder ? QLocale().formattedDataSize(entry->Size) : QString();
    return entry ? QLocale().toString(QDateTime::fromSecsSinceEpoch(entry->Modified()),
                                      QLocale::ShortFormat)
                 : QString();
  case Qt::CheckStateRole:
    return index.column() == tcName ? QVariant(node->Check) : QVariant();
  case Qt::DecorationRole:
    return index.column() == tcName ? IconOf(item.Folder) : QVariant();
  case Qt::ToolTipRole:
    return entry ? entry->Name : item.Path + u'/';
  case Qt::TextAlignmentRole:
    return index.column() == tcSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
  default:
    return {};
  }
}

bool TArchiveTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != tcName)
    return false;
  TNode& node = *NodeOf(index);
  SetCheck(node, value.toInt() == Qt::Unchecked ? Qt::Unchecked : Qt::Checked);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  UpdateParents(node);
  return true;
}

Qt::ItemFlags TArchiveTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == tcName)
    flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant TArchiveTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return {};
  static const char* const names[] = {"Name", "Size", "Date"};
  return section >= 0 && section < tcColumnCount ? QString(names[section]) : QString();
}

// --- Choices -------------------------------------------------------------------------------

void TArchiveTreeModel::SetCheck(TNode& node, Qt::CheckState state) {
  node.Check = state;
  if (node.Children.empty())
    return;
  for (const auto& child : node.Children)
    SetCheck(*child, state);
  emit dataChanged(IndexOfNode(*node.Children.front()), IndexOfNode(*node.Children.back()),
                   {Qt::CheckStateRole});
}

// A folder is chosen when all its rows are, partly when some are.
void TArchiveTreeModel::UpdateParents(TNode& node) {
  for (TNode* parent = node.Parent; parent; parent = parent->Parent) {
    bool all = true;
    bool any = false;
    for (const auto& child : parent->Children) {
      all = all && child->Check == Qt::Checked;
      any = any || child->Check != Qt::Unchecked;
    }
    const Qt::CheckState state = all ? Qt::Checked : any ? Qt::PartiallyChecked : Qt::Unchecked;
    if (state == parent->Check)
      return;
    parent->Check = state;
    if (parent->Item >= 0) {
      const QModelIndex index = IndexOfNode(*parent);
      emit dataChanged(index, index, {Qt::CheckStateRole});
    }
  }
}

void TArchiveTreeModel::AddChosen(const TNode& node, QStringList& names) const {
  if (node.Check == Qt::Unchecked)
    return;
  if (node.Check == Qt::PartiallyChecked || (node.Item < 0 && node.Built)) {
    for (const auto& child : node.Children)
      AddChosen(*child, names);
    return;
  }
  if (node.Item < 0) {
    for (const int item : top_)
      AddShownEntries(item, names);
    return;
  }
  AddShownEntries(node.Item, names);
}

// A folder that a filter shows whole, or any without a filter, is one name for all below
// it; one that holds only what the filter takes gives what it shows.
void TArchiveTreeModel::AddShownEntries(int index, QStringList& names) const {
  const TItem& item = items_[static_cast<std::size_t>(index)];
  if (!item.Folder) {
    names << catalogue_.Entries[static_cast<std::size_t>(item.Entry)].Name;
    return;
  }
  if (filter_.isEmpty() || Shows(item.Path + u'/')) {
    names << item.Path + u'/';
    return;
  }
  for (const int child : item.Children)
    AddShownEntries(child, names);
}

} // namespace vorlune::app
