#include "archiver/container/dir_array.h"
#include "archiver/container/entry_extents.h"
#include "archiver/container/hashed_string_list.h"
#include "archiver/container/keyed_hash.h"
#include "archiver/container/string_hash.h"
#include "archiver/errors.h"
#include "platform/memory_stream.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlune {
namespace {

using platform::WideToUtf8;
using namespace std::string_literals;

WideString NameOf(int i) {
  return u"dir/file" + platform::Utf8ToWide(std::to_string(i));
}

// ---- TVZStringHash ----

TEST(StringHashTest, HashOfRotatesLeftByTwoAndXorsEachUnit) {
  const struct {
    std::u16string key;
    std::uint32_t hash;
  } cases[] = {
      {u"", 0},
      {u"a", 0x61},
      {u"ab", 0x1E6}, // (0x61 << 2) ^ 0x62
      // 0x8000 turned 15 more times by 2 bits: 30 bits left, that is 2 bits right.
      {u"\x8000" + std::u16string(15, u'\0'), 0x2000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TVZStringHash::HashOf(c.key), c.hash) << WideToUtf8(c.key);
}

TEST(StringHashTest, LatestOfEqualKeysWinsAndRemoveRevealsTheEarlier) {
  for (std::size_t buckets : {std::size_t{1}, std::size_t{1000}}) {
    SCOPED_TRACE(buckets);
    TVZStringHash hash(buckets);
    hash.Add(u"name", 1);
    hash.Add(u"other", 2);
    hash.Add(u"name", 3);
    EXPECT_EQ(hash.Find(u"name"), 3);
    EXPECT_EQ(hash.Find(u"Name"), -1) << "keys compare exactly";
    hash.Remove(u"name");
    EXPECT_EQ(hash.Find(u"name"), 1);
    hash.Remove(u"name");
    hash.Remove(u"name");
    EXPECT_EQ(hash.Find(u"name"), -1);
    EXPECT_EQ(hash.Find(u"other"), 2);
    hash.Clear();
    EXPECT_EQ(hash.Find(u"other"), -1);
    EXPECT_EQ(hash.BucketCount(), buckets);
  }
}

TEST(StringHashTest, ZeroBucketsActAsOne) {
  TVZStringHash hash(0);
  hash.Add(u"x", 7);
  EXPECT_EQ(hash.BucketCount(), 1u);
  EXPECT_EQ(hash.Find(u"x"), 7);
}

TEST(StringHashTest, SipHashMatchesTheReferenceVectors) {
  // The reference key 00..0f; messages 00, 01, ... of the given length.
  const TSipKey key{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
  const struct {
    std::size_t length;
    std::uint64_t hash;
  } cases[] = {{0, 0x726FDB47DD0E0E31ULL}, {15, 0xA129CA6149BE45E5ULL}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> message(c.length);
    for (std::size_t i = 0; i < c.length; ++i)
      message[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ((SipHash<2, 4>(key, message)), c.hash) << c.length;
  }
}

// Names made to collide under the rotate-and-xor hash, as an archive can hold them.
std::vector<WideString> CraftedNames(const std::string& kind, int count) {
  std::vector<WideString> names;
  unsigned seed = 7;
  auto letters = [&seed](int n) {
    WideString s;
    for (int i = 0; i < n; ++i)
      s += static_cast<char16_t>(u'a' + (seed = seed * 1103515245 + 12345) / 65536 % 26);
    return s;
  };
  for (int i = 0; i < count; ++i) {
    if (kind == "twice") {
      const WideString half = letters(16);
      names.push_back(half + half);
    } else if (kind == "long prefix") {
      const WideString half = letters(16);
      names.push_back(WideString(200, u'p') + half + half);
    } else {
      names.push_back(u"same/name.txt");
    }
  }
  return names;
}

// Whatever the names, each bucket holds a few distinct names and every lookup finds its own.
TEST(HashedStringListTest, CraftedNamesKeepTheBucketsShort) {
  constexpr int Count = 20000;
  constexpr std::size_t Bound = 40; // a random hash gives about 10 here
  for (const std::string kind : {"twice", "long prefix", "repeated"}) {
    SCOPED_TRACE(kind);
    const std::vector<WideString> names = CraftedNames(kind, Count);
    for (const WideString& name : names)
      ASSERT_EQ(TVZStringHash::HashOf(name), TVZStringHash::HashOf(names[0])) << "they collide";
    TVZHashedStringList list;
    for (int i = 0; i < Count / 2; ++i)
      list.Add(names[i]);
    list.IndexOf(u"");
    for (int i = Count / 2; i < Count; ++i) // appends to a valid index
      list.Add(names[i]);
    EXPECT_LE(list.ValueIndexLongestChain(), Bound);
    for (int i = Count - 1; i >= 0; i -= 97)
      ASSERT_EQ(list.Strings(list.IndexOf(names[i])), names[i]);
    EXPECT_LE(list.ValueIndexLongestChain(), Bound);
    if (kind == "repeated") {
      EXPECT_EQ(list.IndexOf(names[0]), Count - 1) << "the last of equal names";
    }

    // A stale index that missed appends is made large enough again.
    list.Delete(0);
    for (const WideString& name : CraftedNames(kind, Count))
      list.Add(name + u"/more");
    list.IndexOf(u"");
    EXPECT_GE(list.ValueIndexBuckets() * TVZHashedStringList::MaxLoad,
              static_cast<std::size_t>(list.Count()));
    EXPECT_LE(list.ValueIndexLongestChain(), Bound);
  }
}

// ---- TVZHashedStringList ----

TEST(HashedStringListTest, FindsWithoutRegardToCaseUnlessCaseSensitive) {
  TVZHashedStringList list;
  list.Add(u"Dir/File.TXT");
  EXPECT_EQ(list.IndexOf(u"dir/file.txt"), 0);
  EXPECT_EQ(list.Strings(0), u"Dir/File.TXT");
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf(u"dir/file.txt"), -1);
  EXPECT_EQ(list.IndexOf(u"Dir/File.TXT"), 0);
}

TEST(HashedStringListTest, FirstLookupBuildsTheValueIndex) {
  TVZHashedStringList list;
  list.Add(u"a");
  EXPECT_EQ(list.ValueIndexBuckets(), 0u);
  EXPECT_FALSE(list.ValueIndexValid());
  EXPECT_EQ(list.IndexOf(u"missing"), -1);
  EXPECT_EQ(list.ValueIndexBuckets(), 1000u);
  EXPECT_TRUE(list.ValueIndexValid());
  EXPECT_EQ(list.Add(u"b"), 1);
  EXPECT_TRUE(list.ValueIndexValid()) << "appends keep the index";
  EXPECT_EQ(list.IndexOf(u"B"), 1);
}

TEST(HashedStringListTest, EqualStringsReportTheHighestPositionAcrossChanges) {
  TVZHashedStringList list;
  for (const char16_t* s : {u"a", u"x", u"a"})
    list.Add(s);
  EXPECT_EQ(list.IndexOf(u"a"), 2);
  list.Put(0, u"b"); // the lower "a" goes; the higher one stays found
  EXPECT_EQ(list.IndexOf(u"a"), 2);
  EXPECT_EQ(list.IndexOf(u"b"), 0);
  list.Put(2, u"c");
  EXPECT_EQ(list.IndexOf(u"a"), -1);
  list.Put(1, u"c"); // below an equal string
  EXPECT_EQ(list.IndexOf(u"c"), 2);
  EXPECT_EQ(list.IndexOf(u"x"), -1);
  list.Add(u"b");
  EXPECT_EQ(list.IndexOf(u"b"), 3);
}

TEST(HashedStringListTest, DeleteShiftsPositions) {
  TVZHashedStringList list;
  for (const char16_t* s : {u"a", u"b", u"c"})
    list.Add(s);
  ASSERT_EQ(list.IndexOf(u"c"), 2);
  list.Delete(0);
  EXPECT_FALSE(list.ValueIndexValid());
  EXPECT_EQ(list.IndexOf(u"a"), -1);
  EXPECT_EQ(list.IndexOf(u"b"), 0);
  EXPECT_EQ(list.IndexOf(u"c"), 1);
}

TEST(HashedStringListTest, ClearKeepsTheIndexValid) {
  TVZHashedStringList list;
  list.Add(u"a");
  list.IndexOf(u"a");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.ValueIndexValid());
  EXPECT_EQ(list.IndexOf(u"a"), -1);
  list.Add(u"a");
  EXPECT_EQ(list.IndexOf(u"a"), 0);
}

TEST(HashedStringListTest, IndexOfPairNameFindsTheFirstPairWithTheName) {
  TVZHashedStringList list;
  for (const char16_t* s : {u"Mode=1", u"plain", u"size=2", u"mode=3", u"=4"})
    list.Add(s);
  const struct {
    const char16_t* name;
    std::int32_t position;
  } cases[] = {{u"mode", 0}, {u"SIZE", 2}, {u"plain", -1}, {u"", 4}, {u"1", -1}};
  for (const auto& c : cases)
    EXPECT_EQ(list.IndexOfPairName(c.name), c.position) << WideToUtf8(c.name);
  EXPECT_TRUE(list.PairNameIndexValid());
  list.Add(u"level=9");
  EXPECT_EQ(list.IndexOfPairName(u"level"), 5) << "changes refresh the pair-name index";
  list.Delete(0);
  EXPECT_EQ(list.IndexOfPairName(u"mode"), 2);
}

TEST(HashedStringListTest, OutOfRangePositionsThrowAndChangeNothing) {
  TVZHashedStringList list;
  list.Add(u"a");
  for (std::int32_t index : {-1, 1}) {
    EXPECT_THROW(list.Strings(index), std::out_of_range);
    EXPECT_THROW(list.Put(index, u"b"), std::out_of_range);
    EXPECT_THROW(list.Delete(index), std::out_of_range);
  }
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.IndexOf(u"a"), 0);
}

// ---- TVZDirArray ----

constexpr const char* Bounds = "Index out of bounds - Native error: ";
constexpr const char* Invalid = "Hashed list of file names is invalid - Native error: ";

// The message of the EVZException that `call` raises; empty when it raises none.
std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const EVZException& e) {
    return e.what();
  }
  return "";
}

TDirItem ItemNamed(const WideString& name, TExtraFields fields = {}) {
  TDirItem item;
  item.Name = name;
  item.ExtraFields = std::move(fields);
  return item;
}

// What queueing a new entry does: a new last item, whose name then enters the index.
std::int32_t Append(TVZDirArray& catalogue, const WideString& name) {
  catalogue.SetCount(catalogue.Count() + 1);
  const std::int32_t index = catalogue.Count() - 1;
  catalogue.RenameItem(index, name);
  return index;
}

std::vector<WideString> NamesOf(const TVZDirArray& catalogue) {
  std::vector<WideString> names;
  for (std::int32_t i = 0; i < catalogue.Count(); ++i)
    names.push_back(catalogue.ItemAt(i).Name);
  return names;
}

std::vector<WideString> IndexedNamesOf(const TVZDirArray& catalogue) {
  std::vector<WideString> names;
  for (std::int32_t i = 0; i < catalogue.NameIndex().Count(); ++i)
    names.push_back(catalogue.NameIndex().Strings(i));
  return names;
}

TEST(DirArrayTest, FindsNamesInAnyCaseAndKeepsTheirCase) {
  TVZDirArray catalogue;
  Append(catalogue, u"a.txt");
  Append(catalogue, u"Dir/File.TXT");
  EXPECT_EQ(catalogue.FindName(u"dir/file.txt"), 1);
  EXPECT_EQ(catalogue.ItemAt(1).Name, u"Dir/File.TXT");
  EXPECT_EQ(catalogue.FindName(u"dir/file.tx"), -1);
  EXPECT_EQ(IndexedNamesOf(catalogue), (std::vector<WideString>{u"a.txt", u"dir/file.txt"}));
}

TEST(DirArrayTest, EqualNamesFindTheLaterAndOnlyItRenames) {
  TVZDirArray catalogue;
  catalogue.SetCount(2);
  catalogue.PutItem(0, ItemNamed(u"same"));
  catalogue.PutItem(1, ItemNamed(u"SAME"));
  EXPECT_EQ(catalogue.FindName(u"same"), 1);
  EXPECT_EQ(Raised([&] { catalogue.RenameItem(0, u"other"); }), Invalid + "00059"s);
  EXPECT_EQ(NamesOf(catalogue), (std::vector<WideString>{u"same", u"SAME"}));
  catalogue.RenameItem(1, u"other");
  EXPECT_EQ(catalogue.FindName(u"same"), 0);
  EXPECT_EQ(catalogue.FindName(u"OTHER"), 1);
}

TEST(DirArrayTest, RenameOfAnUnindexedItemOtherThanTheNextRaises59) {
  TVZDirArray catalogue;
  catalogue.SetCount(2);
  EXPECT_EQ(Raised([&] { catalogue.RenameItem(1, u"b"); }), Invalid + "00059"s);
  EXPECT_EQ(catalogue.NameIndex().Count(), 0);
  EXPECT_EQ(catalogue.ItemAt(1).Name, u"");
}

TEST(DirArrayTest, IndexOverflowingItsBucketsIsRebuiltLarger) {
  TVZDirArray catalogue;
  for (int i = 0; i < 5000; ++i)
    Append(catalogue, NameOf(i));
  EXPECT_EQ(catalogue.NameIndex().ValueIndexBuckets(), 1000u);
  EXPECT_TRUE(catalogue.NameIndex().ValueIndexValid());
  Append(catalogue, NameOf(5000));
  EXPECT_EQ(catalogue.NameIndex().ValueIndexBuckets(), 0u) << "5,001 names in 1,000 buckets";
  for (int i = 0; i <= 5000; ++i)
    ASSERT_EQ(catalogue.FindName(NameOf(i)), i);
  EXPECT_EQ(catalogue.NameIndex().ValueIndexBuckets(), 5001u);
}

TEST(DirArrayTest, DeleteMovesLaterItemsDown) {
  TVZDirArray catalogue;
  for (const char16_t* name : {u"a", u"b", u"c"})
    Append(catalogue, name);
  catalogue.DeleteItem(0);
  EXPECT_EQ(NamesOf(catalogue), (std::vector<WideString>{u"b", u"c"}));
  EXPECT_EQ(IndexedNamesOf(catalogue), (std::vector<WideString>{u"b", u"c"}));
  EXPECT_EQ(catalogue.FindName(u"a"), -1);
  EXPECT_EQ(catalogue.FindName(u"b"), 0);
  EXPECT_EQ(catalogue.FindName(u"c"), 1);
}

TEST(DirArrayTest, DeleteOfTheFirstOfEqualNamesKeepsTheIndexLinedUp) {
  TVZDirArray catalogue;
  for (const char16_t* name : {u"same", u"other", u"SAME"})
    Append(catalogue, name);
  catalogue.DeleteItem(0);
  EXPECT_EQ(catalogue.FindName(u"other"), 0);
  EXPECT_EQ(catalogue.FindName(u"same"), 1);
  EXPECT_EQ(IndexedNamesOf(catalogue), (std::vector<WideString>{u"other", u"same"}));
}

// Appends, renames, puts and deletes over names that repeat in any case, enough of them for
// several to share buckets: every lookup agrees with a search of the items, whether the index
// was patched or rebuilt.
TEST(DirArrayTest, LookupsAgreeWithTheItemsThroughEveryChange) {
  std::vector<WideString> pool{u""};
  for (int i = 0; i < 1500; ++i)
    for (const char16_t* prefix : {u"n", u"N"})
      pool.push_back(prefix + platform::Utf8ToWide(std::to_string(i)));
  std::vector<WideString> lowered; // the items' names, lower-cased
  auto lastNamed = [&lowered](const WideString& name) {
    const auto found = std::find(lowered.rbegin(), lowered.rend(), platform::WideLowerCase(name));
    return static_cast<std::int32_t>(lowered.rend() - found) - 1;
  };
  TVZDirArray catalogue;
  unsigned seed = 11;
  auto next = [&seed](std::size_t n) {
    return static_cast<std::int32_t>((seed = seed * 1103515245 + 12345) / 65536 % n);
  };
  for (int step = 0; step < 8000; ++step) {
    const WideString& name = pool[next(pool.size())];
    const std::int32_t index = catalogue.Count() == 0 ? 0 : next(catalogue.Count());
    switch (catalogue.Count() < 1000 ? 0 : next(4)) {
    case 0: // as reading an archive or queueing a file does
      catalogue.SetCount(catalogue.Count() + 1);
      catalogue.NameNewItem(catalogue.Count() - 1, name);
      lowered.push_back(platform::WideLowerCase(name));
      break;
    case 1:
      if (lastNamed(catalogue.ItemAt(index).Name) != index)
        continue; // only the last of equal names renames
      catalogue.RenameItem(index, name);
      lowered[index] = platform::WideLowerCase(name);
      break;
    case 2:
      catalogue.PutItem(index, ItemNamed(name));
      lowered[index] = platform::WideLowerCase(name);
      break;
    default:
      catalogue.DeleteItem(index);
      lowered.erase(lowered.begin() + index);
    }
    if (step % 5 == 0)
      continue; // changes pile up on the index before it is looked at
    for (const WideString& probe : {name, pool[next(pool.size())], pool[next(pool.size())]})
      ASSERT_EQ(catalogue.FindName(probe), lastNamed(probe))
          << "step " << step << " " << WideToUtf8(probe);
  }
  for (const WideString& probe : pool)
    ASSERT_EQ(catalogue.FindName(probe), lastNamed(probe)) << WideToUtf8(probe);
}

// The catalogue's own index meets the same names: equal names share a node, so they do not
// lengthen a chain either.
TEST(DirArrayTest, CraftedNamesKeepTheBucketsShort) {
  constexpr int Count = 20000;
  constexpr std::size_t Bound = 40;
  for (const std::string kind : {"twice", "long prefix", "repeated"}) {
    SCOPED_TRACE(kind);
    const std::vector<WideString> names = CraftedNames(kind, Count);
    TVZDirArray catalogue;
    for (int i = 0; i < Count / 2; ++i)
      Append(catalogue, names[i]);
    catalogue.FindName(u"");
    for (int i = Count / 2; i < Count; ++i)
      Append(catalogue, names[i]);
    for (int i = Count - 1; i >= 0; i -= 97)
      ASSERT_EQ(catalogue.ItemAt(catalogue.FindName(names[i])).Name, names[i]);
    EXPECT_LE(catalogue.NameIndex().ValueIndexLongestChain(), Bound);
    if (kind == "repeated") {
      EXPECT_EQ(catalogue.FindName(names[0]), Count - 1) << "the last of equal names";
    }
  }
}

TEST(DirArrayTest, DeleteLetsGoOfAnOwnedSourceStream) {
  TVZDirArray catalogue;
  Append(catalogue, u"a");
  Append(catalogue, u"b");
  auto stream = std::make_shared<platform::TMemoryStream>();
  std::weak_ptr<platform::TMemoryStream> watch = stream;
  catalogue.ItemAt(1).Source().SourceStream = std::move(stream);
  catalogue.ItemAt(1).Source().OwnsSourceStream = true;
  catalogue.DeleteItem(1);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(NamesOf(catalogue), (std::vector<WideString>{u"a"}));
}

TEST(DirArrayTest, CapacityGrowsByDoublingStepsUpToTenThousand) {
  TVZDirArray catalogue;
  EXPECT_EQ(catalogue.Capacity(), 0);
  EXPECT_EQ(catalogue.GrowthStep(), 500);
  std::vector<std::int32_t> capacities;
  for (int i = 0; i < 35001; ++i) {
    catalogue.SetCount(catalogue.Count() + 1);
    if (capacities.empty() || capacities.back() != catalogue.Capacity())
      capacities.push_back(catalogue.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<std::int32_t>{1000, 3000, 7000, 15000, 25000, 35000, 45000}));
  EXPECT_EQ(catalogue.GrowthStep(), 10000);
}

TEST(DirArrayTest, SetCountSizesSlotsAndKeepsTheGrowthStep) {
  const struct {
    const char* steps;
    std::vector<std::int32_t> counts;
    std::int32_t capacity;
    std::int32_t growthStep;
  } cases[] = {
      {"new, 1", {1}, 1000, 1000},
      {"new, 1, 0", {1, 0}, 0, 1000},
      {"new, 1, 0, 1", {1, 0, 1}, 2000, 2000},
      {"new, 5000: the count beats the step", {5000}, 5000, 1000},
      {"shrink keeps slots", {1, 2000, 5}, 3000, 2000},
  };
  for (const auto& c : cases) {
    TVZDirArray catalogue;
    for (std::int32_t n : c.counts)
      catalogue.SetCount(n);
    EXPECT_EQ(catalogue.Count(), c.counts.back()) << c.steps;
    EXPECT_EQ(catalogue.Capacity(), c.capacity) << c.steps;
    EXPECT_EQ(catalogue.GrowthStep(), c.growthStep) << c.steps;
  }
  TVZDirArray catalogue;
  EXPECT_THROW(catalogue.SetCount(-1), std::invalid_argument);
}

TEST(DirArrayTest, SlotsBeyondTheCountKeepTheirContentUntilReused) {
  TVZDirArray catalogue;
  catalogue.SetCount(2);
  catalogue.ItemAt(1).Comment = "kept";
  catalogue.SetCount(1);
  catalogue.SetCount(2);
  EXPECT_EQ(catalogue.ItemAt(1).Comment, "kept");
}

TEST(DirArrayTest, OutOfRangeIndexesRaiseTheirNumberAndChangeNothing) {
  const struct {
    const char* operation;
    TVZNativeError nativeError;
    std::function<void(TVZDirArray&, std::int32_t)> call;
  } cases[] = {
      {"GetItem", neGetItemIndex, [](TVZDirArray& c, std::int32_t i) { c.GetItem(i); }},
      {"ItemAt", neItemAtIndex, [](TVZDirArray& c, std::int32_t i) { c.ItemAt(i); }},
      {"RenameItem", neItemAtIndex, [](TVZDirArray& c, std::int32_t i) { c.RenameItem(i, u"z"); }},
      {"PutItem", nePutItemIndex,
       [](TVZDirArray& c, std::int32_t i) { c.PutItem(i, ItemNamed(u"z")); }},
      {"DeleteItem", neDeleteItemIndex, [](TVZDirArray& c, std::int32_t i) { c.DeleteItem(i); }},
  };
  for (const auto& c : cases) {
    for (std::int32_t index : {-1, 2}) {
      SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(index));
      TVZDirArray catalogue;
      Append(catalogue, u"a");
      Append(catalogue, u"b");
      EXPECT_EQ(Raised([&] { c.call(catalogue, index); }),
                Bounds + "0000"s + std::to_string(c.nativeError));
      EXPECT_EQ(NamesOf(catalogue), (std::vector<WideString>{u"a", u"b"}));
      EXPECT_EQ(IndexedNamesOf(catalogue), (std::vector<WideString>{u"a", u"b"}));
    }
  }
}

TEST(DirArrayTest, PutBeyondTheIndexedNamesRaises58) {
  TVZDirArray catalogue;
  catalogue.SetCount(3);
  catalogue.ItemAt(1).Comment = "before";
  EXPECT_EQ(Raised([&] { catalogue.PutItem(1, ItemNamed(u"b")); }), Invalid + "00058"s);
  EXPECT_EQ(catalogue.ItemAt(1).Comment, "before");
  EXPECT_EQ(catalogue.NameIndex().Count(), 0);
  catalogue.PutItem(0, ItemNamed(u"A"));
  catalogue.PutItem(1, ItemNamed(u"b"));
  catalogue.PutItem(0, ItemNamed(u"C"));
  EXPECT_EQ(IndexedNamesOf(catalogue), (std::vector<WideString>{u"c", u"b"}));
  EXPECT_EQ(catalogue.FindName(u"a"), -1);
}

TEST(DirArrayTest, PutCopiesBlocksWhileGetSharesThem) {
  TVZDirArray catalogue;
  catalogue.SetCount(1);
  TDirItem source =
      ItemNamed(u"a", {MakeExtraField(0x0001, {1, 2}), TExtraField{0x7777, 3, 0, nullptr}});
  catalogue.PutItem(0, source);

  const TExtraFields& stored = catalogue.ItemAt(0).ExtraFields;
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_NE(stored[0].Data, source.ExtraFields[0].Data);
  EXPECT_EQ(*stored[0].Data, (Bytes{1, 2}));
  EXPECT_EQ(stored[1].HeaderId, 0x7777);
  EXPECT_EQ(stored[1].DataSize, 3);
  EXPECT_EQ(stored[1].Data, nullptr) << "no block stays no block";

  const TDirItem copy = catalogue.GetItem(0);
  EXPECT_EQ(copy.ExtraFields[0].Data, stored[0].Data);
}

TEST(DirArrayTest, PutOfAnItemOntoItsOwnSlotKeepsIt) {
  TVZDirArray catalogue;
  catalogue.SetCount(1);
  catalogue.PutItem(0, ItemNamed(u"a", {MakeExtraField(0x0001, {5})}));
  catalogue.PutItem(0, catalogue.ItemAt(0));
  EXPECT_EQ(catalogue.ItemAt(0).Name, u"a");
  EXPECT_EQ(*catalogue.ItemAt(0).ExtraFields[0].Data, (Bytes{5}));
  EXPECT_EQ(catalogue.FindName(u"a"), 0);
}

TEST(DirArrayTest, AssignMakesADeepCopy) {
  TVZDirArray original;
  original.SetCount(2);
  original.PutItem(0, ItemNamed(u"One", {MakeExtraField(0x0001, {1})}));
  original.PutItem(1, ItemNamed(u"two", {MakeExtraField(0x0002, {2})}));
  TVZDirArray copy;
  Append(copy, u"stale");
  copy.ItemAt(0).Tagged = true;

  copy.Assign(original);
  EXPECT_NE(copy.ItemAt(0).ExtraFields[0].Data, original.ItemAt(0).ExtraFields[0].Data);
  original.RenameItem(1, u"three");

  EXPECT_EQ(NamesOf(copy), (std::vector<WideString>{u"One", u"two"}));
  EXPECT_EQ(IndexedNamesOf(copy), (std::vector<WideString>{u"one", u"two"}));
  EXPECT_EQ(copy.FindName(u"stale"), -1);
  EXPECT_EQ(copy.FindName(u"ONE"), 0);
  EXPECT_EQ(*copy.ItemAt(0).ExtraFields[0].Data, (Bytes{1}));
  EXPECT_FALSE(copy.ItemAt(0).Tagged);
  copy.Assign(copy);
  EXPECT_EQ(copy.Count(), 2);
}

TEST(DirArrayTest, ClearTagsAndClearItems) {
  TVZDirArray catalogue;
  Append(catalogue, u"a");
  Append(catalogue, u"b");
  for (std::int32_t i = 0; i < 2; ++i)
    catalogue.ItemAt(i).Tagged = true;
  catalogue.ClearTags();
  EXPECT_FALSE(catalogue.ItemAt(0).Tagged);
  EXPECT_FALSE(catalogue.ItemAt(1).Tagged);

  catalogue.ClearItems();
  EXPECT_EQ(catalogue.Count(), 0);
  EXPECT_EQ(catalogue.Capacity(), 1000);
  EXPECT_EQ(catalogue.NameIndex().Count(), 0);
  EXPECT_EQ(catalogue.FindName(u"a"), -1);
  EXPECT_EQ(Append(catalogue, u"a"), 0);
}

// ---- Overlapping entries ----

TEST(EntryExtentsTest, EntriesThatShareBytesAreMarked) {
  struct Entry {
    std::uint32_t offset, compressed;
    std::uint16_t disk = 0;
  };
  const struct {
    const char* label;
    std::vector<Entry> entries;
    std::vector<bool> marked, markedLaterOnly; // by catalogue position
  } cases[] = {
      {"apart, listed in another order than their data",
       {{200, 50}, {0, 70}, {100, 70}},
       {false, false, false},
       {false, false, false}},
      {"one local header under two names", {{0, 10}, {0, 10}}, {true, true}, {false, true}},
      {"one reaching over the next two, which lie apart",
       {{0, 400}, {100, 10}, {200, 10}, {500, 10}},
       {true, true, true, false},
       {false, true, true, false}},
      {"the data reaching into the next local header only",
       {{0, 80}, {100, 10}, {140, 0}},
       {true, true, false},
       {false, true, false}},
      {"the same offset on two disks", {{0, 10, 0}, {0, 10, 1}}, {false, false}, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const bool laterOnly : {false, true}) {
      TVZDirArray items;
      items.SetCount(static_cast<std::int32_t>(c.entries.size()));
      for (std::size_t i = 0; i < c.entries.size(); ++i) {
        TDirItem& item = items.ItemAt(static_cast<std::int32_t>(i));
        item.Header.LocalHeaderOffset = c.entries[i].offset;
        item.Header.CompressedSize = c.entries[i].compressed;
        item.Header.DiskNumberStart = c.entries[i].disk;
      }
      const std::vector<bool>& expected = laterOnly ? c.markedLaterOnly : c.marked;
      const std::int32_t count = MarkOverlappingEntries(items, laterOnly);
      std::vector<bool> marked(c.entries.size());
      for (std::int32_t i = 0; i < items.Count(); ++i)
        marked[i] = items.ItemAt(i).Overlaps;
      EXPECT_EQ(marked, expected) << "later only " << laterOnly;
      EXPECT_EQ(count, std::count(expected.begin(), expected.end(), true));
      EXPECT_EQ(FirstOverlap(CatalogueExtents(items)).has_value(), count > 0);
    }
  }
}

} // namespace
} // namespace vorlune
